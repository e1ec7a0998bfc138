// Child processes (chromedriver, yt-dlp): started from an argument list
// (never a shell), stdin empty, stdout and stderr on pipes, no other handle
// of ours, and ended with everything they started when hoardwick ends in any
// way, a hard kill included, so no child outlives us.
//
// POSIX (subprocess_posix.cc): posix_spawn, each child in a process group
// of its own, which a small watchdog process kills when we die; a group is
// only ever signalled while it is certainly still ours (see stop()).
// Windows (subprocess_win.cc): CreateProcessW with an explicit list of
// inherited handles, each child in a job object that kills it and its
// descendants when its last handle closes, which the system does when we
// die.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hw {

struct SpawnOptions {
  // argv[0] is looked up on PATH when it holds no directory separator.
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
  // waits for the child and returns its exit status (POSIX: 128 + signal
  // number when a signal ended it). Throws Interrupted on Ctrl+C (the destructor
  // then stops the group).
  int run_to_end(const std::function<void(const OutputLine&)>& on_line);

  // Exit status if the child has ended, without waiting. The ended child is
  // not reaped here (stop() does that), so its process group id cannot
  // pass to another process in between.
  std::optional<int> try_wait();

  // Asks the child's group to end (POSIX: TERM), up to `grace` for it to
  // end, then kills all of it; then reaps the child (and the watchdog).
  // Every signal goes out before either is reaped, and nothing is signalled
  // afterwards. Safe to call twice.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // The child's process id (POSIX: also its process group); -1 once
  // stopped.
  int pid() const;

 private:
  struct Impl;  // the system's handles
  std::unique_ptr<Impl> impl_;
};

// The command line that hands `argv` to a Windows program: each argument
// as the C runtime's parser (CommandLineToArgvW) reads it back, quoted only
// when it is empty or holds white space or a quote.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace hw
