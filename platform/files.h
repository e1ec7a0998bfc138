// File-system helpers that std::filesystem lacks or words awkwardly:
// replacing a file's content without ever overwriting it in place, renames
// that never replace, flushes to stable storage, exact modification times,
// and setting access and modification times. files_posix.cc and
// files_win.cc hold the system calls, files.cc what both share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hw {

// The path named by the UTF-8 text `utf8`. Every path made from text (a
// server's file name, a slug, a setting) goes through here: a path made
// from a plain std::string is read in the ANSI code page on Windows, where
// "caf\xC3\xA9" would name "cafÃ©". Throws FileError naming `utf8` when it
// is not UTF-8 and the system's names are UTF-16 (Windows); POSIX takes
// any bytes.
std::filesystem::path utf8_path(std::string_view utf8);

// The UTF-8 text of `path`, for output and for joining with text (on
// Windows, path.string() would convert to the ANSI code page). Throws
// nothing: a lone surrogate, which a Windows name may hold, becomes U+FFFD.
std::string path_utf8(const std::filesystem::path& path);

// ".tmp-" and 16 hex digits drawn at random: the end of the name of a
// temporary file that stands in for a file while it is written.
std::string temporary_suffix();

// True when `name` (a file name, no directory) has the form of such a
// temporary file's name; letters in either case.
bool is_temporary_name(std::string_view name);

// True where every file name must be mapped to one that Windows accepts
// (Windows); elsewhere a name is mapped only when the destination refuses
// it (see refuses_name).
bool system_maps_names();

// True when the file system of the existing directory `dir` refuses `name`
// as a file name there: creating it fails with EINVAL, EILSEQ, ENAMETOOLONG
// or, for an exFAT ":", ENOENT. An entry already named so is accepted, and
// so is a name refused for any other reason (no room, no permission): the
// write itself reports that. Probes by creating the file exclusively and
// removing it at once. Always false on Windows, where system_maps_names().
bool refuses_name(const std::filesystem::path& dir, const std::string& name);

// Writes `content` to a temporary file beside `path`, flushes it to stable
// storage and renames it over `path`, then flushes the directory: the old
// content survives whole until the new one is complete, also a power cut.
// The temporary file is created exclusively (no entry there is opened or
// followed, a link planted there neither) under a name no one can foresee:
// `path` + temporary_suffix(), or ".hoardwick" + temporary_suffix() in the
// same directory when that would grow too long.
// Throws FileError naming `path`; the temporary file is removed then.
void write_file_replacing(const std::filesystem::path& path, const std::string& content);

// The same for a file that must not exist yet: an entry at `path` is never
// replaced. Returns false (and writes nothing) when `path` exists. Throws
// FileError naming `path`.
bool write_new_file(const std::filesystem::path& path, const std::string& content);

// Renames `from` to `to` unless an entry stands at `to`; returns false then,
// and nothing has changed. Throws FileError naming both, or FileInUseError
// when another program holds either (on Windows, after trying for about
// five seconds).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to`, replacing an entry at `to`. Throws as
// rename_no_replace does.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file at `path`; none there is no error. Throws FileError
// naming it, or FileInUseError as the renames do.
void remove_file(const std::filesystem::path& path);

// std::fopen of `path` in its system form (wide on Windows, where the
// plain call reads the name in the ANSI code page); nullptr with errno set
// when it cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Flushes the open file `fd` (named `path` in the error) to stable storage.
// Throws FileError.
void sync_file(int fd, const std::filesystem::path& path);

// A file being written from its end, the partial file of a download.
class OutputFile {
 public:
  // Opens `path` for writing: a new file when `create` (created
  // exclusively: a file already at `path` is an error, so no other writer
  // ever shares it), else the existing file continued at its end (a link
  // at `path` is not followed). Throws FileError naming `path`.
  OutputFile(const std::filesystem::path& path, bool create);
  // Closes the file; errors are ignored (close() reports them).
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open file's size in bytes. Throws FileError.
  long long size() const;
  // Writes all of `data`. Throws FileError naming the file.
  void write(const char* data, size_t len);
  // Starts writing `len` bytes from `offset` to the disk without waiting
  // for them, where the system can (Linux); elsewhere it does nothing.
  void start_write_back(long long offset, long long len);
  // Flushes the bytes written so far to stable storage and leaves the file
  // open. It may run in one thread while another one writes. Throws
  // FileError.
  void sync_written();
  // Flushes the file to stable storage and closes it. Throws FileError.
  void close();

 private:
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
};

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
// directory `dir` accepts (NAME_MAX when it does not say). On Windows the
// volume counts UTF-16 units, which a name's UTF-8 length never undercounts.
size_t name_limit(const std::filesystem::path& dir);

// True when `path` is a regular file that this user may run.
bool is_executable_file(const std::filesystem::path& path);

// The separator of the directories in PATH (':' on POSIX, ';' on Windows).
char path_list_separator();

// The file name of the program `name` ("chromedriver"; "chromedriver.exe"
// on Windows).
std::string program_file_name(const std::string& name);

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
