// A POSIX record lock (fcntl) on the whole lock file: released by the
// kernel when the process ends, and F_GETLK names the holder's process id,
// so the file itself stays empty and nothing is written to learn it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "platform/run_lock.h"

namespace hw {

RunLock::RunLock(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kRunLockFile;
  // O_NOFOLLOW: a link planted at the lock's name is refused, never
  // followed to a file elsewhere.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) throw FileError("cannot open the lock file " + file.string() + ": " + strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError("the lock file " + file.string() + " is not a regular file");
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    const int err = errno;
    std::string holder = "another process";
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if ((err == EACCES || err == EAGAIN) && fcntl(fd, F_GETLK, &probe) == 0 &&
        probe.l_type != F_UNLCK) {
      holder = "process id " + std::to_string(probe.l_pid);
    }
    ::close(fd);
    if (err == EACCES || err == EAGAIN) {
      throw FileError("the download directory " + dir.string() +
                      " is in use by another run of hoardwick (" + holder +
                      "); wait until it has ended");
    }
    throw FileError("cannot lock " + file.string() + ": " + strerror(err));
  }
  handle_ = fd;
}

RunLock::~RunLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace hw
