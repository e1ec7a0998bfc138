// File-system helpers that std::filesystem lacks or words awkwardly:
// replacing a file's content without ever overwriting it in place, renames
// that never replace, flushes to stable storage, exact modification times,
// and setting access and modification times.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hw {

// Writes `content` to a temporary file beside `path`, flushes it to stable
// storage and renames it over `path`, then flushes the directory: the old
// content survives whole until the new one is complete, also a power cut.
// Throws FileError naming `path`; the temporary file is removed then.
void write_file_replacing(const std::filesystem::path& path, const std::string& content);

// The same for a file that must not exist yet: an entry at `path` is never
// replaced. Returns false (and writes nothing) when `path` exists. Throws
// FileError naming `path`.
bool write_new_file(const std::filesystem::path& path, const std::string& content);

// Renames `from` to `to` unless an entry stands at `to`; returns false then,
// and nothing has changed. Throws FileError naming both.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the open file `fd` (named `path` in the error) to stable storage.
// Throws FileError.
void sync_file(int fd, const std::filesystem::path& path);

// Flushes the directory `dir`, so that names created, renamed or removed in
// it survive a power cut. Throws FileError; a file system that cannot flush
// directories is no error.
void sync_directory(const std::filesystem::path& dir);

// Creates `dir` with any missing parents; each directory created is
// flushed into its parent, so it survives a power cut. Throws FileError.
void make_directories(const std::filesystem::path& dir);

// The directory that holds `path` ("." for a bare name).
std::filesystem::path directory_of(const std::filesystem::path& path);

// The size of the file system of the existing directory `dir` and the
// bytes that this process may still write on it, in bytes; nullopt when the
// system does not say.
struct DiskSpace {
  unsigned long long total = 0;
  unsigned long long free = 0;
};
std::optional<DiskSpace> disk_space(const std::filesystem::path& dir);

// The longest file name, in bytes, that the file system of the existing
// directory `dir` accepts (NAME_MAX when it does not say).
size_t name_limit(const std::filesystem::path& dir);

// The same for content that `write` puts into the open temporary file (the
// PNG encoder writes straight to it). What `write` throws is passed on,
// after the temporary file is removed; `path` is then untouched.
void write_file_replacing(const std::filesystem::path& path,
                          const std::function<void(std::FILE*)>& write);

// Modification time of the entry at `path` in seconds since the epoch,
// with fraction; nullopt when it cannot be read.
std::optional<long double> modification_time(const std::filesystem::path& path);

// Sets access and modification time of `path` to `seconds` since the epoch.
// Throws FileError.
void set_file_times(const std::filesystem::path& path, long long seconds);

}  // namespace hw
