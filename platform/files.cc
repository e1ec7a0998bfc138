#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace hw {

void write_file_replacing(const std::filesystem::path& path, const std::string& content) {
  write_file_replacing(path, [&](std::FILE* f) {
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
      throw FileError("cannot write " + path.string() + ": " + strerror(errno));
    }
  });
}

// Every file that hoardwick writes by replacement (captures, the resume
// marker) goes through here: written aside, then renamed into place.
void write_file_replacing(const std::filesystem::path& path,
                          const std::function<void(std::FILE*)>& write) {
  const std::string tmp = path.string() + ".tmp-" + std::to_string(getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wbe");
  if (!f) throw FileError("cannot write " + path.string() + ": " + strerror(errno));
  try {
    write(f);
  } catch (...) {
    std::fclose(f);
    unlink(tmp.c_str());
    throw;
  }
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + strerror(err));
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
