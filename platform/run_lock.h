// One run per download directory. Two runs writing into one directory would
// share partial files and give a file that is not the server's bytes its
// final name; the lock makes the second run stop before it touches a file.
// The system releases the lock when the holding process ends, however it
// ends, so a killed run never leaves a stale lock behind.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hw {

// Name of the lock file inside the download directory. It stays there
// between runs; holding the lock, not the file's existence, is what counts.
inline constexpr const char* kRunLockFile = "hoardwick.lock";

class RunLock {
 public:
  // Takes the lock of the existing directory `dir` and holds it for the
  // object's life. Throws FileError naming `dir` and, where the system
  // tells it, the process id of the run that holds it; or naming the lock
  // file when it cannot be opened.
  explicit RunLock(const std::filesystem::path& dir);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  intptr_t handle_ = -1;  // the open lock file
};

}  // namespace hw
