/*
 * Starts a program as a child process, gathers what it writes, and prepares the directories,
 * cookie file, certificate database and storefront it runs against. run_hoardwick goes through
 * run_program to BackgroundRun, whose constructor spawns the child and then starts a thread on
 * collect. That thread alone reaps the child; it fills the output, status_ and finished_ under
 * mutex_ and wakes waiting callers through changed_. An empty status_ means the child's end is not
 * recorded yet, and the child itself is signalled only in that state. finished_ comes last, so
 * whoever sees it finds status and output complete.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace hw::e2e {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "hw-e2e-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so it needs the string's own writable buffer, and path_
  // can be set only afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot create a temporary directory: " +
                             std::string(strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Only failures recorded before this point count; one reported by an object destroyed later
  // comes too late to keep the directory.
  if (::testing::Test::HasFailure()) {
    std::cerr << "[ harness  ] kept " << path_.string() << " for inspection\n";
    return;
  }
  // With an error code, remove_all reports a failed removal without throwing, which in a
  // destructor would end the whole test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a failure such as a full disk shows in the check below; the
  // stream's destructor would swallow it.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path write_cookie_file(const fs::path& dir, const fake::SessionCookie& cookie,
                           const CookieOptions& options) {
  // The seven fields are separated by tabs. An empty expiry leaves two tabs in a row, so name and
  // value keep their places.
  return write_file(dir / options.file_name,
                    "# Netscape HTTP Cookie File\n"
                    "localhost\tFALSE\t/\tTRUE\t" +
                        options.expiry + "\t" + cookie.name + "\t" + cookie.value + "\n");
}

std::string tree(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(entry.path(), dir).generic_string();
    if (entry.path().filename() == "SHA256SUMS") continue;
    if (entry.is_directory()) {
      lines.push_back(rel + "/");
    } else {
      lines.push_back(rel + " " + std::to_string(entry.file_size()));
    }
  }
  // Directory iteration has no fixed order; sorting makes the text comparable between runs.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string strip_timestamps(std::string_view text) {
  // "2025-03-07 14:05:09 ": digits at every place but these.
  static const std::string_view shape = "dddd-dd-dd dd:dd:dd ";
  // Compares 20 characters, the blank at the end included. Only digits are asked for, not valid
  // dates, so "9999-99-99 99:99:99 " matches too, while "2025-03-07 14:05 " fails at index 16,
  // where a colon must stand.
  auto stamp_at = [&](size_t at) {
    if (at + shape.size() > text.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      char c = text[at + i];
      bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : c == shape[i];
      if (!ok) return false;
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (stamp_at(i)) {
      // Nothing is copied and the next round tests the new position, so stamps standing directly
      // behind each other all go.
      i += shape.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

fs::path make_chrome_home(const fs::path& home) {
  fs::path db = home / ".pki" / "nssdb";
  fs::create_directories(db);
  std::string where = "sql:" + db.string();
  // The order matters: -N creates the database with an empty password, and -A then adds the
  // certificate to it. The trust "C,," accepts the CA as an issuer of server certificates and for
  // nothing else.
  const std::vector<std::vector<std::string>> commands = {
      {"certutil", "-N", "--empty-password", "-d", where},
      {"certutil", "-A", "-n", "hoardwick test CA", "-t", "C,,", "-i", HW_TEST_CA_DIR "/ca.crt",
       "-d", where},
  };
  for (const auto& argv : commands) {
    RunResult r = run_program(home, RunOptions{.argv = argv, .env = {}, .timeout = 60s});
    if (r.status != 0) {
      throw std::runtime_error("certutil " + argv[1] + " failed (" + std::to_string(r.status) +
                               "): " + r.err);
    }
  }
  return home;
}

std::string scenarios_dir() { return HW_SOURCE_DIR "/tests/fake_storefront/scenarios"; }

nlohmann::json load_scenario(const std::string& name) {
  return fake::read_scenario_file(scenarios_dir() + "/" + name + ".json");
}

std::unique_ptr<fake::FakeStorefront> start_storefront(const nlohmann::json& scenario) {
  // Both ports are fixed when the tests are built, so one storefront must be gone before the next
  // one starts.
  auto store = std::make_unique<fake::FakeStorefront>(scenario, scenarios_dir(), HW_TEST_CA_DIR,
                                                      HW_FAKE_PORT, HW_FAKE_HTTP_PORT);
  store->start();
  return store;
}

std::unique_ptr<fake::FakeStorefront> start_storefront(const std::string& name) {
  return start_storefront(load_scenario(name));
}

// A string literal converts equally well to std::string and to json; without this overload such a
// call would be ambiguous.
std::unique_ptr<fake::FakeStorefront> start_storefront(const char* name) {
  return start_storefront(std::string(name));
}

namespace {

// The environment of the child: ours, with `env` set on top.
std::vector<std::string> child_environment(const Env& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced =
        std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
    // Dropping the inherited entry keeps a name from appearing twice, where the child might read
    // the old value. An empty value in `env` sets the variable to empty; it does not unset it.
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The result points into `strings`, which must stay alive and unchanged until the spawn call
// returns. The null pointer marks the end of the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

BackgroundRun::BackgroundRun(const fs::path& dir, const RunOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("nothing to run");
  int out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of any child; the copies that dup2 makes as 1 and 2 stay
  // open. A stray write end in another process would hold back end-of-file.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The change of directory happens in the child only; the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  // Its own process group, so that a time-out can end whatever it started;
  // signals back to their defaults (the test process ignores SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group numbered like the child's pid, which is why kill(-pid_) reaches the
  // child and its descendants in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  bool search = args[0].find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data())
                  : posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // As long as this process held the write ends, the reader would never see end-of-file.
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number itself. The destructor does not run when a constructor
  // throws, so the read ends are closed here.
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
  }
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Started last, because collect uses pid_ and both descriptors at once.
  reader_ = std::thread([this] { collect(); });
}

// Reads both pipes and reaps the child; ends when the child has ended and
// its pipes are closed (or a short while after it ended, in case a process
// it left behind still holds them).
void BackgroundRun::collect() {
  std::optional<std::chrono::steady_clock::time_point> ended;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    if (ended && std::chrono::steady_clock::now() - *ended > 2s) break;
    // poll skips an entry whose descriptor is -1, so a pipe that has ended no longer wakes the
    // loop.
    pollfd fds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    // The 50 ms limit brings the loop round to waitpid even when nothing is written, so the
    // child's end is noticed while a descendant holds the pipes.
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
      changed_.notify_all();
    }
    if (!ended) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
  }
  // Reached when the child closed both streams but still runs. The blocking wait is made without
  // the lock, so wait() can still kill the child.
  if (!ended) {
    int status = 0;
    waitpid(pid_, &status, 0);
    std::lock_guard lock(mutex_);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool BackgroundRun::wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout,
                    [&] { return out_.find(text) != std::string::npos || finished_; });
  // Searched again because the child's end also wakes the wait: text printed just before the end
  // still counts.
  return out_.find(text) != std::string::npos;
}

bool BackgroundRun::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void BackgroundRun::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (!status_) kill(pid_, sig);
}

RunResult BackgroundRun::wait(std::chrono::milliseconds timeout) {
  RunResult result;
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return finished_; })) {
    result.timed_out = true;
    // The child alone first, so that whatever cleans up after it (its
    // watchdog) still can; then everything left in its group.
    if (!status_) kill(pid_, SIGKILL);
    changed_.wait_for(lock, 500ms, [&] { return finished_; });
    kill(-pid_, SIGKILL);
    // Killing the group normally closes the pipes at once. If a process that left the group still
    // holds them, collect gives up about two seconds after the child's end.
    changed_.wait(lock, [&] { return finished_; });
  }
  lock.unlock();
  // A second call finds the thread already joined and returns the same status and output.
  if (reader_.joinable()) reader_.join();
  lock.lock();
  result.status = status_.value_or(-1);
  result.out = out_;
  result.err = err_;
  return result;
}

std::string BackgroundRun::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string BackgroundRun::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

BackgroundRun::~BackgroundRun() {
  if (reader_.joinable()) {
    bool running;
    {
      std::lock_guard lock(mutex_);
      // Noted before the join, since collect has always set status_ by the time it returns.
      running = !status_;
      if (running) kill(pid_, SIGKILL);
    }
    reader_.join();
    if (running) kill(-pid_, SIGKILL);
  }
  // Closed only after the reader has ended; otherwise it could poll a descriptor number that has
  // been given to something else.
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// A time-out does not throw; callers see it in timed_out.
RunResult run_program(const fs::path& dir, const RunOptions& options) {
  BackgroundRun run(dir, options);
  return run.wait(options.timeout);
}

RunResult run_hoardwick(const fs::path& dir, const Env& env, std::chrono::milliseconds timeout) {
  RunOptions options;
  options.env = env;
  options.timeout = timeout;
  return run_program(dir, options);
}

}  // namespace hw::e2e
