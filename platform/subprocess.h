// Child processes (chromedriver, yt-dlp): started with posix_spawn from an
// argument list (never a shell), stdin from /dev/null, stdout and stderr on
// pipes, no other descriptor of ours, each in a process group of its own. A
// small watchdog process kills that group when hoardwick ends in any way,
// SIGKILL included, so no child outlives us. A group is only ever signalled
// while it is certainly still ours (see stop()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hw {

struct SpawnOptions {
  // argv[0] is looked up on PATH when it holds no "/".
  std::vector<std::string> argv;
  // Set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
};

enum class OutputStream { kStdout, kStderr };

struct OutputLine {
  OutputStream stream;
  std::string text;  // without the line end and a trailing "\r"
};

class Subprocess {
 public:
  // Starts the child. Throws ProcessError naming the program when it cannot
  // be started (not found, not executable).
  explicit Subprocess(const SpawnOptions& options);
  // Stops the child's whole group (TERM, then KILL) and reaps it.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // The next whole line of output from either stream, waiting at most
  // `timeout`; nullopt on time-out or when both streams have ended.
  // Throws Interrupted on Ctrl+C.
  std::optional<OutputLine> read_line(std::chrono::milliseconds timeout);

  // Hands every remaining line to `on_line` until both streams end, then
  // waits for the child and returns its exit status (128 + signal number
  // when a signal ended it). Throws Interrupted on Ctrl+C (the destructor
  // then stops the group).
  int run_to_end(const std::function<void(const OutputLine&)>& on_line);

  // Exit status if the child has ended, without waiting. The ended child is
  // not reaped here (stop() does that), so its process group id cannot
  // pass to another process in between.
  std::optional<int> try_wait();

  // TERM to the group, up to `grace` for it to end, then KILL; then reaps
  // the child and the watchdog. Every signal goes out before either is
  // reaped, and nothing is signalled afterwards. Safe to call twice.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t watchdog_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int watch_fd_ = -1;
  std::optional<int> status_;
  std::string out_buf_, err_buf_;
};

}  // namespace hw
