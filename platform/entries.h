// The entries of the file system: what stands at a path, the listing of a
// directory, removing and renaming entries, and the form of a path that the
// system's own calls take. On Windows these use the long-path form of every
// path (\\?\ and the absolute path), so that a path of more than 260
// characters works without the system's LongPathsEnabled; the C runtime's
// calls, which std::filesystem uses there, do not take that form.
// entries_posix.cc and entries_win.cc hold the system calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hw {

// `path` in the form to hand to the system or to a file stream: on Windows
// the long-path form of its absolute path (\\?\C:\..., \\?\UNC\server\...),
// so that its length is never the limit; elsewhere `path` unchanged.
std::filesystem::path system_path(const std::filesystem::path& path);

enum class EntryType { kNone, kFile, kDirectory, kLink, kOther };

struct EntryInfo {
  EntryType type = EntryType::kNone;
  std::uintmax_t size = 0;  // of a file
};

// What stands at `path`: with `follow_links`, a link counts as what it
// names (a link to nothing as kNone); without, a link is kLink. kNone also
// when nothing can be read there.
EntryInfo entry_at(const std::filesystem::path& path, bool follow_links = true);

// True when the system says that nothing stands at `path` (no such entry,
// or a directory on the way missing); false when an entry stands there or
// the path cannot be looked at (no permission, too long, a file on the way).
bool nothing_at(const std::filesystem::path& path);

inline bool is_file_at(const std::filesystem::path& path) {
  return entry_at(path).type == EntryType::kFile;
}
inline bool is_directory_at(const std::filesystem::path& path) {
  return entry_at(path).type == EntryType::kDirectory;
}
// True when any entry stands at `path`, a link to nothing included.
inline bool anything_at(const std::filesystem::path& path) {
  return entry_at(path, false).type != EntryType::kNone;
}

// True when `a` and `b` name one entry (a file system that folds letter
// case, a link); false when either cannot be read.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

struct DirectoryEntry {
  std::filesystem::path name;  // the file name alone
  EntryInfo info;              // links followed
};

// The entries of the directory `dir` ("." and ".." left out), in no
// order. Throws FileError naming `dir` when it cannot be listed.
std::vector<DirectoryEntry> list_directory(const std::filesystem::path& dir);

// Removes the file, link or empty directory at `path`. True when nothing
// stands there now (also when nothing stood there); false, with the
// system's reason in `why` when given, when it could not be removed.
bool remove_entry(const std::filesystem::path& path, std::string* why = nullptr);

// Renames `from` to `to`, replacing a file at `to`. False, with the
// system's reason in `why` when given, when that fails.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string* why = nullptr);

// Creates the directory `dir` (its parent exists). True when it was made
// or a directory stands there already; false with the system's reason in
// `why` otherwise.
bool make_directory(const std::filesystem::path& dir, std::string& why);

}  // namespace hw
