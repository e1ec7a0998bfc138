// Renames and removals on Windows that another program blocks: it holds the file open
// without sharing its removal (an antivirus scan, a backup tool, an open
// archive). They are tried for about five seconds; a holder that lets go
// meanwhile lets the rename happen, one that stays gives an error that
// names the file and the holder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

HANDLE hold(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

TEST(FilesHeldWinTest, ARenameAnotherProgramBlocksIsTriedThenNamed) {
  TempDir d;
  d.write("f.zip", "earlier");
  HANDLE h = hold(d / "f.zip");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  try {
    rename_no_replace(d / "f.zip", d / "f.zip_1.old");
    ADD_FAILURE() << "renamed";
  } catch (const FileInUseError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("cannot rename " + path_utf8(d / "f.zip")), std::string::npos) << what;
    EXPECT_NE(what.find("another program holds " + path_utf8(d / "f.zip") + " open"),
              std::string::npos)
        << what;
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 10s);
  EXPECT_THROW(rename_over(d / "f.zip", d / "g.zip"), FileInUseError);
  EXPECT_THROW(remove_file(d / "f.zip"), FileInUseError);
  CloseHandle(h);
  EXPECT_EQ(d.read("f.zip"), "earlier");

  // A holder that lets go within the tries: the rename happens.
  h = hold(d / "f.zip");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread release([h] {
    Sleep(2000);
    CloseHandle(h);
  });
  EXPECT_TRUE(rename_no_replace(d / "f.zip", d / "f.zip_1.old"));
  release.join();
  EXPECT_EQ(d.read("f.zip_1.old"), "earlier");
  EXPECT_FALSE(fs::exists(d / "f.zip"));
  remove_file(d / "f.zip_1.old");
  EXPECT_FALSE(fs::exists(d / "f.zip_1.old"));
  remove_file(d / "f.zip_1.old");  // none there: no error
}

}  // namespace
}  // namespace hw
