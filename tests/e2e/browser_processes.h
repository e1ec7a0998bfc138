// Finds the live processes of one browser run, to check that none is left:
// chromedriver's process group, and anything that left the group but still
// carries the run's private temporary directory (Chromium's crash handler
// makes its own session but keeps TMPDIR).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hw {

// "PID command line" of every process that is not a zombie and is in
// process group `group`, or has `tmp_dir` in its command line or
// environment.
std::vector<std::string> browser_processes(pid_t group, const std::string& tmp_dir);

// browser_processes() once it is empty, or what is left after `limit`.
std::vector<std::string> browser_processes_after(pid_t group, const std::string& tmp_dir,
                                                 std::chrono::milliseconds limit);

}  // namespace hw
