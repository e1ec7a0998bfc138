// The lock on Windows: LockFileEx on one byte far past the end of the lock
// file, held through the open handle and released by the system when the
// process ends. Windows does not tell who holds a lock, so the holder
// writes its process id at the start of the file, outside the locked byte,
// where a refused run reads it. The file holds nothing else.
#include <windows.h>

#include <string>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

// Far beyond any process id's text; a lock may lie past the end of a file.
constexpr DWORD kLockedByteHigh = 1;

bool lock(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteHigh;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// The process id that the holder wrote, as text ("process id 123"), else
// "another process".
std::string holder_of(HANDLE h) {
  char text[32] = {};
  DWORD n = 0;
  OVERLAPPED at{};
  if (ReadFile(h, text, sizeof text - 1, &n, &at) && n > 0) {
    std::string digits(text, n);
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 11) {
      return "process id " + digits;
    }
  }
  return "another process";
}

// Writes this process's id over the file's content; a failure only costs
// the id in another run's message.
void record_holder(HANDLE h) {
  const std::string pid = std::to_string(GetCurrentProcessId());
  DWORD n = 0;
  OVERLAPPED at{};
  if (WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &n, &at)) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(pid.size());
    if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
}

}  // namespace

RunLock::RunLock(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kRunLockFile;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the lock's name is
  // opened itself, and refused below, never followed to a file elsewhere.
  HANDLE h = CreateFileW(long_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw FileError("cannot open the lock file " + path_utf8(file) + ": " +
                    system_error_text(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    throw FileError("the lock file " + path_utf8(file) + " is not a regular file");
  }
  if (!lock(h)) {
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      const std::string holder = holder_of(h);
      CloseHandle(h);
      throw FileError("the download directory " + path_utf8(dir) +
                      " is in use by another run of hoardwick (" + holder +
                      "); wait until it has ended");
    }
    CloseHandle(h);
    throw FileError("cannot lock " + path_utf8(file) + ": " + system_error_text(err));
  }
  record_holder(h);
  handle_ = reinterpret_cast<intptr_t>(h);
}

RunLock::~RunLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace hw
