// The run lock on Windows: a second holder is refused with the first one's
// process id, in this process or another, and the lock goes with the
// process that held it, however it ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/subprocess.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/test_child_win.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

// What a second RunLock of `dir` throws; "" when it takes the lock.
std::string refusal(const std::filesystem::path& dir) {
  try {
    RunLock second(dir);
    return "";
  } catch (const FileError& e) {
    return e.what();
  }
}

std::string in_use(const std::filesystem::path& dir, unsigned long pid) {
  return "the download directory " + path_utf8(dir) +
         " is in use by another run of hoardwick (process id " + std::to_string(pid) +
         "); wait until it has ended";
}

TEST(RunLockWinTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir t;
  const std::filesystem::path dir = t.path() / utf8_path("caf\xC3\xA9");
  std::filesystem::create_directory(dir);
  {
    RunLock first(dir);
    EXPECT_EQ(refusal(dir), in_use(dir, GetCurrentProcessId()));
  }
  EXPECT_EQ(refusal(dir), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / kRunLockFile));
}

TEST(RunLockWinTest, AnotherProcessHoldsItUntilItIsKilled) {
  TempDir t;
  Subprocess holder({{test_child(), "lock", path_utf8(t.path())}, {}});
  auto line = holder.read_line(10s);
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->text, "locked");
  EXPECT_EQ(refusal(t.path()), in_use(t.path(), static_cast<unsigned long>(holder.pid())));
  holder.stop(0ms);  // ended from outside, its lock never let go of
  EXPECT_EQ(refusal(t.path()), "");
}

TEST(RunLockWinTest, ALockFileThatIsNoFileIsRefused) {
  TempDir t;
  std::filesystem::create_directory(t.path() / kRunLockFile);
  const std::string why = refusal(t.path());
  EXPECT_NE(why.find("hoardwick.lock"), std::string::npos) << why;
}

}  // namespace
}  // namespace hw
