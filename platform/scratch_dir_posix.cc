#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "platform/scratch_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr time_t kOwnerlessAge = 600;

#if HW_HAVE_PROC_STAT
// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/PID/stat); empty when there is no such process. With the pid it
// names a process for certain, even after the pid is reused.
std::string process_start(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return "";
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}
#endif

// Whether no process holds the lock on `owner` that every ScratchDir keeps
// while it lives. flock(), not fcntl(): a flock lock belongs to the open
// file, so this process's own directories stay locked against this look,
// and closing the file here leaves the owner's lock alone.
bool owner_lock_free(const fs::path& owner) {
  int fd = open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The owner file holds "PID START" where /proc tells a process's start,
// and "PID" alone elsewhere: there no portable call tells when a process
// started, and the owner's lock alone tells whether it runs. A build that
// reads only "PID START" takes a lone "PID" as not written yet (kept for
// ten minutes) rather than as a dead owner.
bool abandoned(const fs::path& dir, const struct stat& st) {
  std::ifstream owner(dir / "owner");
  pid_t pid = 0;
  std::string start;
  if (!(owner >> pid)) return time(nullptr) - st.st_mtime >= kOwnerlessAge;
  if (!(owner >> start)) return owner_lock_free(dir / "owner");
#if HW_HAVE_PROC_STAT
  return process_start(pid) != start;
#else
  // Written where /proc exists, by a build that may not lock: its owner is
  // taken to run while the pid does, unless the pid is this process's,
  // whose own directories are all locked.
  if (!owner_lock_free(dir / "owner")) return false;
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
#endif
}

}  // namespace

ScratchDir::ScratchDir(const std::string& pattern) {
  std::string buf = pattern;
  if (!mkdtemp(buf.data())) {
    throw FileError("cannot create a temporary directory " + pattern + ": " + strerror(errno));
  }
  path_ = buf;
  // Locked before it is written, and for as long as the directory lives:
  // a look that finds the owner written finds it locked too. Close-on-exec,
  // and no child is handed it, so the lock ends with this process.
  owner_fd_ = open((path_ + "/owner").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  int err = owner_fd_ < 0 ? errno : 0;
  if (err == 0 && flock(owner_fd_, LOCK_EX) != 0) err = errno;
#if HW_HAVE_PROC_STAT
  const std::string identity = std::to_string(getpid()) + " " + process_start(getpid()) + "\n";
#else
  const std::string identity = std::to_string(getpid()) + "\n";
#endif
  if (err == 0) {
    ssize_t n = write(owner_fd_, identity.data(), identity.size());
    if (n < 0)
      err = errno;
    else if (n != static_cast<ssize_t>(identity.size()))
      err = EIO;
  }
  if (err != 0) {
    remove();
    throw FileError("cannot write " + buf + "/owner: " + strerror(err));
  }
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
  if (owner_fd_ >= 0) close(owner_fd_);
  owner_fd_ = -1;
}

void remove_abandoned_scratch_dirs(const std::string& pattern) {
  fs::path model(pattern);
  std::string prefix = model.filename().string();
  // For "/tmp/ab-XXXXXX" the prefix is "ab-", and only names of 9 characters match below.
  prefix = prefix.substr(0, prefix.size() - std::min<size_t>(prefix.size(), 6));
  std::error_code ec;
  for (fs::directory_iterator it(model.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the directory test and its target
    // stays untouched.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        !abandoned(it->path(), st)) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::string scratch_root() { return "/tmp"; }

std::vector<std::string> temp_directory_variables() { return {"TMPDIR"}; }

}  // namespace hw
