// Captures a set of small pages two ways in real headless Chromium and
// compares them: hoardwick's full-page screenshot (the image-load wait, the
// window sized to the page as the capture stage sizes it, the tiles) and
// Chromium's own full-page capture through the DevTools protocol
// (Page.captureScreenshot beyond the viewport) of the same page, loaded
// the same way, as the reference. Prints per page both sizes, the pixels
// that differ (more than 3 in a channel, or present in one image only)
// and both times.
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

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  hw::RgbImage image(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  return image.encode_png();
}

struct Page {
  std::string name, path;
};

// The pages: a plain long page, lazy images behind latency, a table wider
// than the body, a long page with a sticky header and a fixed bar, a web
// font declared after the load event.
std::vector<Page> serve_pages(hw::TestPageServer& server) {
  std::string plain = "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 780px; font: 20px serif'>";
  for (int i = 0; i < 240; ++i) {
    plain += "<div style='height: 100px; background: rgb(" + std::to_string(i % 256) + "," +
             std::to_string((i * 7) % 256) + ",200)'>Row " + std::to_string(i) + "</div>";
  }
  server.add("/plain", plain + "</body></html>");

  std::string lazy = "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 1000px'><div style='height: 2000px'>"
                     "</div>";
  for (int i = 0; i < 12; ++i) {
    std::string path = "/lazy" + std::to_string(i) + ".png";
    server.add(path, solid_png(600, 450, static_cast<uint8_t>(20 * i), 180, 90), "image/png",
               250ms);
    lazy += "<img loading='lazy' src='" + path + "' style='display: block; margin: 100px 0'>";
  }
  server.add("/lazy", lazy + "</body></html>");

  server.add("/table",
             "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 1200px'><table style='width: 3000px'>"
             "<tr style='height: 600px'><td style='background: #3c3'>first</td>"
             "<td style='width: 500px; background: #c3c'>last</td></tr></table></body></html>");

  std::string sticky =
      "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 1000px'>"
      "<div style='position: sticky; top: 0; height: 60px; background: #c00'>header</div>";
  for (int i = 0; i < 220; ++i) {
    sticky += "<div style='height: 100px; background: rgb(" + std::to_string(i % 200) +
              ",220,220)'>" + std::to_string(i) + "</div>";
  }
  sticky +=
      "<div style='position: fixed; bottom: 0; left: 0; width: 1000px; height: 60px; "
      "background: #00c'>buy</div></body></html>";
  server.add("/sticky", sticky);

  std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", std::ios::binary);
  server.add("/late.ttf", std::string(std::istreambuf_iterator<char>(font), {}), "font/ttf",
             1500ms);
  server.add("/font",
             "<html><head><script src='/jquery.js'></script></head><body style='margin: 0; width: 800px'>"
             "<p style='font: 48px LateFace, serif'>Hoardwick iiii WWWW</p>"
             "<script>onload = function () { var s = document.createElement('style');"
             " s.textContent = \"@font-face { font-family: LateFace; src: url(/late.ttf); }\";"
             " document.head.appendChild(s); };</script></body></html>");

  return {{"plain 24000 px", "/plain"},
          {"lazy images", "/lazy"},
          {"wide table", "/table"},
          {"sticky and fixed", "/sticky"},
          {"late web font", "/font"}};
}

long long number(hw::WebDriverSession& s, const std::string& script) {
  return s.execute_script(script).get<long long>();
}

// Loads the page and sizes the window as the capture stage does.
void load(hw::WebDriverSession& s, const std::string& url) {
  s.navigate_to(url);
  try {
    hw::wait_until_images_loaded(s, 30s);
  } catch (const hw::WebDriverError& e) {
    std::fprintf(stderr, "  wait: %s\n", e.what());
  }
  long long height = 1024 + number(s, "return document.documentElement.scrollHeight;");
  long long width = 1024 + number(s, hw::page_width_script());
  s.set_window_rect(std::min(width, 4000LL), std::min(height, 10000LL));
  std::this_thread::sleep_for(500ms);
}

// Pixels that differ by more than 3 in a channel, or lie in one image only.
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

}  // namespace

int main() {
  hw::ScratchDir home("/tmp/hwcmp.XXXXXX");
  // Chromium trusts the page server's test CA through this HOME's NSS
  // database.
  std::string db = "sql:" + home.path() + "/.pki/nssdb";
  fs::create_directories(home.path() + "/.pki/nssdb");
  std::string certutil = "certutil -N --empty-password -d " + db + " && certutil -A -n test -t C,, -i " +
                         HW_TEST_CA_DIR "/ca.crt -d " + db;
  if (std::system(certutil.c_str()) != 0) {
    std::fprintf(stderr, "certutil failed\n");
    return 1;
  }
  hw::TestPageServer server;
  std::vector<Page> pages = serve_pages(server);
  hw::ChromeBrowser browser(hw::chromedriver_path(), hw::capture_chrome_options().capabilities(),
                            {{"HOME", home.path()}});
  hw::WebDriverSession& s = browser.session();

  std::printf("%-18s %13s %13s %12s %9s %9s\n", "page", "hoardwick", "reference", "differing",
              "time hw", "time ref");
  for (const Page& page : pages) {
    std::string ours = home.path() + "/ours.png";
    auto start = Clock::now();
    load(s, server.url(page.path));
    hw::fullpage_screenshot(s, ours);
    double ours_time = seconds(Clock::now() - start);

    start = Clock::now();
    load(s, server.url(page.path));
    long long width = number(s, hw::page_width_script());
    long long height = number(s, "return document.documentElement.scrollHeight;");
    nlohmann::json shot = s.execute_cdp(
        "Page.captureScreenshot",
        {{"format", "png"},
         {"captureBeyondViewport", true},
         {"clip", {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}}}});
    hw::RgbImage reference =
        hw::RgbImage::decode_png(hw::base64_decode(shot.at("data").get<std::string>()));
    double reference_time = seconds(Clock::now() - start);

    hw::RgbImage mine = hw::RgbImage::read_png(ours);
    long long diff = differing(mine, reference);
    double total = double(std::max(mine.width(), reference.width())) *
                   std::max(mine.height(), reference.height());
    std::printf("%-18s %6u x %-5u %6u x %-5u %8lld %5.2f%% %8.1fs %8.1fs\n", page.name.c_str(),
                mine.width(), mine.height(), reference.width(), reference.height(), diff,
                100.0 * diff / total, ours_time, reference_time);
    std::fflush(stdout);
  }
  browser.close();
  return 0;
}
