// Previews of screenshots for the library page: the top of a long capture
// made small, and the writer's pass over screenshots of earlier runs.
#include "app/previews.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/library_record.h"
#include "formats/png_image.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A capture 1200 px wide and 20,000 high: grey at the top, black below.
void long_capture(const fs::path& path) {
  RgbImage image(1200, 20000);
  for (uint32_t y = 0; y < 1000; ++y) {
    for (uint32_t x = 0; x < 1200; ++x) std::fill_n(image.pixel(x, y), 3, uint8_t{200});
  }
  image.write_png(path.string());
}

TEST(Previews, TheTopOfTheCaptureAtPreviewWidth) {
  TempDir dir;
  const fs::path shot = dir / "star_webpage_screenshot_20261216.png";
  long_capture(shot);
  make_preview(shot);
  const fs::path preview = dir / "hoardwick-preview_star_webpage_screenshot_20261216.png";
  const RgbImage small = RgbImage::read_png(preview.string());
  EXPECT_EQ(small.width(), kPreviewWidth);
  EXPECT_EQ(small.height(), kPreviewHeight);
  EXPECT_EQ(small.pixel(0, kPreviewHeight - 1)[0], 200);  // 900 rows of 20,000: the top only
  EXPECT_LT(fs::file_size(preview), 20u * 1024);
}

struct EarlierScreenshots : ::testing::Test {
  TempDir dir;
  fs::path dl = dir / "dl";
  std::ostringstream out, err;
  FakeClock clock{2026, 12, 16, 3, 12, 7};
  Log log{out, err, clock};
  RunRecord record{log, clock};
  std::vector<Item> gamelist = {{"Star", "https://store.example/star/download/pkStarKey", "Star"},
                                {"Odd", "https://store.example/odd/download/pkOddKey", "Odd"}};
  void SetUp() override {
    fs::create_directories(dl / "star");
    fs::create_directories(dl / "odd");
    long_capture(dl / "star" / "star_webpage_screenshot_20261216.png");
    dir.write("dl/odd/odd_webpage_screenshot_20261216.png", "not a png");
  }
  std::string page() { return dir.read("dl/hoardwick-library.html"); }
};

// Without budget (a run that ended early) nothing is made and the page
// shows the screenshot; with it, each preview is made once and shown, and
// a screenshot that cannot be read keeps its place on the page.
TEST_F(EarlierScreenshots, MadeOnceWithinTheBudgetAndListedAsNoFile) {
  const int64_t now = std::chrono::system_clock::to_time_t(clock.now());
  const fs::path preview = dl / "star" / "hoardwick-preview_star_webpage_screenshot_20261216.png";
  write_library(dl.string(), gamelist, record, log, now, 0, 0s);
  EXPECT_FALSE(fs::exists(preview));
  EXPECT_NE(page().find("<img src=\"star/star_webpage_screenshot_20261216.png\""),
            std::string::npos);

  write_library(dl.string(), gamelist, record, log, now, 0, 30s);
  ASSERT_TRUE(fs::exists(preview));
  const auto made = fs::last_write_time(preview);
  EXPECT_NE(page().find("<img src=\"star/hoardwick-preview_star_webpage_screenshot_20261216.png\""),
            std::string::npos);
  EXPECT_NE(page().find("<img src=\"odd/odd_webpage_screenshot_20261216.png\""), std::string::npos);
  EXPECT_EQ(err.str(), "");

  write_library(dl.string(), gamelist, record, log, now, 0, 30s);
  EXPECT_EQ(fs::last_write_time(preview), made);
  // The preview is no file of the library, nor of its checksums.
  const std::string data = dir.read("dl/hoardwick-library.json");
  EXPECT_EQ(data.find("\"name\": \"hoardwick-preview_"), std::string::npos) << data;
  EXPECT_EQ(dir.read("dl/star/SHA256SUMS").find("hoardwick-preview_"), std::string::npos);
}

}  // namespace
}  // namespace hw
