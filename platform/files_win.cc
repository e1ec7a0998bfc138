// Files on Windows: the W functions on the long-path form of each path
// (long_path()), so that no name passes through the ANSI code page and no
// path is limited to 260 characters. Both renames are MoveFileExW
// (with MOVEFILE_REPLACE_EXISTING only where a file is replaced, and
// MOVEFILE_WRITE_THROUGH so that it returns once the rename is on disk);
// FlushFileBuffers flushes a file. NTFS has no flush of a directory that a
// program without administrator rights can call: the write-through rename
// stands in for it.
#include <io.h>
#include <windows.h>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// 100 ns intervals from 1601 to 1970.
constexpr long long kEpochOffset = 116444736000000000LL;

std::string shown(const fs::path& path) { return narrow(path.wstring()); }

// The default argument is evaluated at each call, so why() alone takes the thread's last error at
// that moment. Where cleanup comes first, callers save the code and pass it in.
std::string why(DWORD err = GetLastError()) { return system_error_text(err); }

// A new temporary file beside `path` (see write_file_replacing), created
// exclusively (CREATE_NEW: no entry there, a link neither, is opened);
// its name goes to `tmp`. Throws FileError naming `path`.
HANDLE create_temporary(const fs::path& path, fs::path& tmp) {
  const fs::path dir = directory_of(path);
  for (int attempt = 0;; ++attempt) {
    const std::wstring suffix = widen(temporary_suffix());
    tmp = path.filename().wstring().size() + suffix.size() <= name_limit(dir)
              ? fs::path(path.wstring() + suffix)
              : dir / (L".hoardwick" + suffix);
    HANDLE h = CreateFileW(long_path(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD err = GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 8) {
      throw FileError("cannot write " + shown(path) + ": " + why(err));
    }
  }
}

// Writes all of `content` to `h`; the error code, or 0.
DWORD write_all(HANDLE h, const char* data, size_t len) {
  while (len > 0) {
    // WriteFile takes a 32-bit count, so a large buffer goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1 << 30));
    DWORD done = 0;
    if (!WriteFile(h, data, chunk, &done, nullptr)) return GetLastError();
    // A success that wrote nothing would otherwise repeat forever.
    if (done == 0) return ERROR_WRITE_FAULT;
    data += done;
    len -= done;
  }
  return 0;
}

fs::path write_temporary(const fs::path& path, const std::string& content) {
  fs::path tmp;
  HANDLE h = create_temporary(path, tmp);
  DWORD err = write_all(h, content.data(), content.size());
  if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  if (err != 0) {
    DeleteFileW(long_path(tmp).c_str());
    throw FileError("cannot write " + shown(path) + ": " + why(err));
  }
  return tmp;
}

// Another program holds a file open without sharing its removal: an
// antivirus scan, a backup tool or an open archive, mostly for a moment.
bool held_by_another_program(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
         err == ERROR_LOCK_VIOLATION;
}

// MoveFileExW, tried again while another program holds either name: five
// tries over about five seconds. True when moved; else GetLastError() tells.
bool move_retrying(const fs::path& from, const fs::path& to, DWORD flags) {
  for (int tries = 1;; ++tries) {
    if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), flags)) return true;
    const DWORD err = GetLastError();
    if (tries == 5 || !held_by_another_program(err)) {
      SetLastError(err);
      return false;
    }
    Sleep(1250);
  }
}

// DeleteFileW, tried again as move_retrying does.
bool delete_retrying(const fs::path& path) {
  for (int tries = 1;; ++tries) {
    if (DeleteFileW(long_path(path).c_str())) return true;
    const DWORD err = GetLastError();
    if (tries == 5 || !held_by_another_program(err)) {
      SetLastError(err);
      return false;
    }
    Sleep(1250);
  }
}

// The error of a move of `from` to `to` that failed with `err`.
[[noreturn]] void throw_move_failure(const fs::path& from, const fs::path& to, DWORD err) {
  const std::string what = "cannot rename " + shown(from) + " to " + shown(to) + ": ";
  if (held_by_another_program(err)) {
    throw FileInUseError(
        what + "another program holds " + shown(from) +
        " open (an antivirus scan, a backup tool or an open archive): " + why(err));
  }
  throw FileError(what + why(err));
}

bool replace_with(const fs::path& tmp, const fs::path& path) {
  return move_retrying(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

FILETIME filetime_of(long long seconds) {
  // A FILETIME counts 100 ns steps, 10,000,000 to the second: 0 seconds gives 116444736000000000
  // and 1 second gives 116444736010000000.
  unsigned long long t = static_cast<unsigned long long>(seconds * 10000000LL + kEpochOffset);
  // FILETIME holds the number as two 32-bit halves, low half first.
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
}

}  // namespace

void write_file_replacing(const fs::path& path, const std::string& content) {
  fs::path tmp = write_temporary(path, content);
  if (!replace_with(tmp, path)) {
    DWORD err = GetLastError();
    DeleteFileW(long_path(tmp).c_str());
    throw FileError("cannot write " + shown(path) + ": " + why(err));
  }
}

void write_file_replacing(const fs::path& path, const std::function<void(std::FILE*)>& write) {
  fs::path tmp;
  HANDLE h = create_temporary(path, tmp);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!f) {
    if (fd < 0) {
      CloseHandle(h);
    } else {
      _close(fd);
    }
    DeleteFileW(long_path(tmp).c_str());
    throw FileError("cannot write " + shown(path) + ": the temporary file cannot be opened");
  }
  try {
    write(f);
  } catch (...) {
    std::fclose(f);
    DeleteFileW(long_path(tmp).c_str());
    throw;
  }
  DWORD err = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) err = ERROR_WRITE_FAULT;
  if (err == 0 && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))))) {
    err = GetLastError();
  }
  if (std::fclose(f) != 0 && err == 0) err = ERROR_WRITE_FAULT;
  if (err == 0 && !replace_with(tmp, path)) err = GetLastError();
  if (err != 0) {
    DeleteFileW(long_path(tmp).c_str());
    throw FileError("cannot write " + shown(path) + ": " + why(err));
  }
}

bool write_new_file(const fs::path& path, const std::string& content) {
  fs::path tmp = write_temporary(path, content);
  bool written = false;
  try {
    written = rename_no_replace(tmp, path);
  } catch (...) {
    DeleteFileW(long_path(tmp).c_str());
    throw;
  }
  if (!written) DeleteFileW(long_path(tmp).c_str());
  return written;
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
  if (move_retrying(from, to, MOVEFILE_WRITE_THROUGH)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw_move_failure(from, to, err);
}

void remove_file(const fs::path& path) {
  if (delete_retrying(path)) return;
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return;
  const std::string what = "cannot remove " + shown(path) + ": ";
  if (held_by_another_program(err)) {
    throw FileInUseError(what +
                         "another program holds it open (an antivirus scan, a backup "
                         "tool or an open archive): " +
                         why(err));
  }
  throw FileError(what + why(err));
}

void rename_over(const fs::path& from, const fs::path& to) {
  if (!move_retrying(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_move_failure(from, to, GetLastError());
  }
}

// narrow(), not u8string(): a name listed from a directory may hold a
// lone surrogate, for which u8string() throws.
std::string path_utf8(const fs::path& path) { return narrow(path.native()); }

std::FILE* open_file(const fs::path& path, const char* mode) {
  return _wfopen(long_path(path).c_str(), widen(mode).c_str());
}

void sync_file(int fd, const fs::path& path) {
  // `fd` is a C runtime descriptor, so its Windows handle is looked up first. That handle needs
  // write access, or FlushFileBuffers fails.
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) {
    throw FileError("cannot write " + shown(path) + ": " + why());
  }
}

void sync_directory(const fs::path& dir) {
  // Nothing to flush (see above); the directory must exist all the same.
  DWORD attributes = GetFileAttributesW(long_path(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw FileError("cannot open directory " + shown(dir) + ": " + why());
  }
}

size_t name_limit(const fs::path& dir) {
  wchar_t volume[MAX_PATH + 1];
  DWORD limit = 0;
  if (GetVolumePathNameW(long_path(dir).c_str(), volume, MAX_PATH + 1) &&
      GetVolumeInformationW(volume, nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) &&
      limit > 0) {
    return limit;
  }
  return 255;
}

bool is_executable_file(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char path_list_separator() { return ';'; }

bool system_maps_names() { return true; }

bool refuses_name(const fs::path&, const std::string&) { return false; }

std::string program_file_name(const std::string& name) {
  // The length test keeps the pointer from starting before the text. Case is ignored, so
  // "Tool.EXE" stays as it is while "tool" becomes "tool.exe".
  if (name.size() >= 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) return name;
  return name + ".exe";
}

std::optional<long double> modification_time(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  long long t = static_cast<long long>(
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  return static_cast<long double>(t - kEpochOffset) / 1e7L;
}

void set_file_times(const fs::path& path, long long seconds) {
  HANDLE h = CreateFileW(long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME t = filetime_of(seconds);
  bool ok = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, &t, &t);
  DWORD err = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) throw FileError("cannot set the times of " + shown(path) + ": " + why(err));
}

OutputFile::OutputFile(const fs::path& path, bool create) : path_(path) {
  HANDLE h =
      CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw FileError("cannot write " + shown(path) + ": " + why());
  if (!create && !SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    throw FileError("cannot write " + shown(path) + ": " + why(err));
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

OutputFile::~OutputFile() {
  // close() sets handle_ to -1, which marks that there is nothing left to close.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

long long OutputFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    throw FileError("cannot read the size of " + shown(path_) + ": " + why());
  }
  return size.QuadPart;
}

void OutputFile::write(const char* data, size_t len) {
  if (len == 0) return;
  // write_all() returns 0 on success, so the branch runs only for a real error code.
  if (DWORD err = write_all(reinterpret_cast<HANDLE>(handle_), data, len)) {
    throw FileError("cannot write " + shown(path_) + ": " + why(err));
  }
}

void OutputFile::start_write_back(long long, long long) {}

void OutputFile::sync_written() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
    throw FileError("cannot write " + shown(path_) + ": " + why(GetLastError()));
  }
}

void OutputFile::close() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared first, so the destructor does not close the handle again when this function throws.
  handle_ = -1;
  DWORD err = FlushFileBuffers(h) ? 0 : GetLastError();
  // The handle is closed even if the flush failed, and the flush error takes precedence.
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  if (err != 0) throw FileError("cannot write " + shown(path_) + ": " + why(err));
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& dir) {
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(long_path(dir).c_str(), &available, &total, nullptr)) {
    return std::nullopt;
  }
  return DiskSpace{total.QuadPart, available.QuadPart};
}

}  // namespace hw
