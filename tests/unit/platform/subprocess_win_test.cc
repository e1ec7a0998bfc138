// Child processes on Windows, with test_child.exe as the child.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/errors.h"
#include "platform/subprocess.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/test_child_win.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

// Runs the child to its end and tags each line with its stream, so one list shows both what was
// written and where. The exit status is stored only if asked for.
std::vector<std::string> all_lines(Subprocess& p, int* status = nullptr) {
  std::vector<std::string> lines;
  int s = p.run_to_end([&](const OutputLine& line) {
    lines.push_back((line.stream == OutputStream::kStdout ? "out: " : "err: ") + line.text);
  });
  if (status) *status = s;
  return lines;
}

bool running(DWORD pid) {
  // SYNCHRONIZE is the right that the wait below needs.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  // A process handle is signalled once the process has ended, so a wait of zero that times out
  // means it still runs. Opening the handle alone proves nothing, as an ended process can be
  // opened while another handle to it exists.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

// The pid that a test_child "tree" wrote to `file`, once it has.
DWORD pid_in(const std::filesystem::path& file) {
  // At most 500 tries 20 ms apart, about ten seconds. Reading fails while the file is missing or
  // empty; 0 then tells the caller that no pid came.
  for (int i = 0; i < 500; ++i) {
    DWORD pid = 0;
    if (std::ifstream(file) >> pid) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(SubprocessWinTest, ArgumentsArriveAsGiven) {
  std::vector<std::string> args = {"",         "two words", "say \"hi\"", "C:\\a dir\\",
                                   "a\\\\\"b", "a\\b",      "caf\xC3\xA9"};
  std::vector<std::string> argv = {test_child(), "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess p({argv, {}});
  std::vector<std::string> expected;
  // The brackets make the edges of an argument visible: the empty one arrives as "out: []".
  for (const auto& a : args) expected.push_back("out: [" + a + "]");
  EXPECT_EQ(all_lines(p), expected);
}

TEST(SubprocessWinTest, BothStreamsAnEmptyStdinAndTheExitStatus) {
  Subprocess p({{test_child(), "streams"}, {}});
  std::vector<std::string> lines = all_lines(p);
  // Sorted because lines from two streams may arrive in either order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"err: err", "out: out", "out: stdin ended"}));

  // Starts at a value the child does not return, so a 7 must have come from the child.
  int status = -1;
  Subprocess failing({{test_child(), "exit", "7"}, {}});
  all_lines(failing, &status);
  EXPECT_EQ(status, 7);
}

TEST(SubprocessWinTest, EnvironmentIsSetOrReplaced) {
  // Set in the test's own environment, which the child inherits. The second case replaces it under
  // a lower-case name, since Windows ignores case in variable names.
  SetEnvironmentVariableW(L"HW_TEST_VARIABLE", L"ours");
  for (const auto& [env, expected] :
       {std::pair{std::vector<std::pair<std::string, std::string>>{}, "out: ours"},
        std::pair{std::vector<std::pair<std::string, std::string>>{{"hw_test_variable", "new"}},
                  "out: new"}}) {
    Subprocess p({{test_child(), "env", "HW_TEST_VARIABLE"}, env});
    EXPECT_EQ(all_lines(p), std::vector<std::string>{expected});
  }
}

TEST(SubprocessWinTest, AMissingProgramIsAProcessErrorNamingIt) {
  try {
    Subprocess p({{"no-such-program-hw"}, {}});
    FAIL() << "started";
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-program-hw"), std::string::npos);
  }
}

TEST(SubprocessWinTest, StopEndsTheChildAndWhatItStarted) {
  TempDir dir;
  Subprocess p({{test_child(), "tree", (dir / "pid").string()}, {}});
  DWORD grandchild = pid_in(dir / "pid");
  // Without a pid, the later check that the process is gone would prove nothing.
  ASSERT_NE(grandchild, 0u);
  ASSERT_TRUE(running(grandchild));
  p.stop(100ms);
  EXPECT_TRUE(p.try_wait().has_value());
  // Checked once, without retrying: the grandchild must be gone by the time stop returns.
  EXPECT_FALSE(running(grandchild));
}

// hoardwick killed outright (TerminateProcess, as Task Manager does): its
// children's job objects close with it and take the children along.
TEST(SubprocessWinTest, NoChildOutlivesAKilledParent) {
  TempDir dir;
  Subprocess parent({{test_child(), "spawn-tree", (dir / "pid").string()}, {}});
  DWORD grandchild = pid_in(dir / "pid");
  ASSERT_NE(grandchild, 0u);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(parent.pid()));
  ASSERT_NE(h, nullptr);
  TerminateProcess(h, 9);
  // TerminateProcess returns before the process has ended, so its end is waited for, up to five
  // seconds.
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
  // The grandchild may take a moment to end after its parent, so it gets up to 100 rounds of 20
  // ms, two seconds.
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(grandchild));
}

}  // namespace
}  // namespace hw
