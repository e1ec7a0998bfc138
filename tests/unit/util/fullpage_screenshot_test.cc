#include "util/fullpage_screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/errors.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/util/fake_page_driver.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page whose every pixel tells where it is.
RgbImage pattern_page(uint32_t width, uint32_t height) {
  RgbImage page(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = page.pixel(x, y);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x / 256 * 16 + y / 256);
    }
  }
  return page;
}

std::set<std::string> tile_dirs() {
  std::set<std::string> dirs;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("hwtiles.", 0) == 0) dirs.insert(e.path());
  }
  return dirs;
}

// Runs with the working directory and TMPDIR in a fresh directory of its
// own, so the tile directories it sees are its own: other test processes
// make and remove theirs under /tmp at the same time.
// Succeeds when `lines` holds the pieces in the order given.
testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& pieces) {
  auto at = lines.begin();
  for (const std::string& piece : pieces) {
    at = std::find(at, lines.end(), piece);
    if (at == lines.end()) return testing::AssertionFailure() << "no \"" << piece << "\" in order";
    ++at;
  }
  return testing::AssertionSuccess();
}

class FullpageScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hwfps.XXXXXX";
    dir_ = mkdtemp(pattern);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    if (const char* t = getenv("TMPDIR")) old_tmpdir_ = t;
    fs::create_directory(dir_ + "/tmp");
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    ASSERT_TRUE(tile_dirs().empty());
  }
  void TearDown() override {
    EXPECT_TRUE(tile_dirs().empty()) << "a tile directory was left behind";
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  std::string out() const { return dir_ + "/page.png"; }

  std::string dir_;
  fs::path old_cwd_;
  std::optional<std::string> old_tmpdir_;
  FakeClock clock_{2025, 3, 7, 9, 0, 0};
  std::vector<std::string> lines_;
  DebugSink sink_ = [this](const std::string& text) { lines_.push_back(text); };
};

TEST(PageTilesTest, CutsThePageIntoViewportsRowByRow) {
  struct Case {
    const char* name;
    long long tw, th, vw, vh;
    std::vector<Tile> tiles;
  } cases[] = {
      {"one viewport", 1200, 1000, 1200, 1000, {{0, 0, 1200, 1000}}},
      {"worked example",
       1200,
       2500,
       1200,
       1000,
       {{0, 0, 1200, 1000}, {0, 1000, 1200, 2000}, {0, 2000, 1200, 2500}}},
      {"wider than the viewport",
       2000,
       1500,
       1200,
       1000,
       {{0, 0, 1200, 1000},
        {1200, 0, 2000, 1000},
        {0, 1000, 1200, 1500},
        {1200, 1000, 2000, 1500}}},
      {"exact multiple",
       100,
       200,
       50,
       100,
       {{0, 0, 50, 100}, {50, 0, 100, 100}, {0, 100, 50, 200}, {50, 100, 100, 200}}},
      {"narrower than the viewport", 800, 600, 1200, 1000, {{0, 0, 800, 600}}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_tiles(c.tw, c.th, c.vw, c.vh), c.tiles) << c.name;
}

TEST_F(FullpageScreenshotTest, WorkedExampleStitchesThreeTilesWithItsDebugLines) {
  RgbImage page = pattern_page(1200, 2500);
  FakePageDriver driver(page, 1200, 1000);
  std::ofstream("part_0.png") << "the user's own file";

  EXPECT_TRUE(fullpage_screenshot(driver, out(), true, sink_, clock_));

  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "Starting chrome full page screenshot workaround ...",
                        "Total: (1200, 2500), Viewport: (1200,1000)",
                        "Appending rectangle (0,0,1200,1000)",
                        "Appending rectangle (0,1000,1200,2000)",
                        "Appending rectangle (0,2000,1200,2500)",
                        "Capturing part_0.png ...",
                        "Adding to stitched image with offset (0, 0)",
                        "Scrolled To (0,1000)",
                        "Capturing part_1.png ...",
                        "Adding to stitched image with offset (0, 1000)",
                        "Scrolled To (0,2000)",
                        "Capturing part_2.png ...",
                        "Adding to stitched image with offset (0, 1500)",
                        "Finishing chrome full page screenshot workaround ...",
                    }));
  const std::string scroll1 =
      "window.scrollTo(0, 1000);var lenOfPage=document.body.scrollHeight;return lenOfPage;";
  const std::string scroll2 =
      "window.scrollTo(0, 2000);var lenOfPage=document.body.scrollHeight;return lenOfPage;";
  const std::string position = "return [window.scrollX, window.scrollY];";
  const std::string height = "return document.body.parentNode.scrollHeight";
  // Fixed elements: the top ones in the first tile only, the bottom ones in
  // the last only; the height is read again before the last row and after.
  EXPECT_EQ(driver.calls, (std::vector<std::string>{
                              pin_fixed_elements_script(),
                              page_width_script(),
                              height,
                              "return window.innerWidth",
                              "return window.innerHeight",
                              "show:[true,false]",
                              "screenshot",
                              position,
                              "show:[false,false]",
                              scroll1,
                              scroll1,
                              "screenshot",
                              position,
                              height,
                              "show:[false,true]",
                              scroll2,
                              scroll2,
                              "screenshot",
                              position,
                              height,
                              restore_fixed_elements_script(),
                          }));
  // One settle pause and the short pause for each tile but the first.
  EXPECT_EQ(clock_.slept, 2 * (3000ms + 200ms));
  EXPECT_EQ(RgbImage::read_png(out()).pixels(), page.pixels());
  std::ifstream user("part_0.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), {}), "the user's own file");
  EXPECT_FALSE(fs::exists("part_1.png"));
}

// The browser stops scrolling at the page's end: the last row and column
// of tiles are captured further up and left than the tiles begin, and
// every capture goes where the viewport really stood. So every pixel is
// the page's own, whatever the sizes.
TEST_F(FullpageScreenshotTest, EveryPixelComesFromItsPlaceOnThePage) {
  struct Case {
    uint32_t width, height;
    long long viewport_width, viewport_height;
  } cases[] = {
      {200, 150, 120, 100},  // a last column and a last row, both cut short
      {500, 90, 120, 100},   // four columns and a part, one row
      {90, 300, 120, 100},   // a body narrower than the viewport
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    RgbImage page = pattern_page(c.width, c.height);
    FakePageDriver driver(page, c.viewport_width, c.viewport_height);
    fullpage_screenshot(driver, out(), false, sink_, clock_);
    RgbImage shot = RgbImage::read_png(out());
    ASSERT_EQ(shot.width(), c.width);
    ASSERT_EQ(shot.height(), c.height);
    EXPECT_TRUE(shot.pixels() == page.pixels());
  }
  EXPECT_TRUE(lines_.empty()) << "debug lines with debugon false";
}

TEST_F(FullpageScreenshotTest, AGrowingPageIsWaitedForInStepsAndKeepsItsFirstSize) {
  RgbImage page = pattern_page(120, 250);
  FakePageDriver driver(page, 120, 100);
  // Tile 1 reads 250, 300, 350, 350; tile 2 reads 350 twice.
  driver.height_answers = {250, 300, 350, 350};
  fullpage_screenshot(driver, out(), true, sink_, clock_);
  EXPECT_EQ(clock_.slept, 3 * 3000ms + 200ms + 3000ms + 200ms);
  RgbImage shot = RgbImage::read_png(out());
  EXPECT_EQ(shot.width(), 120u);
  EXPECT_EQ(shot.height(), 250u);
  EXPECT_EQ(shot.pixels(), page.pixels());
}

// Content loaded on demand at the page's end: the canvas grows and the new
// part is captured, by whole tiles; the old last row, which showed the
// bottom elements, is captured again without them.
TEST_F(FullpageScreenshotTest, APageFoundTallerGetsATallerCanvasAndItsNewTiles) {
  RgbImage page = pattern_page(120, 430);
  FakePageDriver driver(page, 120, 100);
  driver.answers[pin_fixed_elements_script()] = {1, 1, 0};
  // Measured 250 at the start and before the last row; 430 after it.
  driver.measured_heights = {250, 250, 430};
  std::vector<std::string> warnings;
  fullpage_screenshot(driver, out(), true, sink_, clock_,
                      [&](const std::string& text) { warnings.push_back(text); });
  RgbImage shot = RgbImage::read_png(out());
  ASSERT_EQ(shot.height(), 430u);
  EXPECT_EQ(shot.pixels(), page.pixels());
  EXPECT_TRUE(in_order(lines_, {"Capturing part_2.png ...", "Appending rectangle (0,200,120,250)",
                                "Appending rectangle (0,250,120,350)",
                                "Appending rectangle (0,350,120,430)", "Capturing part_5.png ...",
                                "Adding to stitched image with offset (0, 330)"}));
  std::vector<std::string> shows;
  for (const auto& c : driver.calls) {
    if (c.starts_with("show:")) shows.push_back(c);
  }
  // Parts 0 to 5: top, middle, last (then found not to be), middle again,
  // middle, last.
  EXPECT_EQ(shows, (std::vector<std::string>{"show:[true,false]", "show:[false,false]",
                                             "show:[false,true]", "show:[false,false]",
                                             "show:[false,true]"}));
  EXPECT_EQ(driver.calls.back(), restore_fixed_elements_script());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(FullpageScreenshotTest, APageThatKeepsGrowingIsCutAfterFiveEnlargementsWithAWarning) {
  RgbImage page = pattern_page(50, 2000);
  FakePageDriver driver(page, 50, 100);
  for (int h = 100; h <= 2000; h += 100) driver.measured_heights.push_back(h);
  std::vector<std::string> warnings;
  fullpage_screenshot(driver, out(), false, sink_, clock_,
                      [&](const std::string& text) { warnings.push_back(text); });
  // Measured 100 at the start, then 200 ... 600 in five enlargements.
  RgbImage shot = RgbImage::read_png(out());
  EXPECT_EQ(shot.height(), 600u);
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "screenshot"), 6);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Page still growing after 5 enlargements; screenshot cut at 600 px: " +
                          out()}));
}

// A page of more pixels than a screenshot may hold is cut at the height
// that keeps within them, whether it measured so at the start or grew to
// it; the warning comes once, and the canvas is never larger.
TEST_F(FullpageScreenshotTest, APageBeyondThePixelBoundIsCutWithOneWarning) {
  struct Case {
    const char* name;
    std::vector<long long> heights;  // measured, in order; the last repeats
    long long said;                  // the height the warning names
  } cases[] = {{"tall from the start", {2000}, 2000}, {"growing", {100, 300, 700, 2000}, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbImage page = pattern_page(50, 2000);
    FakePageDriver driver(page, 50, 100);
    driver.measured_heights.assign(c.heights.begin(), c.heights.end());
    std::vector<std::string> warnings;
    fullpage_screenshot(
        driver, out(), false, sink_, clock_,
        [&](const std::string& text) { warnings.push_back(text); }, 50 * 250);
    RgbImage shot = RgbImage::read_png(out());
    ASSERT_EQ(shot.height(), 250u);
    const std::vector<uint8_t> top(page.pixels().begin(), page.pixels().begin() + 50 * 250 * 3);
    EXPECT_EQ(shot.pixels(), top);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Page of 50 x " + std::to_string(c.said) +
                  " px is larger than a screenshot can be; screenshot cut at 250 px: " + out()}));
  }
}

TEST_F(FullpageScreenshotTest, APageThatNeverSettlesIsCapturedAfterTenMoreReads) {
  RgbImage page = pattern_page(50, 150);
  FakePageDriver driver(page, 50, 100);
  for (int h = 150; h < 200; ++h) driver.height_answers.push_back(h);
  fullpage_screenshot(driver, out(), true, sink_, clock_);
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(),
                       "window.scrollTo(0, 100);var lenOfPage=document.body.scrollHeight;"
                       "return lenOfPage;"),
            11);
  EXPECT_EQ(clock_.slept, 10 * 3000ms + 200ms);
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "screenshot"), 2);
  EXPECT_EQ(lines_.back(), "Finishing chrome full page screenshot workaround ...");
}

TEST_F(FullpageScreenshotTest, MeasurementsOfZeroOrLessFailBeforeAnyCapture) {
  struct Case {
    const char* script;
    nlohmann::json answer;
  } cases[] = {
      {page_width_script().c_str(), 0}, {"return document.body.parentNode.scrollHeight", -5},
      {"return window.innerWidth", 0},         {"return window.innerHeight", 0},
      {"return window.innerHeight", nullptr},
  };
  for (const auto& c : cases) {
    FakePageDriver driver(pattern_page(10, 10), 10, 10);
    driver.answers[c.script] = c.answer;
    EXPECT_THROW(fullpage_screenshot(driver, out(), false, sink_, clock_), Error) << c.script;
    EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "screenshot"), 0) << c.script;
    EXPECT_FALSE(fs::exists(out())) << c.script;
  }
}

TEST_F(FullpageScreenshotTest, AFailedCaptureLeavesTheEarlierFileAndNoTiles) {
  std::ofstream(out()) << "yesterday's screenshot";
  FakePageDriver driver(pattern_page(50, 250), 50, 100);
  driver.fail_screenshot_at = 1;
  EXPECT_THROW(fullpage_screenshot(driver, out(), true, sink_, clock_), Error);
  std::ifstream earlier(out());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "yesterday's screenshot");
  EXPECT_EQ(lines_.back(), "Capturing part_1.png ...");
}

}  // namespace
}  // namespace hw
