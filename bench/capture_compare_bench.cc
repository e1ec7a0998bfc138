// Captures pages of the kinds that a tile-by-tile capture gets wrong in
// real headless Chromium, each page in a fresh browser, three ways:
//   - a reader's scroll-through: a 1920x1080 viewport scrolled a screen at
//     a time, half a second per screen, each screenful laid where it
//     stood (first, so that both timed captures find the page's files in
//     the browser's cache);
//   - hoardwick's full-page screenshot and A0 print, the page loaded and
//     waited for as the capture stage does (in a 1920x1080 viewport; with
//     HW_BENCH_OLD_SIZING=1 the window is sized to the page as the stage
//     once did, for a table of before);
//   - Chromium's own full-page capture (Page.captureScreenshot beyond the
//     viewport), from the same 1920x1080 viewport.
// Prints per page the sizes, the pixels of hoardwick's PNG that differ
// from the reader's and from Chromium's (more than 3 in a channel, or
// present in one image only), the black rows and pixels of hoardwick's
// PNG, its height against the reader's, and the times from the navigation
// to the last file: hoardwick's load (with the image-load wait), PNG (with
// its settling) and PDF, Chromium's load (the same) and PNG, and their
// ratio.
//
// HW_BENCH_PAGE=<name> measures that page alone and also prints the
// process's peak memory before and after the screenshot; with
// HW_BENCH_TRACE=1 the screenshot's debug lines go to standard error,
// with the seconds since the page loaded.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "formats/png_image.h"
#include "platform/base64.h"
#include "platform/scratch_dir.h"
#include "tests/e2e/test_page_server.h"
#include "util/fullpage_screenshot.h"
#include "util/image_wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kReaderWidth = 1920, kReaderHeight = 1080;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
double peak_mib(long kib) { return kib / 1024.0; }

struct Page {
  std::string name, path;
};

const std::string kHead = "<html><head><script src='/jquery.js'></script></head>";

std::string bands(int n, int height, int shade) {
  std::string html;
  for (int i = 0; i < n; ++i) {
    html += "<div style='height: " + std::to_string(height) + "px; background: rgb(" +
            std::to_string((i * 37 + shade) % 200 + 40) + "," +
            std::to_string((i * 11) % 200 + 40) + ",200)'>Row " + std::to_string(i) + "</div>";
  }
  return html;
}

void add_page(hw::TestPageServer& server, std::vector<Page>& pages, const std::string& name,
              const std::string& path, const std::string& style, const std::string& body) {
  server.add(path, kHead + "<body style='margin: 0; font: 20px serif; color: #203040; " + style +
                       "'>" + body + "</body></html>");
  pages.push_back({name, path});
}

std::vector<Page> serve_pages(hw::TestPageServer& server) {
  std::vector<Page> pages;
  add_page(server, pages, "one screen", "/one", "", bands(1, 900, 0));
  add_page(server, pages, "four screens", "/four", "", bands(43, 100, 5));
  add_page(server, pages, "30000 px", "/long", "", bands(300, 100, 9));
  add_page(server, pages, "carousel", "/carousel", "",
           "<div style='overflow: hidden; width: 100%; height: 500px'>"
           "<div style='display: flex; width: 9600px; height: 500px'>"
           "<div style='width: 1920px; background: #c04040'>slide 1</div>"
           "<div style='width: 7680px; background: #40c040'>slides 2-5</div></div></div>" +
               bands(20, 100, 1));
  add_page(server, pages, "wide code block", "/code", "",
           bands(10, 100, 2) + "<pre style='overflow-x: auto; margin: 0; background: #e0e0c0'>" +
               std::string(800, 'x') + "\n" + std::string(800, 'y') + "</pre>" + bands(10, 100, 3));
  add_page(server, pages, "infinite list", "/infinite", "",
           "<div id='list'>" + bands(20, 100, 4) +
               "</div><footer style='height: 200px; background: #8080c0'>footer</footer>"
               "<script>var batches = 0;"
               "addEventListener('scroll', function () {"
               " if (batches >= 4 || scrollY + innerHeight < document.body.scrollHeight - 300)"
               " return; batches++;"
               " setTimeout(function () { var l = document.getElementById('list');"
               " for (var i = 0; i < 10; i++) { var d = document.createElement('div');"
               " d.style.height = '100px'; d.style.background = 'rgb(' + (60 + batches * 30) +"
               " ',160,' + (i * 20) + ')'; d.textContent = 'batch ' + batches + ' row ' + i;"
               " l.appendChild(d); } }, 200); });</script>");
  add_page(server, pages, "modal", "/modal", "",
           bands(40, 100, 6) +
               "<div style='position: fixed; inset: 0; background: rgba(0,0,0,0.5)'>"
               "<div style='margin: 300px auto; width: 500px; height: 300px; background: #fff'>"
               "Subscribe</div></div>");
  add_page(server, pages, "back to top", "/backtotop", "",
           bands(40, 100, 7) +
               "<div id='top' style='display: none; position: fixed; right: 20px; bottom: 20px;"
               " width: 60px; height: 60px; background: #f80'>top</div>"
               "<script>addEventListener('scroll', function () {"
               " document.getElementById('top').style.display = scrollY > 500 ? 'block' : 'none';"
               " });</script>");
  std::string snap;
  for (int i = 0; i < 6; ++i) {
    snap += "<section style='height: 900px; scroll-snap-align: start; background: rgb(" +
            std::to_string(60 + i * 30) + ",120,180)'>section " + std::to_string(i) + "</section>";
  }
  server.add("/snap",
             "<html style='scroll-snap-type: y mandatory'><head></head>"
             "<body style='margin: 0'><header style='height: 64px; background: #345'>"
             "site</header>" +
                 snap + "</body></html>");
  pages.push_back({"scroll snap", "/snap"});
  add_page(server, pages, "100vh hero", "/hero", "",
           "<div style='height: 100vh; background: linear-gradient(#c33, #33c);"
           " font: 120px sans-serif; color: #fff'>BERG</div>" +
               bands(25, 100, 8));
  std::string cards;
  for (int i = 0; i < 40; ++i) {
    cards += "<div style='height: 200px; background: rgb(" + std::to_string(80 + i * 4) +
             ",180,120)'>card " + std::to_string(i) + "</div>";
  }
  server.add("/breakpoints",
             kHead +
                 "<style>.grid { display: grid; grid-template-columns: repeat(3, 1fr);"
                 " gap: 10px } @media (min-width: 1400px) { .grid {"
                 " grid-template-columns: repeat(4, 1fr) } } @media (min-width: 1900px) {"
                 " .grid { grid-template-columns: repeat(5, 1fr) } }</style>"
                 "<body style='margin: 0'><div class='grid'>" +
                 cards + "</div></body></html>");
  pages.push_back({"breakpoints", "/breakpoints"});
  add_page(server, pages, "resize chart", "/chart", "",
           "<canvas id='c' style='display: block; width: 100%; height: 600px'></canvas>" +
               bands(15, 100, 10) +
               "<script>function draw() { var c = document.getElementById('c');"
               " c.width = c.clientWidth; c.height = 600; var g = c.getContext('2d');"
               " g.fillStyle = '#fafafa'; g.fillRect(0, 0, c.width, 600);"
               " g.fillStyle = '#3a7'; for (var i = 0; i < 20; i++)"
               " g.fillRect(i * c.width / 20, 600 - i * 25, c.width / 25, i * 25); }"
               " draw(); addEventListener('resize', function () {"
               " document.getElementById('c').getContext('2d').clearRect(0, 0, 9999, 9999);"
               " setTimeout(draw, 400); });</script>");
  add_page(server, pages, "shrinking page", "/shrink", "",
           "<div id='banner' style='height: 1500px; background: #c8a'>banner</div>" +
               bands(20, 100, 11) +
               "<script>setTimeout(function () {"
               " document.getElementById('banner').style.height = '200px'; }, 1200);</script>");
  add_page(server, pages, "fade-in", "/fade", "",
           "<div id='hero' style='height: 700px; background: #246; color: #fff;"
           " font: 80px sans-serif; opacity: 0; transition: opacity 0.45s'>hello</div>" +
               bands(20, 100, 14) +
               "<script>addEventListener('load', function () {"
               " document.getElementById('hero').style.opacity = 1; });</script>");
  add_page(server, pages, "script parallax", "/scriptparallax", "",
           bands(10, 100, 15) +
               "<div style='height: 800px; overflow: hidden'><div id='layer' style='height:"
               " 1600px; background: repeating-linear-gradient(#484 0 100px, #848 100px 200px)'>"
               "</div></div>" +
               bands(15, 100, 16) +
               "<script>addEventListener('scroll', function () {"
               " document.getElementById('layer').style.transform ="
               " 'translateY(' + (-scrollY * 0.3) + 'px)'; });</script>");
  add_page(server, pages, "parallax", "/parallax", "",
           bands(10, 100, 12) +
               "<div style='height: 800px; background: linear-gradient(#484, #848) fixed;"
               " background-size: cover'>parallax</div>" +
               bands(15, 100, 13));
  return pages;
}

// Gives the window a viewport of the reader's size.
void reader_viewport(hw::WebDriverSession& s) {
  int window_height = kReaderHeight;
  for (int i = 0; i < 20; ++i) {
    s.set_window_rect(kReaderWidth, window_height);
    std::this_thread::sleep_for(50ms);
    auto inner = s.execute_script("return [innerWidth, innerHeight];");
    if (inner == nlohmann::json({kReaderWidth, kReaderHeight})) return;
    window_height += kReaderHeight - inner[1].get<int>();
  }
}

void load(hw::WebDriverSession& s, const std::string& url) {
  s.navigate_to(url);
  try {
    hw::wait_until_images_loaded(s, 30s);
  } catch (const hw::WebDriverError&) {
    // A page without jQuery: the page-load part has run.
  }
}

long long number(hw::WebDriverSession& s, const std::string& script) {
  return s.execute_script(script).get<long long>();
}

// Sizes the window to the page, as the capture stage once did.
void old_sizing(hw::WebDriverSession& s) {
  long long height = 1024 + number(s, "return document.documentElement.scrollHeight;");
  long long width = 1024 + number(s, hw::page_width_script());
  s.set_window_rect(std::min(width, 4000LL), std::min(height, 10000LL));
  std::this_thread::sleep_for(500ms);
}

// A person scrolling a screen at a time to the end of the page.
hw::RgbImage reader_scroll(hw::WebDriverSession& s) {
  hw::RgbImage canvas(kReaderWidth, kReaderHeight);
  long long target = 0, last_y = -1;
  for (int screen = 0; screen < 100; ++screen) {
    s.execute_script("scrollTo(0, arguments[0]);", {target});
    std::this_thread::sleep_for(500ms);
    long long y = number(s, "return Math.round(scrollY);");
    if (y == last_y) break;
    hw::RgbImage shot = hw::RgbImage::decode_png(s.take_screenshot());
    canvas.grow(static_cast<uint32_t>(y + shot.height()));
    canvas.paste(shot, 0, y);
    last_y = y;
    target = y + kReaderHeight;
  }
  return canvas;
}

long long differing(const hw::RgbImage& a, const hw::RgbImage& b) {
  uint32_t w = std::max(a.width(), b.width()), h = std::max(a.height(), b.height());
  long long n = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      bool in_a = x < a.width() && y < a.height(), in_b = x < b.width() && y < b.height();
      if (!in_a || !in_b) {
        ++n;
        continue;
      }
      const uint8_t *p = a.pixel(x, y), *q = b.pixel(x, y);
      if (std::abs(p[0] - q[0]) > 3 || std::abs(p[1] - q[1]) > 3 || std::abs(p[2] - q[2]) > 3) ++n;
    }
  }
  return n;
}

double percent(long long n, const hw::RgbImage& a, const hw::RgbImage& b) {
  double all = double(std::max(a.width(), b.width())) * std::max(a.height(), b.height());
  return 100.0 * n / all;
}

// Black pixels (the canvas where no capture reached; the pages hold no
// black of their own), and the rows of which nine tenths or more are.
struct Black {
  long long rows = 0;
  double share = 0;
};
Black black(const hw::RgbImage& image) {
  Black b;
  long long pixels = 0;
  for (uint32_t y = 0; y < image.height(); ++y) {
    uint32_t in_row = 0;
    for (uint32_t x = 0; x < image.width(); ++x) {
      const uint8_t* p = image.pixel(x, y);
      in_row += p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
    pixels += in_row;
    b.rows += in_row * 10 >= image.width() * 9;
  }
  b.share = 100.0 * pixels / (double(image.width()) * image.height());
  return b;
}

struct Row {
  hw::RgbImage ours, reader, chromium;
  double ours_time = 0, chromium_time = 0;
  double ours_load = 0, ours_shot = 0, ours_print = 0;  // the parts of ours_time
};

Row measure_page(const std::string& home, const std::string& url, bool old) {
  hw::ChromeBrowser browser(hw::chromedriver_path(), hw::capture_chrome_options().capabilities(),
                            {{"HOME", home}});
  hw::WebDriverSession& s = browser.session();
  Row row;
  // The reader goes first, so that both timed captures find the page's
  // files in the browser's cache and its connection open.
  reader_viewport(s);
  load(s, url);
  row.reader = reader_scroll(s);

  const std::string ours = home + "/ours.png";
  if (old) s.set_window_rect(800, 600);
  auto start = Clock::now();
  load(s, url);
  if (old) old_sizing(s);
  auto loaded = Clock::now();
  const long before = peak_kib();
  if (std::getenv("HW_BENCH_TRACE")) {
    hw::fullpage_screenshot(
        s, ours, true,
        [&](const std::string& line) {
          std::fprintf(stderr, "%.3f %s\n", seconds(Clock::now() - loaded), line.c_str());
        },
        hw::system_clock());
  } else {
    hw::fullpage_screenshot(s, ours);
  }
  auto shot_done = Clock::now();
  if (std::getenv("HW_BENCH_PAGE")) {
    // Alone in the process, the capture's growth of the peak is its own.
    std::fprintf(stderr, "peak memory: %.1f MiB before the screenshot, %.1f MiB after\n",
                 peak_mib(before), peak_mib(peak_kib()));
  }
  s.print_page(hw::a0_landscape_print_parameters());
  auto end = Clock::now();
  row.ours_load = seconds(loaded - start);
  row.ours_shot = seconds(shot_done - loaded);
  row.ours_print = seconds(end - shot_done);
  row.ours_time = seconds(end - start);
  row.ours = hw::RgbImage::read_png(ours);

  reader_viewport(s);
  start = Clock::now();
  load(s, url);
  nlohmann::json shot =
      s.execute_cdp("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  row.chromium = hw::RgbImage::decode_png(hw::base64_decode(shot.at("data").get<std::string>()));
  row.chromium_time = seconds(Clock::now() - start);
  browser.close();
  return row;
}

}  // namespace

int main() {
  const bool old = std::getenv("HW_BENCH_OLD_SIZING") != nullptr;
  hw::ScratchDir home("/tmp/hwcmp.XXXXXX");
  // Chromium trusts the page server's test CA through this HOME's NSS
  // database.
  std::string db = "sql:" + home.path() + "/.pki/nssdb";
  fs::create_directories(home.path() + "/.pki/nssdb");
  std::string certutil = "certutil -N --empty-password -d " + db +
                         " && certutil -A -n test -t C,, -i " + HW_TEST_CA_DIR "/ca.crt -d " + db;
  if (std::system(certutil.c_str()) != 0) {
    std::fprintf(stderr, "certutil failed\n");
    return 1;
  }
  hw::TestPageServer server;
  std::vector<Page> pages = serve_pages(server);

  std::printf(
      "| page | hoardwick | reader | Chromium | differing vs reader | differing vs Chromium |"
      " black rows | black | height / reader | time hw (load + PNG + PDF) | time Chromium | ratio "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const char* only = std::getenv("HW_BENCH_PAGE");
  for (const Page& page : pages) {
    if (only && page.name != only) continue;
    Row r = measure_page(home.path(), server.url(page.path), old);
    long long vs_reader = differing(r.ours, r.reader), vs_chromium = differing(r.ours, r.chromium);
    Black b = black(r.ours);
    std::printf(
        "| %s | %u x %u | %u x %u | %u x %u | %.2f%% | %.2f%% | %lld | %.2f%% | %.2f | "
        "%.2f s (%.2f + %.2f + %.2f) | %.2f s | %.1f |\n",
        page.name.c_str(), r.ours.width(), r.ours.height(), r.reader.width(), r.reader.height(),
        r.chromium.width(), r.chromium.height(), percent(vs_reader, r.ours, r.reader),
        percent(vs_chromium, r.ours, r.chromium), b.rows, b.share,
        double(r.ours.height()) / r.reader.height(), r.ours_time, r.ours_load, r.ours_shot,
        r.ours_print, r.chromium_time, r.ours_time / r.chromium_time);
    std::fflush(stdout);
  }
  return 0;
}
