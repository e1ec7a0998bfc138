#include "app/capture.h"

#include <gtest/gtest.h>

#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

// Earlier captures are counted by name alone: any middle part (the empty
// one too), directories alike, nothing where the prefix and the suffix
// would overlap.
TEST(CountNamedTest, CountsEarlierCapturesByName) {
  TempDir dir;
  for (const char* name :
       {"game_webpage_screenshot_20240101.png", "game_webpage_screenshot_.png",
        "game_webpage_screenshot_notes.png", "game_webpage_screenshot_20240101.pdf",
        "game_webpage_screenshot_20240101.png.old", "other_webpage_screenshot_20240101.png",
        "xgame_webpage_screenshot_20240101.png"}) {
    dir.write(name, "x");
  }
  std::filesystem::create_directory(dir / "game_webpage_screenshot_dir.png");
  EXPECT_EQ(count_named(dir.path(), "game_webpage_screenshot_", ".png"), 4u);
  EXPECT_EQ(count_named(dir.path(), "game_webpage_screenshot_", ".pdf"), 1u);
  EXPECT_EQ(count_named(dir.path(), "ab", "bc"), 0u);
  dir.write("abc", "x");
  EXPECT_EQ(count_named(dir.path(), "ab", "bc"), 0u);
  dir.write("abbc", "x");
  EXPECT_EQ(count_named(dir.path(), "ab", "bc"), 1u);
}

// A directory that cannot be listed holds no earlier capture, so the stage
// goes on to write one and reports that failure instead.
TEST(CountNamedTest, UnlistableDirectoryCountsNothing) {
  TempDir dir;
  dir.write("blocked", "a file where the item directory should be");
  EXPECT_EQ(count_named(dir / "blocked", "blocked_webpage_screenshot_", ".pdf"), 0u);
  EXPECT_EQ(count_named(dir / "missing", "missing_webpage_screenshot_", ".pdf"), 0u);
}

}  // namespace
}  // namespace hw
