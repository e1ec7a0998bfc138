// Entries on POSIX: std::filesystem takes every path as it is.
#include <sys/stat.h>

#include <cerrno>

#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {

namespace fs = std::filesystem;

fs::path system_path(const fs::path& path) { return path; }

namespace {

// The type comes from `status` alone; `path` is needed only to ask for a regular file's size.
EntryInfo info_of(const fs::path& path, const fs::file_status& status) {
  EntryInfo info;
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
    case fs::file_type::unknown:
      return info;
    case fs::file_type::regular: {
      info.type = EntryType::kFile;
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(path, ec);
      // The file may vanish between the two queries; it is then reported as kNone rather than as a
      // file of size 0.
      if (ec) return EntryInfo{};
      info.size = size;
      return info;
    }
    case fs::file_type::directory:
      info.type = EntryType::kDirectory;
      return info;
    case fs::file_type::symlink:
      info.type = EntryType::kLink;
      return info;
    default:
      info.type = EntryType::kOther;
      return info;
  }
}

}  // namespace

EntryInfo entry_at(const fs::path& path, bool follow_links) {
  std::error_code ec;
  // For a link to nothing, status() leads to kNone, while symlink_status() looks at the link
  // itself and leads to kLink.
  const fs::file_status status = follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
  return ec ? EntryInfo{} : info_of(path, status);
}

bool nothing_at(const fs::path& path) {
  struct stat st;
  // lstat() makes a dangling link count as an entry. The empty path is ruled out first because it
  // also fails with ENOENT, though it names no place.
  return !path.empty() && lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::vector<DirectoryEntry> list_directory(const fs::path& dir) {
  std::vector<DirectoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A failed increment also ends the walk, so `ec` is checked after the loop to tell an error from
  // the real end.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back({it->path().filename(), entry_at(it->path())});
  }
  if (ec) throw FileError("cannot list " + path_utf8(dir) + ": " + ec.message());
  return entries;
}

bool remove_entry(const fs::path& path, std::string* why) {
  std::error_code ec;
  // remove() returns false without an error when nothing stood there, so success is judged by
  // `ec`, not by the return value.
  fs::remove(path, ec);
  if (ec && why) *why = ec.message();
  return !ec;
}

bool rename_replacing(const fs::path& from, const fs::path& to, std::string* why) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec && why) *why = ec.message();
  return !ec;
}

bool make_directory(const fs::path& dir, std::string& why) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  // A directory that already exists sets no error, so this also covers the case where nothing was
  // created.
  if (!ec) return true;
  why = ec.message();
  return false;
}

}  // namespace hw
