#include "platform/scratch_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// A pid that no process has any more.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Directories that a killed run left are removed; those of a live owner,
// a young one whose owner is not written yet, and anything not made from
// the pattern stay.
TEST(ScratchDirTest, AbandonedDirectoriesAreRemovedAndOthersStay) {
  TempDir base;
  const std::string pattern = (base / "hwtest.XXXXXX").string();
  ScratchDir live(pattern);
  auto make = [&](const std::string& name, const std::string& owner) {
    fs::create_directory(base / name);
    if (!owner.empty()) std::ofstream(base / name / "owner") << owner;
    std::ofstream(base / name / "part_0.png") << "tile";
  };
  make("hwtest.killed", std::to_string(ended_pid()) + " 12345\n");
  // The live pid, but a different start: the pid was reused.
  make("hwtest.reused", std::to_string(getpid()) + " 1\n");
  make("hwtest.young1", "");
  make("hwtest.stale1", "");
  fs::last_write_time(base / "hwtest.stale1",
                      fs::file_time_type::clock::now() - std::chrono::minutes(11));
  make("hwtest.longer1", std::to_string(ended_pid()) + " 1\n");
  make("other.killed", std::to_string(ended_pid()) + " 1\n");
  // No start, as a build without /proc writes: such an owner is known to
  // run by its lock on the owner file.
  make("hwtest.lockd1", std::to_string(getpid()) + "\n");
  make("hwtest.unlck1", std::to_string(getpid()) + "\n");
  int lock = open((base / "hwtest.lockd1" / "owner").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::ofstream(base / "hwtest.a_file") << "not a directory";

  remove_abandoned_scratch_dirs(pattern);
  close(lock);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(base.path())) {
    left.push_back(e.path().filename().string());
  }
  std::vector<std::string> kept = {"hwtest.a_file",  fs::path(live.path()).filename(),
                                   "hwtest.longer1", "hwtest.young1",
                                   "hwtest.lockd1",  "other.killed"};
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(fs::exists(fs::path(live.path()) / "owner"));
}

// The owner as a real other process, which is how a run meets a killed
// run's directories: kept while that process runs, removed once it is
// killed.
TEST(ScratchDirTest, AnotherProcesssDirectoryStaysUntilItIsKilled) {
  TempDir base;
  const std::string pattern = (base / "hwtest.XXXXXX").string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t owner = fork();
  if (owner == 0) {
    close(fds[0]);
    ScratchDir* dir = new ScratchDir(pattern);
    std::string line = dir->path() + "\n";
    (void)!write(fds[1], line.data(), line.size());
    pause();
    _exit(0);
  }
  close(fds[1]);
  std::string path;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') path += c;
  close(fds[0]);
  ASSERT_FALSE(path.empty());

  remove_abandoned_scratch_dirs(pattern);
  EXPECT_TRUE(fs::exists(path)) << "removed while its owner runs";
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);
  remove_abandoned_scratch_dirs(pattern);
  EXPECT_FALSE(fs::exists(path)) << "kept after its owner was killed";
}

}  // namespace
}  // namespace hw
