#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace hw {

void write_file_replacing(const std::filesystem::path& path, const std::string& content,
                          bool sync) {
  std::string tmp = path.string() + ".tmp-" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("cannot write " + path.string() + ": " + strerror(errno));
  int err = 0;
  for (size_t done = 0; done < content.size() && err == 0;) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      err = n == 0 ? EIO : errno;
    }
  }
  if (err == 0 && sync && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + strerror(err));
  }
  if (sync) {
    // The rename lives in the directory: sync it too (best effort; the file
    // is complete either way).
    std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
}

std::optional<long double> modification_time(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long double>(st.st_mtim.tv_sec) +
         static_cast<long double>(st.st_mtim.tv_nsec) / 1e9L;
}

void set_file_times(const std::filesystem::path& path, long long seconds) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw FileError("cannot set the times of " + path.string() + ": " + strerror(errno));
  }
}

}  // namespace hw
