#include "platform/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/errors.h"

namespace hw {
namespace {

TEST(SubprocessTest, HandsOverLinesOfBothStreamsAndTheExitStatus) {
  Subprocess p({{"sh", "-c", "echo one; printf 'two\\r\\n' >&2; echo \"$HW_X\"; printf tail; exit 3"},
                {{"HW_X", "from env"}}});
  std::vector<std::pair<OutputStream, std::string>> lines;
  int status = p.run_to_end([&](const OutputLine& l) { lines.emplace_back(l.stream, l.text); });
  EXPECT_EQ(status, 3);
  std::vector<std::pair<OutputStream, std::string>> expected = {
      {OutputStream::kStdout, "one"},
      {OutputStream::kStderr, "two"},
      {OutputStream::kStdout, "from env"},
      {OutputStream::kStdout, "tail"}};
  // Order between the two streams is not fixed; order within each is.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(SubprocessTest, AMissingProgramIsAProcessErrorNamingIt) {
  try {
    Subprocess p({{"no-such-program-hw"}, {}});
    FAIL() << "started";
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-program-hw"), std::string::npos);
  }
}

TEST(SubprocessTest, StopEndsTheWholeGroup) {
  Subprocess p({{"sh", "-c", "sleep 100 & echo $!; wait"}, {}});
  auto line = p.read_line(std::chrono::seconds(5));
  ASSERT_TRUE(line);
  pid_t grandchild = std::stoi(line->text);
  p.stop();
  for (int i = 0; i < 100 && kill(grandchild, 0) == 0; ++i) usleep(20000);
  EXPECT_NE(kill(grandchild, 0), 0);
}

// A process killed with SIGKILL runs no destructor: its watchdog must end
// the child's group.
TEST(SubprocessTest, WatchdogEndsTheGroupWhenTheOwnerIsKilled) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t owner = fork();
  if (owner == 0) {
    close(fds[0]);
    Subprocess* p = new Subprocess({{"sleep", "100"}, {}});
    std::string pid = std::to_string(p->pid()) + "\n";
    (void)!write(fds[1], pid.data(), pid.size());
    pause();
    _exit(0);
  }
  close(fds[1]);
  char buf[32] = {};
  ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
  pid_t child = std::atoi(buf);
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  for (int i = 0; i < 200 && kill(child, 0) == 0; ++i) usleep(20000);
  EXPECT_NE(kill(child, 0), 0) << "sleep " << child << " outlived its owner";
}

}  // namespace
}  // namespace hw
