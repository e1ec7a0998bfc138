// The image-load wait and the full-page screenshot in real headless
// Chromium, on pages served over TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "formats/png_image.h"
#include "tests/e2e/browser_home.h"
#include "tests/e2e/test_page_server.h"
#include "util/fullpage_screenshot.h"
#include "util/image_wait.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// interval.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PageUtilsTest : public testing::Test {
 protected:
  PageUtilsTest()
      : browser_(chromedriver_path(), capture_chrome_options().capabilities(), home_.env()) {}

  WebDriverSession& session() { return browser_.session(); }

  // Members are built in this order and destroyed in reverse. browser_ is built from home_.env(),
  // so home_ must be declared before it, and the browser is gone before the home directory and the
  // server it was using.
  TestPageServer server_;
  BrowserHome home_;
  ChromeBrowser browser_;
};

// ---- image-load wait ----

// Style images sit in hidden elements so that the page's own loading never
// fetches them: only the wait does.
std::string wait_page(const std::string& body, bool jquery = true) {
  // The script tag stands in the head without async or defer, so jQuery is ready before the body
  // is parsed. Passing false leaves it out, which the wait answers with a script error.
  return std::string("<html><head>") + (jquery ? "<script src='/jquery.js'></script>" : "") +
         "</head><body>" + body + "</body></html>";
}

// Runs the wait on one page per case and checks how it ends, how long it took at least and, where
// a path is given, that the server was asked for it.
TEST_F(PageUtilsTest, ImageWaitOnRealPages) {
  // The three quoting styles each get an address of their own. The request log is kept across
  // cases, so with a shared address the first case would satisfy the check of the other two.
  server_.add("/slow-dq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/slow-sq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/slow-nq.png", TestPageServer::png(), "image/png", 1000ms);
  server_.add("/fast.png", TestPageServer::png(), "image/png");
  server_.hang("/hang.png");
  // The server looks resources up by path alone, so this address on another host name still
  // reaches the hanging entry.
  const std::string hang = server_.url("/hang.png", "cdn.localhost");

  enum Outcome { kReturns, kTimesOut, kScriptError };
  // The case with a pending img element creates it in the onload handler. Written into the markup,
  // an image that never answers would hold back the load event itself, and the wait would not be
  // what is being tested.
  struct Case {
    const char* name;
    std::string page;
    Outcome outcome;
    // Lies a tenth of a second below the expected duration: 0.9 for an image delayed by 1000 ms,
    // 1.9 for a wait limited to 2 s. A wait that returns without waiting for the image falls below
    // it.
    double min_seconds;
    const char* fetched;  // a path the wait must have asked for
  } cases[] = {
      {"no images", wait_page("<p>nothing to wait for</p>"), kReturns, 0, nullptr},
      {"img elements still loading are awaited",
       wait_page("<script>onload = function () { var i = new Image(); i.src = '" + hang +
                 "'; document.body.appendChild(i); };</script>"),
       kTimesOut, 1.9, nullptr},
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
    // Gives every case a fresh address, from /wait0 to /wait9, so a case cannot be shown the page
    // of an earlier one.
    std::string path = "/wait" + std::to_string(n++);
    server_.add(path, c.page);
    session().navigate_to(server_.url(path));
    // Started after the navigation, so the page's own loading time cannot help a case reach its
    // minimum.
    auto start = std::chrono::steady_clock::now();
    try {
      // Cases meant to time out get the shorter limit to keep the run quick. The others get 5 s,
      // well above the 1000 ms of the slowest image they load.
      wait_until_images_loaded(session(), c.outcome == kTimesOut ? 2s : 5s);
      // Reached only when the wait did not throw, so a case that expects a timeout or a script
      // error fails here.
      EXPECT_EQ(c.outcome, kReturns);
    } catch (const ScriptTimeout& e) {
      EXPECT_EQ(c.outcome, kTimesOut) << e.what();
    } catch (const WebDriverError& e) {
      // Timeouts have been taken by the handler above. The code is compared too, so that some
      // other WebDriver failure does not pass for the expected script error.
      EXPECT_EQ(c.outcome, kScriptError) << e.what();
      EXPECT_EQ(e.code(), "javascript error");
    }
    // Checked after an exception as well: a timeout case must have used up nearly all of its 2 s
    // instead of failing early.
    EXPECT_GE(seconds_since(start), c.min_seconds);
    if (c.fetched) {
      // The server logs a path before looking it up, so /nope.png is found here although it was
      // answered with 404.
      auto requests = server_.requests();
      EXPECT_NE(std::find(requests.begin(), requests.end(), c.fetched), requests.end());
    }
  }
  // No address was fetched with its quotes.
  for (const auto& r : server_.requests()) {
    // The percent sign is in the set because a browser may send a quote encoded, such as %22 for a
    // double quote.
    EXPECT_EQ(r.find_first_of("'\"%"), std::string::npos) << r;
  }
}

// ---- full-page screenshot ----

// A page of 100 x 100 cells, each of its own colour.
uint8_t cell_red(long long x) { return static_cast<uint8_t>(10 + x / 100 * 12); }
// The integer division comes first, so all 100 rows of a cell share one value: y = 1450 gives 10 +
// 14 * 9 = 136. Values stay distinct and fit a byte up to a height of 2800, where the last cell
// has 10 + 27 * 9 = 253. For cell_red the same holds up to a width of 2100.
uint8_t cell_green(long long y) { return static_cast<uint8_t>(10 + y / 100 * 9); }

// Both sizes must be multiples of 100. A width of 1250 would declare 12 columns but emit 13 cells
// per row, and every later cell would slip out of place.
std::string cell_page(int width, int height) {
  std::string html = "<html><body style='margin:0; width:" + std::to_string(width) +
                     "px'>"
                     "<div style='display:grid; grid-template-columns: repeat(" +
                     std::to_string(width / 100) + ", 100px); grid-auto-rows: 100px'>";
  // The grid fills row by row in document order, so y has to be the outer loop for a cell's colour
  // to match its position.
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
  // Tries up to 20 times, about two seconds of pauses in total, so a size that is never reached
  // ends in the assertion below and not in an endless loop.
  for (int i = 0; i < 20; ++i) {
    s.set_window_rect(width, window_height);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto inner = s.execute_script("return [innerWidth, innerHeight];");
    if (inner == nlohmann::json({width, height})) break;
    // Adds the missing height to the window. If a window of 1000 leaves an inner height of 880,
    // the next try uses 1120. A reading taken too early may overshoot, which the next round
    // corrects, since the difference can be negative.
    window_height += height - inner[1].get<int>();
  }
  // A failed ASSERT returns from this helper only. The test is marked as failed, but its caller
  // carries on with the viewport as it is.
  ASSERT_EQ(s.execute_script("return [innerWidth, innerHeight];"), nlohmann::json({width, height}));
}

// Lists the tile directories that exist now. temp_directory_path() follows TMPDIR, so two results
// are comparable only while that variable stays the same. rfind with position 0 tests for a
// prefix.
std::set<std::string> tile_dirs() {
  std::set<std::string> dirs;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("hwtiles.", 0) == 0) dirs.insert(e.path());
  }
  return dirs;
}

// Captures 2500 px of page through a 1000 px viewport, which takes three tiles, and compares the
// log and every pixel with what the page was built from.
TEST_F(PageUtilsTest, FullPageScreenshotOfTheWorkedExampleMatchesThePage) {
  server_.add("/long", cell_page(1200, 2500));
  session().navigate_to(server_.url("/long"));
  size_viewport(session(), 1200, 1000);
  std::string cwd = fs::current_path();
  // Files written under relative names now land in home_, where the loop at the end of the test
  // looks for leftover parts.
  fs::current_path(home_.path());
  // Tiles go under TMPDIR: a private one, so runs of other programs on this
  // machine cannot be mistaken for tiles left behind.
  fs::create_directories(home_.path() + "/tmp");
  // The value is copied into a string before setenv() runs, because the pointer from getenv() may
  // no longer be valid afterwards.
  const char* old_tmp = getenv("TMPDIR");
  // Puts TMPDIR back when the test function is left, also when an ASSERT returns early. An unset
  // variable is unset again, which differs from setting it to an empty string.
  struct RestoreTmp {
    std::optional<std::string> old;
    ~RestoreTmp() { old ? setenv("TMPDIR", old->c_str(), 1) : unsetenv("TMPDIR"); }
  } restore_tmp{old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt};
  setenv("TMPDIR", (home_.path() + "/tmp").c_str(), 1);
  // Taken after TMPDIR has changed, so that it lists the same directory as the comparison at the
  // end.
  auto dirs_before = tile_dirs();
  std::vector<std::string> lines;
  bool saved = fullpage_screenshot(session(), home_.path() + "/shot.png", true,
                                   [&](const std::string& text) { lines.push_back(text); });
  // Goes back before the first assertion, since a failing ASSERT would otherwise leave later tests
  // in this directory.
  fs::current_path(cwd);
  EXPECT_TRUE(saved);

  // The third rectangle starts at 2000, but its capture is placed at 1500: a 2500 px page in a
  // 1000 px viewport scrolls no further than 2500 - 1000.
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
  // Counts the mismatches and keeps the first, so a broken picture gives one message and not up to
  // 3,000,000. A last tile placed at 2000 instead of 1500 would show up here, with green 145 where
  // 190 belongs.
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
  // The capture must have removed its own tile directory.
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
  // Index 0 is the starting message, 1 the sizes, 2 and 3 the two rectangles, one for each column
  // of tiles.
  EXPECT_EQ(lines[1], "Total: (2000, 1000), Viewport: (1200,1000)");
  EXPECT_EQ(lines[3], "Appending rectangle (1200,0,2000,1000)");
  RgbImage shot = RgbImage::read_png(home_.path() + "/wide.png");
  ASSERT_EQ(shot.width(), 2000u);
  ASSERT_EQ(shot.height(), 1000u);
  // The browser could only scroll the second column to 800: its capture
  // goes there, so every column of the page is at its place.
  EXPECT_EQ(lines[lines.size() - 2], "Adding to stitched image with offset (800, 0)");
  // The samples sit on both sides of two seams: 800, where the second capture begins, and 1200,
  // where the first ends. Red steps from 94 to 106 at the first and from 142 to 154 at the second,
  // so a shifted column is noticed.
  for (uint32_t x : {0u, 650u, 799u, 800u, 1199u, 1200u, 1550u, 1999u}) {
    const uint8_t* p = shot.pixel(x, 500);
    EXPECT_EQ(p[0], cell_red(x)) << x;
    EXPECT_EQ(p[1], cell_green(500)) << x;
  }
}

TEST_F(PageUtilsTest, FullPageScreenshotTakesAPageThatGrewWhenScrolledAgainFromTheTop) {
  // On its first scroll the page grows by 700 px a moment later, after its
  // tiles were taken: it is taken again, whole.
  std::string page = cell_page(1200, 1500);
  page.insert(page.rfind("</body>"),
              "<script>addEventListener('scroll', function grow() {"
              " removeEventListener('scroll', grow);"
              " setTimeout(function () { var d = document.createElement('div');"
              " d.style.height = '700px'; d.style.background = '#00ff00';"
              " document.body.appendChild(d); }, 100); });</script>");
  server_.add("/grows", page);
  session().navigate_to(server_.url("/grows"));
  size_viewport(session(), 1200, 1000);
  std::vector<std::string> lines;
  fullpage_screenshot(session(), home_.path() + "/grows.png", true,
                      [&](const std::string& text) { lines.push_back(text); });
  EXPECT_EQ(session().execute_script("return document.body.scrollHeight;"), 2200);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Page changed while captured; taking it again from the top ..."),
            lines.end());
  RgbImage shot = RgbImage::read_png(home_.path() + "/grows.png");
  EXPECT_EQ(shot.width(), 1200u);
  ASSERT_EQ(shot.height(), 2200u);
  const uint8_t* p = shot.pixel(600, 1450);
  EXPECT_EQ(p[0], cell_red(600));
  EXPECT_EQ(p[1], cell_green(1450));
  p = shot.pixel(600, 2199);
  EXPECT_EQ(p[1], 255);
}

// ---- the page as a reader sees it ----

// Pauses cost nothing: these pages do not change while they are captured.
class NoPauseClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  // Drops only the pauses made through this clock. The ones in size_viewport() sleep on the thread
  // directly and remain.
  void sleep(std::chrono::milliseconds) override {}
};

// One flat colour per image lets a single sampled pixel tell which image was drawn.
std::string solid_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage image(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  return image.encode_png();
}

// Waits for the page as the capture does, then takes its screenshot with a
// viewport of `width` x `height`.
// Loads and captures the page; `pausing`: with the program's pauses, not
// without.
RgbImage capture_page(WebDriverSession& s, const std::string& url, const std::string& file,
                      int width, int height, bool pausing = false) {
  s.navigate_to(url);
  wait_until_images_loaded(s, 30s);
  size_viewport(s, width, height);
  NoPauseClock no_pauses;
  fullpage_screenshot(s, file, false, {}, pausing ? system_clock() : no_pauses);
  return RgbImage::read_png(file);
}

// Allows 3 steps per channel. The bytes are widened to int before the subtraction, so a difference
// may be negative. The lazy images differ by 20 in red, far more than the tolerance, so neighbours
// are not confused.
bool same_rgb(const uint8_t* p, int r, int g, int b) {
  return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
}

TEST_F(PageUtilsTest, LazyImagesBehindLatencyAreLoadedBeforeTheScreenshot) {
  // Twelve lazy images of 400 x 300 below a 1500 px spacer, each 250 ms
  // away; the page is as tall as they make it (no sizes in the markup).
  std::string body = "<div style='height: 1500px'></div>";
  // The red value runs from 0 to 220 and marks the image's number.
  for (int i = 0; i < 12; ++i) {
    std::string path = "/lazy" + std::to_string(i) + ".png";
    server_.add(path, solid_png(400, 300, static_cast<uint8_t>(20 * i), 200, 100), "image/png",
                250ms);
    body += "<img loading='lazy' src='" + path + "' style='display: block; margin-bottom: 100px'>";
  }
  server_.add("/lazy", "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 1000px'>" + body + "</body></html>");
  RgbImage shot = capture_page(session(), server_.url("/lazy"), home_.path() + "/lazy.png", 1000,
                               3000);
  // Each image takes 300 px plus a 100 px margin, so the page ends at 6300. An image that had not
  // loaded would lack its height and make the page shorter. The check also guards the pixel reads
  // below, the last of which is at row 6050.
  ASSERT_EQ(shot.height(), 1500u + 12 * 400);
  for (uint32_t i = 0; i < 12; ++i) {
    // Samples the middle of each image, 200 px across and 150 px down.
    const uint8_t* p = shot.pixel(200, 1500 + i * 400 + 150);
    EXPECT_TRUE(same_rgb(p, 20 * static_cast<int>(i), 200, 100))
        << "image " << i << ": " << int{p[0]} << "," << int{p[1]} << "," << int{p[2]};
  }
}

TEST_F(PageUtilsTest, ATableWiderThanTheBodyIsCapturedToItsLastColumn) {
  // A 3000 px table in a 1200 px body; its last column is magenta.
  server_.add("/table",
              "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 1200px'>"
              "<table style='width: 3000px; border-spacing: 0'><tr style='height: 400px'>"
              "<td style='background: #00ff00'></td><td style='width: 500px; background: "
              "#ff00ff'></td></tr></table></body></html>");
  // A reader's window, narrower than the table: two columns of tiles.
  RgbImage shot =
      capture_page(session(), server_.url("/table"), home_.path() + "/table.png", 1920, 1080);
  ASSERT_EQ(shot.width(), 3000u);
  EXPECT_TRUE(same_rgb(shot.pixel(100, 200), 0, 255, 0));
  EXPECT_TRUE(same_rgb(shot.pixel(2999, 200), 255, 0, 255));
}

// One page with what a tile-by-tile capture gets wrong, in a reader's
// window: a header above the first snap point of a document with scroll
// snapping, a carousel whose slides are clipped, a wide code block that
// scrolls on its own, a 100vh hero, a full-window modal with its backdrop,
// and a button fixed only once the page is scrolled. The PNG is the
// window's width, the hero a window high, the modal and the button appear
// once, and nothing is left black.
TEST_F(PageUtilsTest, APageIsCapturedAsAReaderSeesIt) {
  std::string body =
      "<div style='height: 64px; background: #808080'></div>"
      "<div style='height: 100vh; background: #ff0000; scroll-snap-align: start'></div>"
      "<div style='overflow: hidden; width: 1900px; height: 300px; background: #00ffff'>"
      "<div style='width: 7600px; height: 300px; display: flex'>"
      "<div style='width: 1900px; background: #00ffff'></div>"
      "<div style='width: 5700px; background: #000000'></div></div></div>"
      "<pre style='overflow-x: auto; width: 1000px; height: 200px; margin: 0; color: #0000ff; "
      "background: "
      "#00ff00'>" +
      std::string(600, 'x') + "</pre>";
  for (int i = 0; i < 8; ++i) {
    body += "<div style='height: 700px; scroll-snap-align: start; background: rgb(0," +
            std::to_string(60 + i * 20) + ",200)'></div>";
  }
  body +=
      "<div id='backdrop' style='position: fixed; inset: 0; background: rgba(255,0,255,0.5)'>"
      "<div style='margin: 200px auto; width: 400px; height: 200px; background: #ffff00'></div>"
      "</div>"
      "<div id='top' style='display: none; position: fixed; right: 20px; bottom: 20px; "
      "width: 60px; height: 60px; background: #ff8000'></div>"
      "<script>addEventListener('scroll', function () {"
      " document.getElementById('top').style.display = scrollY > 500 ? 'block' : 'none'; });"
      "</script>";
  server_.add("/reader",
              "<html style='scroll-snap-type: y mandatory; scroll-behavior: smooth'>"
              "<head><script src='/jquery.js'></script></head>"
              "<body style='margin: 0; background: #ffffff'>" +
                  body + "</body></html>");
  RgbImage shot =
      capture_page(session(), server_.url("/reader"), home_.path() + "/reader.png", 1920, 1080);
  ASSERT_EQ(shot.width(), 1920u);
  ASSERT_EQ(shot.height(), 64u + 1080 + 300 + 200 + 8 * 700);
  size_t black = 0, yellow = 0, orange = 0, hero = 0;
  for (uint32_t y = 0; y < shot.height(); ++y) {
    for (uint32_t x = 0; x < shot.width(); ++x) {
      const uint8_t* p = shot.pixel(x, y);
      black += p[0] < 8 && p[1] < 8 && p[2] < 8;
    }
    yellow += same_rgb(shot.pixel(960, y), 255, 255, 0);
    orange += same_rgb(shot.pixel(1870, y), 255, 128, 0);
    // The hero, dimmed by the backdrop in the first tile.
    hero += shot.pixel(1500, y)[1] < 8 && shot.pixel(1500, y)[0] > 200;
  }
  EXPECT_EQ(black, 0u);
  EXPECT_EQ(yellow, 200u) << "the modal appears once";
  EXPECT_LE(orange, 60u) << "the button appears once at most";
  EXPECT_EQ(hero, 1080u);
}

// A fade-in and a box that slides in, both started by the load event and
// running longer than the reads take to agree: the screenshot waits for
// them and shows the page as they leave it. A spinner that turns for ever
// holds nothing up.
TEST_F(PageUtilsTest, TransitionsRunningAfterTheLoadEndBeforeTheScreenshot) {
  server_.add("/fade",
              "<html><head><script src='/jquery.js'></script>"
              "<style>@keyframes turn { to { transform: rotate(360deg) } }"
              " @keyframes slide { from { transform: translateX(-800px) } }</style></head>"
              "<body style='margin: 0; width: 800px; background: #ffffff'>"
              "<div id='hero' style='height: 300px; background: #0000ff; opacity: 0;"
              " transition: opacity 2s'></div>"
              "<div style='height: 300px; background: #00ff00; animation: slide 2.2s'></div>"
              "<div style='width: 20px; height: 20px; background: #ff0000;"
              " animation: turn 1s linear infinite'></div>"
              "<div style='height: 1500px'></div>"
              "<script>addEventListener('load', function () {"
              " document.getElementById('hero').style.opacity = 1; });</script></body></html>");
  RgbImage shot =
      capture_page(session(), server_.url("/fade"), home_.path() + "/fade.png", 800, 1000, true);
  ASSERT_EQ(shot.height(), 2120u);
  EXPECT_TRUE(same_rgb(shot.pixel(400, 150), 0, 0, 255)) << "the fade-in is over";
  EXPECT_TRUE(same_rgb(shot.pixel(10, 450), 0, 255, 0)) << "the box has slid in";
  EXPECT_TRUE(same_rgb(shot.pixel(790, 450), 0, 255, 0)) << "the box has slid in";
}

TEST_F(PageUtilsTest, StickyHeaderAndFixedBottomBarAppearOnceEach) {
  // A 3500 px page of four tiles: a red sticky header of 60 px, a blue
  // fixed bar of 60 px at the viewport's bottom, green content between.
  server_.add("/sticky",
              "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 800px'>"
              "<div id='head' style='position: sticky; top: 0; height: 60px; background: "
              "#ff0000'></div>"
              "<div style='height: 3440px; background: #00ff00'></div>"
              "<div id='bar' style='position: fixed; bottom: 0; left: 0; width: 800px; height: "
              "60px; background: #0000ff'></div></body></html>");
  RgbImage shot =
      capture_page(session(), server_.url("/sticky"), home_.path() + "/sticky.png", 800, 1000);
  // The header and the content make 60 + 3440. The fixed bar is out of the flow and adds no
  // height.
  ASSERT_EQ(shot.height(), 3500u);
  std::vector<uint32_t> red, blue;
  // Walks down one pixel column in the middle of the page and notes the rows in which each bar
  // shows.
  for (uint32_t y = 0; y < shot.height(); ++y) {
    const uint8_t* p = shot.pixel(400, y);
    if (same_rgb(p, 255, 0, 0)) red.push_back(y);
    if (same_rgb(p, 0, 0, 255)) blue.push_back(y);
  }
  // A header repeated in a second tile would add rows beyond these 60. Stopping on a wrong count
  // also keeps front() from being called on an empty vector.
  ASSERT_EQ(red.size(), 60u);
  EXPECT_EQ(red.front(), 0u);
  ASSERT_EQ(blue.size(), 60u);
  // The bar belongs at the end of the whole page, 3500 - 60, and not at the bottom of the first
  // viewport.
  EXPECT_EQ(blue.front(), 3440u);
  // The page's own look is back afterwards.
  EXPECT_EQ(session().execute_script(
                "return [getComputedStyle(document.getElementById('head')).position,"
                " getComputedStyle(document.getElementById('bar')).opacity];"),
            nlohmann::json({"sticky", "1"}));
}

TEST_F(PageUtilsTest, AWebFontThatLoadsAfterTheLoadEventIsInTheScreenshot) {
  const std::string font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
  std::ifstream in(font_file, std::ios::binary);
  // A machine without this font reports the test as skipped, not failed.
  if (!in) GTEST_SKIP() << "no " << font_file;
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  server_.add("/late.ttf", font, "font/ttf", 1500ms);
  // The font is declared once the page has loaded; the fallback page never
  // declares it.
  const std::string text =
      "<p style='margin: 0; font: 48px LateFace, serif'>Hoardwick iiii WWWW</p>";
  // Has the same text and styles as the font page, so a difference in the pixels comes from the
  // font.
  server_.add("/fallback", "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 800px'>" + text + "</body></html>");
  // Adding the rule in the onload handler means the load event cannot have waited for the font,
  // which then takes another 1500 ms to arrive.
  server_.add("/font", "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 800px'>" + text +
                           "<script>onload = function () { var s = document.createElement('style');"
                           " s.textContent = \"@font-face { font-family: LateFace; src: "
                           "url(/late.ttf); }\"; document.head.appendChild(s); };</script>"
                           "</body></html>");
  RgbImage fallback =
      capture_page(session(), server_.url("/fallback"), home_.path() + "/fallback.png", 800, 400);
  RgbImage late =
      capture_page(session(), server_.url("/font"), home_.path() + "/font.png", 800, 400);
  // Pictures of unequal size would always differ, so the comparison of pixels means something only
  // when the sizes match.
  ASSERT_EQ(late.width(), fallback.width());
  ASSERT_EQ(late.height(), fallback.height());
  EXPECT_NE(late.pixels(), fallback.pixels()) << "the screenshot shows the fallback font";
  // Asked of the font page, which is still open as the last one captured.
  EXPECT_EQ(session().execute_script("return document.fonts.check('48px LateFace');"), true);
}

}  // namespace
}  // namespace hw
