// File-system helpers that std::filesystem lacks or words awkwardly:
// replacing a file's content without ever overwriting it in place, exact
// modification times, and setting access and modification times.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hw {

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so the old content survives until the new one is complete.
// Throws FileError naming `path`.
void write_file_replacing(const std::filesystem::path& path, const std::string& content);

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
