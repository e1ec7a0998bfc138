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
  const std::string state = page_state_script();
  // Four agreeing reads of the page's state, then the tiles without a
  // pause: fixed elements, caught again after each scroll, show at the top
  // in the first tile only and at the bottom in the last only. A read a
  // moment after the last tile finds the page unchanged.
  EXPECT_EQ(driver.calls, (std::vector<std::string>{
                              pin_fixed_elements_script(),
                              state,
                              state,
                              state,
                              state,
                              page_width_script(),
                              height,
                              "return window.innerWidth",
                              "return window.innerHeight",
                              "show:[true,false]",
                              "screenshot",
                              position,
                              scroll1,
                              "show:[false,false]",
                              "screenshot",
                              position,
                              scroll2,
                              "show:[false,true]",
                              "screenshot",
                              position,
                              state,
                              restore_fixed_elements_script(),
                          }));
  EXPECT_EQ(clock_.slept, 4 * 100ms);
  EXPECT_EQ(RgbImage::read_png(out()).pixels(), page.pixels());
  std::ifstream user("part_0.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), {}), "the user's own file");
  EXPECT_FALSE(fs::exists("part_1.png"));
}

// A transition that runs (a fade-in) holds the wait however alike the
// reads are: the tiles begin once four reads in a row find nothing
// running.
TEST_F(FullpageScreenshotTest, ARunningTransitionHoldsTheWait) {
  RgbImage page = pattern_page(120, 100);
  FakePageDriver driver(page, 120, 100);
  driver.animating_reads = 6;
  fullpage_screenshot(driver, out(), false, sink_, clock_);
  // Six reads animating and four that agree; the one tile needs no
  // scroll, and so no pause before the read after it.
  EXPECT_EQ(clock_.slept, (6 + 3) * 100ms);
  EXPECT_EQ(RgbImage::read_png(out()).pixels(), page.pixels());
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

// A page whose height has changed after a scroll (content loaded on
// demand) is taken again from the top, once it has settled: every tile of
// the PNG comes from one page.
TEST_F(FullpageScreenshotTest, APageFoundChangedIsTakenAgainFromTheTop) {
  RgbImage page = pattern_page(120, 250);
  FakePageDriver driver(page, 120, 100);
  driver.height_answers = {300, 250};
  std::vector<std::string> warnings;
  fullpage_screenshot(driver, out(), true, sink_, clock_,
                      [&](const std::string& text) { warnings.push_back(text); });
  EXPECT_TRUE(in_order(
      lines_,
      {"Capturing part_1.png ...", "Page changed while captured; taking it again from the top ...",
       "Total: (120, 250), Viewport: (120,100)", "Capturing part_0.png ...",
       "Capturing part_2.png ...", "Finishing chrome full page screenshot workaround ..."}));
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "screenshot"), 5);
  EXPECT_EQ(RgbImage::read_png(out()).pixels(), page.pixels());
  EXPECT_TRUE(warnings.empty());
}

// A page that never reads the same twice: each wait ends at its bound, the
// page is taken three times and kept as the last time took it, with a
// warning.
TEST_F(FullpageScreenshotTest, APageThatKeepsChangingIsKeptAfterThreeAttemptsWithAWarning) {
  RgbImage page = pattern_page(50, 250);
  FakePageDriver driver(page, 50, 100);
  driver.changing_state = true;
  std::vector<std::string> warnings;
  fullpage_screenshot(driver, out(), false, sink_, clock_,
                      [&](const std::string& text) { warnings.push_back(text); });
  EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "screenshot"), 9);
  // A wait of 5 s at most before each attempt, and a read a moment after
  // each attempt's tiles.
  EXPECT_EQ(clock_.slept, 3 * 5000ms + 3 * 100ms);
  EXPECT_EQ(RgbImage::read_png(out()).pixels(), page.pixels());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Page kept changing while its screenshot was taken 3 times; kept as it "
                          "stood: " +
                          out()}));
}

// Measured taller than it turns out to be when scrolled (it shrank): the
// PNG ends where the captures did, with no black rows below.
TEST_F(FullpageScreenshotTest, APageThatShrankEndsWhereTheCapturesDid) {
  RgbImage page = pattern_page(80, 180);
  FakePageDriver driver(page, 80, 100);
  driver.answers["return document.body.parentNode.scrollHeight"] = 250;
  fullpage_screenshot(driver, out(), false, sink_, clock_);
  RgbImage shot = RgbImage::read_png(out());
  ASSERT_EQ(shot.height(), 180u);
  EXPECT_EQ(shot.pixels(), page.pixels());
}

// A page of more pixels than a screenshot may hold is cut at the height
// that keeps within them; the warning comes once, and the canvas is never
// larger.
TEST_F(FullpageScreenshotTest, APageBeyondThePixelBoundIsCutWithOneWarning) {
  RgbImage page = pattern_page(50, 2000);
  FakePageDriver driver(page, 50, 100);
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
                "Page of 50 x 2000 px is larger than a screenshot can be; screenshot cut at 250 "
                "px: " + out()}));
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
