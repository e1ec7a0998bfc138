#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "platform/interrupt.h"
#include "platform/subprocess.h"

extern char** environ;

namespace hw {
namespace {

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A pipe whose two ends are close-on-exec.
int close_on_exec_pipe(int fds[2]) {
#if HW_HAVE_PIPE2
  return pipe2(fds, O_CLOEXEC);
#else
  // In two steps: a process that another thread starts in between inherits
  // the ends, unless it is started here, which hands a child nothing beyond
  // its standard streams anyway.
  if (pipe(fds) != 0) return -1;
  set_cloexec(fds[0]);
  set_cloexec(fds[1]);
  return 0;
#endif
}

#if !HW_HAVE_CLOSE_RANGE || !HW_HAVE_ADDCLOSEFROM
// One past the highest descriptor this process may have open.
int descriptor_limit() {
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0) return 1024;
  return static_cast<int>(std::min<long>(limit, INT_MAX));
}
#endif

// The watchdog: a forked process that holds the read end of a pipe whose
// only write end stays in hoardwick. When hoardwick ends, however it ends,
// the pipe reaches end-of-file and the watchdog kills the child's group.
//
// The watchdog joins that group. A process group id is handed to another
// process only once no process of the group is left, zombies included, so
// while the watchdog lives (or waits unreaped) the group cannot turn into
// someone else's: its kill, and ours in stop(), reach only our processes,
// even after the child itself has been reaped. A watchdog that cannot join
// is not kept (returns -1).
pid_t start_watchdog(pid_t group, int* keep_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
#if !HW_HAVE_CLOSE_RANGE
  // Known before the fork: the forked copy of a threaded process may call
  // only what is safe in a signal handler, which close() is and sysconf()
  // is not.
  const int limit = descriptor_limit();
#endif
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    setpgid(0, group);
    // Keep only the read end, so another child's watchdog never holds our
    // write end open. Ignore the terminal's Ctrl+C and the TERM that
    // stop() sends to the group: hoardwick decides when it ends.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    int keep = fds[0] == 3 ? 3 : dup2(fds[0], 3);
    if (keep != 3) _exit(0);
#if HW_HAVE_CLOSE_RANGE
    close_range(4, ~0U, 0);
#else
    for (int fd = 4; fd < limit; ++fd) close(fd);
#endif
    char c;
    while (read(3, &c, 1) < 0 && errno == EINTR) {
    }
    if (getpgrp() == group && kill(-group, SIGTERM) == 0) {
      usleep(500 * 1000);
      kill(-group, SIGKILL);  // the watchdog too
    }
    _exit(0);
  }
  close(fds[0]);
  // Set here as well: the watchdog may not have run yet.
  if (setpgid(pid, group) != 0 && getpgid(pid) != group) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(fds[1]);
    return -1;
  }
  set_cloexec(fds[1]);
  *keep_fd = fds[1];
  return pid;
}

int decode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct Subprocess::Impl {
  pid_t pid_ = -1;
  pid_t watchdog_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int watch_fd_ = -1;
  std::optional<int> status_;
  std::string out_buf_, err_buf_;
};

namespace {

// The child's standard streams: stdin from /dev/null, stdout and stderr
// into the write ends `out` and `err`, and no other descriptor of ours.
void set_child_streams(posix_spawn_file_actions_t& actions, int out, int err) {
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Nothing of ours beyond the three standard streams: no connection to the
  // storefront, no pipe of another child.
#if HW_HAVE_ADDCLOSEFROM
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
  // posix_spawn runs no code of ours in the child, so the child cannot look
  // for what it holds: every descriptor from 3 up that is open here now gets
  // a close action of its own, after the two dup2 actions (the pipe ends
  // are among them; their copies on 1 and 2 stay). Marking them close-on-
  // exec instead would change descriptors that other code owns. The look
  // and the spawn are two steps: a descriptor that another thread opens in
  // between without close-on-exec reaches the child, and one that another
  // thread closes in between may fail the spawn where closing a closed
  // descriptor is an error (glibc ignores it).
  for (int fd = 3, limit = descriptor_limit(); fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addclose(&actions, fd);
  }
#endif
}

// The child in a process group of its own, with the default handling of
// SIGINT, SIGTERM and SIGPIPE and no signal blocked.
void set_child_attributes(posix_spawnattr_t& attr) {
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// This process's environment with the entries of `env` put in place of
// any of the same name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : env) {
      if (entry.compare(0, k.size() + 1, k + "=") == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  return env_strings;
}

// Pointers to the strings of `strings`, ended by a null pointer, as exec
// takes them; they live as long as `strings` does.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Subprocess::Subprocess(const SpawnOptions& options) : impl_(std::make_unique<Impl>()) {
  if (options.argv.empty()) throw ProcessError("no program given");
  int out[2], err[2];
  if (close_on_exec_pipe(out) != 0 || close_on_exec_pipe(err) != 0) {
    throw ProcessError("cannot create pipes for " + options.argv[0] + ": " + strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  set_child_streams(actions, out[1], err[1]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  set_child_attributes(attr);
  std::vector<std::string> env_strings = child_environment(options.env);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = c_strings(args);

  int rc = posix_spawnp(&impl_->pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    impl_->pid_ = -1;
    throw ProcessError("cannot start " + options.argv[0] + ": " + strerror(rc));
  }
  impl_->out_fd_ = out[0];
  impl_->err_fd_ = err[0];
  impl_->watchdog_ = start_watchdog(impl_->pid_, &impl_->watch_fd_);
}

Subprocess::~Subprocess() {
  stop();
  if (impl_->out_fd_ >= 0) close(impl_->out_fd_);
  if (impl_->err_fd_ >= 0) close(impl_->err_fd_);
}

int Subprocess::pid() const { return impl_->pid_; }

std::optional<OutputLine> Subprocess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto [buf, stream] : {std::pair{&impl_->out_buf_, OutputStream::kStdout},
                               std::pair{&impl_->err_buf_, OutputStream::kStderr}}) {
      size_t nl = buf->find('\n');
      if (nl != std::string::npos) {
        std::string text = buf->substr(0, nl);
        buf->erase(0, nl + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return OutputLine{stream, std::move(text)};
      }
    }
    if (impl_->out_fd_ < 0 && impl_->err_fd_ < 0) {
      // Both ended: hand out a last unterminated line, if any.
      for (auto [buf, stream] : {std::pair{&impl_->out_buf_, OutputStream::kStdout},
                                 std::pair{&impl_->err_buf_, OutputStream::kStderr}}) {
        if (!buf->empty()) {
          std::string text = std::move(*buf);
          buf->clear();
          if (text.back() == '\r') text.pop_back();
          return OutputLine{stream, std::move(text)};
        }
      }
      return std::nullopt;
    }
    throw_if_interrupted();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2];
    int n = 0;
    if (impl_->out_fd_ >= 0) fds[n++] = {impl_->out_fd_, POLLIN, 0};
    if (impl_->err_fd_ >= 0) fds[n++] = {impl_->err_fd_, POLLIN, 0};
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), 100));
    if (poll(fds, n, wait_ms) < 0 && errno != EINTR) {
      throw ProcessError(std::string("poll: ") + strerror(errno));
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      std::string* buf = fds[i].fd == impl_->out_fd_ ? &impl_->out_buf_ : &impl_->err_buf_;
      if (got <= 0) {
        int& fd = fds[i].fd == impl_->out_fd_ ? impl_->out_fd_ : impl_->err_fd_;
        close(fd);
        fd = -1;
      } else {
        buf->append(chunk, static_cast<size_t>(got));
      }
    }
  }
}

int Subprocess::run_to_end(const std::function<void(const OutputLine&)>& on_line) {
  for (;;) {
    auto line = read_line(std::chrono::milliseconds(1000));
    if (line) {
      on_line(*line);
    } else if (impl_->out_fd_ < 0 && impl_->err_fd_ < 0) {
      break;
    }
  }
  // Both streams ended; the child is at its end or about to be.
  for (;;) {
    if (auto status = try_wait()) return *status;
    throw_if_interrupted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> Subprocess::try_wait() {
  if (impl_->status_) return impl_->status_;
  if (impl_->pid_ < 0) return std::nullopt;
  // WNOWAIT: the child stays a zombie until stop(), which keeps its process
  // group ours to signal.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(impl_->pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == impl_->pid_) {
    impl_->status_ = decode(info);
  }
  return impl_->status_;
}

void Subprocess::stop(std::chrono::milliseconds grace) {
  if (impl_->pid_ > 0) {
    // The group may hold grandchildren (chromium under chromedriver) even
    // after the child itself has ended. Neither the child nor the watchdog
    // has been reaped yet, so the group is still ours.
    kill(-impl_->pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (!try_wait() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-impl_->pid_, SIGKILL);
    if (!impl_->status_) {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(impl_->pid_), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      impl_->status_ = decode(info);
    }
    reap(impl_->pid_);
    impl_->pid_ = -1;
  }
  if (impl_->watchdog_ > 0) {
    // Our own unreaped child, so this reaches no one else; it is gone
    // already when it was in the group.
    kill(impl_->watchdog_, SIGKILL);
    reap(impl_->watchdog_);
    impl_->watchdog_ = -1;
  }
  if (impl_->watch_fd_ >= 0) {
    close(impl_->watch_fd_);
    impl_->watch_fd_ = -1;
  }
}

}  // namespace hw
