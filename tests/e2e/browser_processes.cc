/*
 * Scans /proc for live processes tied to one browser run, and repeats that scan until it finds
 * none or time runs out. Nothing is kept between scans, so a process may vanish between being
 * listed and being read.
 */
#include "tests/e2e/browser_processes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace hw {
namespace {

// Gives an empty string when the file cannot be opened, as when the process has just ended.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::vector<std::string> browser_processes(pid_t group, const std::string& tmp_dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all("/proc/" + pid + "/stat");
    // The name in parentheses may itself hold spaces or ')'. For "7 (a) b) S 1 7" the last ')'
    // leaves " S 1 7": state S, parent 1, group 7.
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    char state = 0;
    long long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (state == 'Z' || state == 'X') continue;
    std::string cmdline = read_all("/proc/" + pid + "/cmdline");
    std::string environ = read_all("/proc/" + pid + "/environ");
    bool ours = pgrp == group || cmdline.find(tmp_dir) != std::string::npos ||
                environ.find("TMPDIR=" + tmp_dir) != std::string::npos;
    if (!ours) continue;
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    found.push_back(pid + " " + cmdline.substr(0, 120));
  }
  return found;
}

std::vector<std::string> browser_processes_after(pid_t group, const std::string& tmp_dir,
                                                 std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = browser_processes(group, tmp_dir);
    // The scan precedes the clock check, so even a zero limit gets one full look.
    if (left.empty() || std::chrono::steady_clock::now() > deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace hw
