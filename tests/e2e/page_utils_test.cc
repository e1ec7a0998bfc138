// The image-load wait and the full-page screenshot in real headless
// Chromium, on pages served over TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "platform/chrome_browser.h"
#include "platform/chrome_options.h"
#include "platform/driver_manager.h"
#include "platform/png_image.h"
#include "tests/e2e/browser_home.h"
#include "tests/e2e/test_page_server.h"
#include "util/fullpage_screenshot.h"
#include "util/image_wait.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PageUtilsTest : public testing::Test {
 protected:
  PageUtilsTest()
      : browser_(chromedriver_path(), capture_chrome_options().capabilities(), home_.env()) {}

  WebDriverSession& session() { return browser_.session(); }

  TestPageServer server_;
  BrowserHome home_;
  ChromeBrowser browser_;
};

// ---- image-load wait ----

// Style images sit in hidden elements so that the page's own loading never
// fetches them: only the wait does.
std::string wait_page(const std::string& body, bool jquery = true) {
  return std::string("<html><head>") + (jquery ? "<script src='/jquery.js'></script>" : "") +
         "</head><body>" + body + "</body></html>";
}

TEST_F(PageUtilsTest, ImageWaitOnRealPages) {
  server_.add("/slow-dq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/slow-sq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/slow-nq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/fast.png", TestPageServer::png(), "image/png");
  server_.hang("/hang.png");
  const std::string hang = server_.url("/hang.png", "cdn.localhost");

  enum Outcome { kReturns, kTimesOut, kScriptError };
  struct Case {
    const char* name;
    std::string page;
    Outcome outcome;
    double min_seconds;
    const char* fetched;  // a path the wait must have asked for
  } cases[] = {
      {"no images", wait_page("<p>nothing to wait for</p>"), kReturns, 0, nullptr},
      {"img elements still loading are not awaited",
       wait_page("<script>onload = function () { var i = new Image(); i.src = '" + hang +
                 "'; document.body.appendChild(i); };</script>"),
       kReturns, 0, nullptr},
      {"double quotes",
       wait_page("<div style='display:none; background-image: url(\"/slow-dq.png\")'></div>"),
       kReturns, 0.9, "/slow-dq.png"},
      {"single quotes",
       wait_page("<div style=\"display:none; background-image: url('/slow-sq.png')\"></div>"),
       kReturns, 0.9, "/slow-sq.png"},
      {"no quotes", wait_page("<div style='display:none; background: url(/slow-nq.png)'></div>"),
       kReturns, 0.9, "/slow-nq.png"},
      {"only the last of two url( parts",
       wait_page("<div style='display:none; background-image: url(" + hang +
                 "), url(/fast.png)'></div>"),
       kReturns, 0, "/fast.png"},
      {"an image that fails", wait_page("<div style='display:none; background: url(/nope.png)'>"),
       kReturns, 0, "/nope.png"},
      {"an image that never answers",
       wait_page("<div style='display:none; background: url(" + hang + ")'></div>"), kTimesOut, 1.9,
       nullptr},
      {"no jQuery", wait_page("<div style='display:none; background: url(/fast.png)'>", false),
       kScriptError, 0, nullptr},
      {"a quoted address with a later ')'",
       wait_page("<div style='display:none; background: url(\"/fast.png\"); width: calc(5px)'>"),
       kScriptError, 0, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/wait" + std::to_string(n++);
    server_.add(path, c.page);
    session().navigate_to(server_.url(path));
    auto start = std::chrono::steady_clock::now();
    try {
      wait_until_images_loaded(session(), c.outcome == kTimesOut ? 2s : 5s);
      EXPECT_EQ(c.outcome, kReturns);
    } catch (const ScriptTimeout& e) {
      EXPECT_EQ(c.outcome, kTimesOut) << e.what();
    } catch (const WebDriverError& e) {
      EXPECT_EQ(c.outcome, kScriptError) << e.what();
      EXPECT_EQ(e.code(), "javascript error");
    }
    EXPECT_GE(seconds_since(start), c.min_seconds);
    if (c.fetched) {
      auto requests = server_.requests();
      EXPECT_NE(std::find(requests.begin(), requests.end(), c.fetched), requests.end());
    }
  }
  // No address was fetched with its quotes.
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.find_first_of("'\"%"), std::string::npos) << r;
  }
}

// ---- full-page screenshot ----

// A page of 100 x 100 cells, each of its own colour.
uint8_t cell_red(long long x) { return static_cast<uint8_t>(10 + x / 100 * 12); }
uint8_t cell_green(long long y) { return static_cast<uint8_t>(10 + y / 100 * 9); }

std::string cell_page(int width, int height) {
  std::string html = "<html><body style='margin:0; width:" + std::to_string(width) +
                     "px'>"
                     "<div style='display:grid; grid-template-columns: repeat(" +
                     std::to_string(width / 100) + ", 100px); grid-auto-rows: 100px'>";
  for (int y = 0; y < height; y += 100) {
    for (int x = 0; x < width; x += 100) {
      html += "<div style='background: rgb(" + std::to_string(cell_red(x)) + "," +
              std::to_string(cell_green(y)) + ",200)'></div>";
    }
  }
  return html + "</div></body></html>";
}

// Sizes the window so that the viewport is `width` x `height`.
void size_viewport(WebDriverSession& s, int width, int height) {
  // The renderer takes a moment to apply a new window size: adjust until
  // the viewport measures what is wanted.
  int window_height = height;
  for (int i = 0; i < 20; ++i) {
    s.set_window_rect(width, window_height);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto inner = s.execute_script("return [innerWidth, innerHeight];");
    if (inner == nlohmann::json({width, height})) break;
    window_height += height - inner[1].get<int>();
  }
  ASSERT_EQ(s.execute_script("return [innerWidth, innerHeight];"), nlohmann::json({width, height}));
}

std::set<std::string> tile_dirs() {
  std::set<std::string> dirs;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("hwtiles.", 0) == 0) dirs.insert(e.path());
  }
  return dirs;
}

TEST_F(PageUtilsTest, FullPageScreenshotOfTheWorkedExampleMatchesThePage) {
  server_.add("/long", cell_page(1200, 2500));
  session().navigate_to(server_.url("/long"));
  size_viewport(session(), 1200, 1000);
  std::string cwd = fs::current_path();
  fs::current_path(home_.path());
  // Tiles go under TMPDIR: a private one, so runs of other programs on this
  // machine cannot be mistaken for tiles left behind.
  fs::create_directories(home_.path() + "/tmp");
  const char* old_tmp = getenv("TMPDIR");
  struct RestoreTmp {
    std::optional<std::string> old;
    ~RestoreTmp() { old ? setenv("TMPDIR", old->c_str(), 1) : unsetenv("TMPDIR"); }
  } restore_tmp{old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt};
  setenv("TMPDIR", (home_.path() + "/tmp").c_str(), 1);
  auto dirs_before = tile_dirs();
  std::vector<std::string> lines;
  bool saved = fullpage_screenshot(session(), home_.path() + "/shot.png", true,
                                   [&](const std::string& text) { lines.push_back(text); });
  fs::current_path(cwd);
  EXPECT_TRUE(saved);

  EXPECT_EQ(lines, (std::vector<std::string>{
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
  RgbImage shot = RgbImage::read_png(home_.path() + "/shot.png");
  ASSERT_EQ(shot.width(), 1200u);
  ASSERT_EQ(shot.height(), 2500u);
  long long wrong = 0;
  std::string first_wrong;
  for (uint32_t y = 0; y < 2500; ++y) {
    for (uint32_t x = 0; x < 1200; ++x) {
      const uint8_t* p = shot.pixel(x, y);
      if (p[0] != cell_red(x) || p[1] != cell_green(y) || p[2] != 200) {
        if (wrong++ == 0) first_wrong = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first_wrong;
  EXPECT_EQ(tile_dirs(), dirs_before);
  for (const auto& e : fs::directory_iterator(home_.path())) {
    EXPECT_EQ(e.path().filename().string().rfind("part_", 0), std::string::npos) << e.path();
  }
}

TEST_F(PageUtilsTest, FullPageScreenshotOfAPageWiderThanTheViewport) {
  server_.add("/wide", cell_page(2000, 1000));
  session().navigate_to(server_.url("/wide"));
  size_viewport(session(), 1200, 1000);
  std::vector<std::string> lines;
  fullpage_screenshot(session(), home_.path() + "/wide.png", true,
                      [&](const std::string& text) { lines.push_back(text); });
  EXPECT_EQ(lines[1], "Total: (2000, 1000), Viewport: (1200,1000)");
  EXPECT_EQ(lines[3], "Appending rectangle (1200,0,2000,1000)");
  RgbImage shot = RgbImage::read_png(home_.path() + "/wide.png");
  ASSERT_EQ(shot.width(), 2000u);
  ASSERT_EQ(shot.height(), 1000u);
  // The browser could only scroll the second column to 800: its capture
  // goes there, so every column of the page is at its place.
  EXPECT_EQ(lines[lines.size() - 2], "Adding to stitched image with offset (800, 0)");
  for (uint32_t x : {0u, 650u, 799u, 800u, 1199u, 1200u, 1550u, 1999u}) {
    const uint8_t* p = shot.pixel(x, 500);
    EXPECT_EQ(p[0], cell_red(x)) << x;
    EXPECT_EQ(p[1], cell_green(500)) << x;
  }
}

TEST_F(PageUtilsTest, FullPageScreenshotWaitsForAPageThatGrowsWhenScrolled) {
  // On its first scroll the page grows by 700 px after one second: the
  // first read after the scroll and the one 3 s later differ.
  std::string page = cell_page(1200, 1500);
  page.insert(page.rfind("</body>"),
              "<script>addEventListener('scroll', function grow() {"
              " removeEventListener('scroll', grow);"
              " setTimeout(function () { var d = document.createElement('div');"
              " d.style.height = '700px'; document.body.appendChild(d); }, 1000); });</script>");
  server_.add("/grows", page);
  session().navigate_to(server_.url("/grows"));
  size_viewport(session(), 1200, 1000);
  auto start = std::chrono::steady_clock::now();
  fullpage_screenshot(session(), home_.path() + "/grows.png");
  EXPECT_GE(seconds_since(start), 6.2);
  EXPECT_EQ(session().execute_script("return document.body.scrollHeight;"), 2200);
  RgbImage shot = RgbImage::read_png(home_.path() + "/grows.png");
  EXPECT_EQ(shot.width(), 1200u);
  EXPECT_EQ(shot.height(), 1500u);
}

}  // namespace
}  // namespace hw
