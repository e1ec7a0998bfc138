#include "platform/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/errors.h"

namespace hw {
namespace {

TEST(SubprocessTest, HandsOverLinesOfBothStreamsAndTheExitStatus) {
  Subprocess p(
      {{"sh", "-c", "echo one; printf 'two\\r\\n' >&2; echo \"$HW_X\"; printf tail; exit 3"},
       {{"HW_X", "from env"}}});
  std::vector<std::pair<OutputStream, std::string>> lines;
  int status = p.run_to_end([&](const OutputLine& l) { lines.emplace_back(l.stream, l.text); });
  EXPECT_EQ(status, 3);
  std::vector<std::pair<OutputStream, std::string>> expected = {{OutputStream::kStdout, "one"},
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

// A descriptor of ours that is not close-on-exec (libcurl's sockets are
// not) must not reach the child.
TEST(SubprocessTest, ADescriptorOfOursDoesNotReachTheChild) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const std::string fds = std::to_string(sockets[0]) + " " + std::to_string(sockets[1]);
  Subprocess p(
      {{"sh", "-c", "for fd in " + fds + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; :"}, {}});
  std::string open_in_child;
  p.run_to_end([&](const OutputLine& l) { open_in_child += l.text + " "; });
  close(sockets[0]);
  close(sockets[1]);
  EXPECT_EQ(open_in_child, "");
}

// Forks a process that makes a process group of its own and waits; tries
// to make it get `wanted` as its pid (root may set the pid the kernel hands
// out next). Returns its pid once its group exists.
pid_t start_decoy(pid_t wanted) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::ofstream("/proc/sys/kernel/ns_last_pid") << wanted - 1 << std::flush;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  close(ready[1]);
  return pid;
}

// Once an ended child has been reaped, its pid, and with it its process
// group id, may be handed to another process. Stopping the child must then
// signal no one else. The decoy tries to take that pid while the child has
// ended but is not yet stopped; whether it gets it or not, it must survive.
TEST(SubprocessTest, StopNeverSignalsAGroupThatMayNoLongerBeOurs) {
  if (geteuid() != 0 || access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) {
    GTEST_SKIP() << "only root can choose the next pid";
  }
  Subprocess p({{"true"}, {}});
  while (!p.try_wait()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t child = p.pid();
  std::vector<pid_t> decoys;
  // Other processes of the machine may take the pid first: a few tries.
  for (int i = 0; i < 20 && (decoys.empty() || decoys.back() != child); ++i) {
    decoys.push_back(start_decoy(child));
  }
  p.stop();  // returns once the watchdog is gone too
  for (pid_t decoy : decoys) {
    int status = 0;
    EXPECT_EQ(waitpid(decoy, &status, WNOHANG), 0)
        << "decoy " << decoy << (decoy == child ? " (the child's pid)" : "") << " was killed";
    kill(decoy, SIGKILL);
    waitpid(decoy, &status, 0);
  }
  // While the child was ours to stop, its pid stayed taken.
  EXPECT_NE(decoys.back(), child);
}

}  // namespace
}  // namespace hw
