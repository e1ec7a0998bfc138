#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "platform/files.h"

namespace hw {
namespace {

std::string why(int err) { return strerror(err); }

// A new temporary file beside `path` (see write_file_replacing), created
// exclusively and never through a link; its name goes to `tmp`. Returns
// the open descriptor. Throws FileError naming `path`.
int create_temporary(const std::filesystem::path& path, std::string& tmp) {
  const std::filesystem::path dir = directory_of(path);
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = temporary_suffix();
    tmp = path.filename().string().size() + suffix.size() <= name_limit(dir)
              ? path.string() + suffix
              : (dir / (".hoardwick" + suffix)).string();
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    // Only a name taken since it was drawn is drawn again.
    if (errno != EEXIST || attempt == 8) {
      throw FileError("cannot write " + path.string() + ": " + why(errno));
    }
  }
}

// Writes all of `content` to `fd`; the errno of the failure, or 0.
int write_all(int fd, const std::string& content) {
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal arrived before a byte was written; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// `content` in a new temporary file beside `path`, flushed and closed.
// Returns the temporary file's name. Throws FileError naming `path`.
std::string write_temporary(const std::filesystem::path& path, const std::string& content) {
  std::string tmp;
  int fd = create_temporary(path, tmp);
  int err = write_all(fd, content);
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + why(err));
  }
  return tmp;
}

}  // namespace

void write_file_replacing(const std::filesystem::path& path, const std::string& content) {
  std::string tmp = write_temporary(path, content);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink() may overwrite errno.
    int err = errno;
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + why(err));
  }
  // fsync on the file does not cover its name, which is stored in the directory. If this throws,
  // the new content already stands at the path.
  sync_directory(directory_of(path));
}

// Every file that hoardwick writes by replacement through an encoder (the
// PNG captures) goes through here: written aside, flushed, then renamed into
// place.
void write_file_replacing(const std::filesystem::path& path,
                          const std::function<void(std::FILE*)>& write) {
  std::string tmp;
  const int fd = create_temporary(path, tmp);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + why(err));
  }
  try {
    write(f);
  } catch (...) {
    std::fclose(f);
    unlink(tmp.c_str());
    throw;
  }
  int err = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) err = errno ? errno : EIO;
  if (err == 0 && fsync(fileno(f)) != 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    throw FileError("cannot write " + path.string() + ": " + why(err));
  }
  sync_directory(directory_of(path));
}

bool write_new_file(const std::filesystem::path& path, const std::string& content) {
  std::string tmp = write_temporary(path, content);
  bool written = false;
  try {
    // The rename itself tests whether the path is taken, so no other process can slip a file in
    // between a check and the write.
    written = rename_no_replace(tmp, path);
  } catch (const FileError&) {
    unlink(tmp.c_str());
    throw;
  }
  if (!written) {
    unlink(tmp.c_str());
    return false;
  }
  sync_directory(directory_of(path));
  return true;
}

void remove_file(const std::filesystem::path& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw FileError("cannot remove " + path.string() + ": " + why(errno));
  }
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    throw FileError("cannot rename " + from.string() + " to " + to.string() + ": " + why(errno));
  }
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if HW_HAVE_RENAMEAT2
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
#elif HW_HAVE_RENAMEX_NP
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
  int err = errno == ENOTSUP ? ENOSYS : errno;
#else
  // No rename that refuses to replace: take the hard link's way below.
  int err = ENOSYS;
#endif
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link cannot replace either, and
    // link() refuses an existing name in one step, so no other writer slips
    // in between. What it costs: until the unlink both names exist, and a
    // run killed in between leaves the source name behind as a second name
    // of the same file (a temporary beside the target) rather than losing
    // anything. A folder cannot be linked (EPERM); it takes the look-then-
    // rename way below, as on a file system without hard links.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
    }
    err = errno;
    if (err == EPERM || err == ENOTSUP) {
      // Nor hard links (FAT): look, then rename. Nothing else writes here.
      struct stat st {};
      if (lstat(to.c_str(), &st) == 0) return false;
      if (rename(from.c_str(), to.c_str()) == 0) return true;
      err = errno;
    }
  }
  if (err == EEXIST) return false;
  throw FileError("cannot rename " + from.string() + " to " + to.string() + ": " + why(err));
}

// POSIX names are bytes, and UTF-8 is taken to be their text.
std::string path_utf8(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void sync_file(int fd, const std::filesystem::path& path) {
  if (fsync(fd) != 0) throw FileError("cannot write " + path.string() + ": " + why(errno));
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open directory " + dir.string() + ": " + why(errno));
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // EINVAL and ENOTSUP mean that this file system cannot flush a directory, which counts as
  // success.
  if (err != 0 && err != EINVAL && err != ENOTSUP) {
    throw FileError("cannot flush directory " + dir.string() + ": " + why(err));
  }
}

size_t name_limit(const std::filesystem::path& dir) {
  // pathconf() returns -1 both on failure and when there is no fixed limit; both fall back to
  // NAME_MAX.
  long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // Directories usually carry the execute bit too, hence the test for a regular file. stat()
  // follows links, so a link to a program qualifies.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

char path_list_separator() { return ':'; }

bool system_maps_names() { return false; }

bool refuses_name(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path path = dir / name;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  const int err = errno;
  if (err == EINVAL || err == EILSEQ || err == ENAMETOOLONG) return true;
  // exFAT answers ENOENT for a name holding ":"; a missing directory does so too.
  return err == ENOENT && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string program_file_name(const std::string& name) { return name; }

OutputFile::OutputFile(const std::filesystem::path& path, bool create) : path_(path) {
  // O_EXCL also refuses a link at the path, which is why only the continuing mode needs
  // O_NOFOLLOW. O_APPEND puts each write at the current end of the file.
  int flags = create ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC
                     : O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  handle_ = open(path.c_str(), flags, 0644);
  if (handle_ < 0 && create && errno == EEXIST) {
    throw FileError("cannot write " + path.string() +
                    ": the file appeared again as it was opened; another program is writing it");
  }
  if (handle_ < 0) throw FileError("cannot write " + path.string() + ": " + why(errno));
}

OutputFile::~OutputFile() {
  // After close() the handle is -1, so the descriptor is not closed twice.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

long long OutputFile::size() const {
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds even if the file has been renamed.
  if (fstat(static_cast<int>(handle_), &st) != 0) {
    throw FileError("cannot read the size of " + path_.string() + ": " + why(errno));
  }
  return st.st_size;
}

void OutputFile::write(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot write " + path_.string() + ": " + why(errno));
    // A write may take fewer bytes than asked; the loop carries on with the rest.
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void OutputFile::start_write_back(long long offset, long long len) {
#if HW_HAVE_SYNC_FILE_RANGE
  sync_file_range(static_cast<int>(handle_), offset, len, SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)len;
#endif
}

void OutputFile::sync_written() { sync_file(static_cast<int>(handle_), path_); }

void OutputFile::close() {
  // If the flush throws, handle_ is still set and the destructor closes the descriptor.
  sync_file(static_cast<int>(handle_), path_);
  int fd = static_cast<int>(handle_);
  // Cleared before closing: Linux releases the descriptor even when close() reports an error, and
  // a second close could hit another file that has taken its number.
  handle_ = -1;
  if (::close(fd) != 0) throw FileError("cannot write " + path_.string() + ": " + why(errno));
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32
  // bits hold. f_bavail leaves out the blocks reserved for the superuser.
  return DiskSpace{static_cast<unsigned long long>(st.f_blocks) * st.f_frsize,
                   static_cast<unsigned long long>(st.f_bavail) * st.f_frsize};
}

std::optional<long double> modification_time(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
#if HW_HAVE_ST_MTIM
  const timespec& t = st.st_mtim;
#else
  const timespec& t = st.st_mtimespec;
#endif
  return static_cast<long double>(t.tv_sec) + static_cast<long double>(t.tv_nsec) / 1e9L;
}

void set_file_times(const std::filesystem::path& path, long long seconds) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // Access and modification time get the same value. The flags argument of 0 below means that a
  // link is followed to its target.
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw FileError("cannot set the times of " + path.string() + ": " + strerror(errno));
  }
}

}  // namespace hw
