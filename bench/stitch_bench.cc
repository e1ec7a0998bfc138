// Stitches a long page from synthetic viewport captures through the real
// full-page screenshot (tile files, decoding, pasting, saving) and reports
// the time and the peak memory. The goal: besides the canvas, at most one
// capture in memory, plus 32 MiB for everything else.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "platform/png_image.h"
#include "platform/scratch_dir.h"
#include "util/fullpage_screenshot.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A browser whose page is drawn on demand: bands and a diagonal pattern, so
// the captures compress like a real page rather than like a blank one.
class SyntheticPage : public hw::PageDriver {
 public:
  SyntheticPage(long long width, long long height, long long viewport_height)
      : width_(width), height_(height), viewport_height_(viewport_height) {}

  nlohmann::json execute_script(const std::string& script, const nlohmann::json&) override {
    if (script == "return document.body.offsetWidth") return width_;
    if (script == "return window.innerWidth") return width_;
    if (script == "return [window.scrollX, window.scrollY];") return {0, scroll_y_};
    if (script == "return document.body.parentNode.scrollHeight") return height_;
    if (script == "return window.innerHeight") return viewport_height_;
    static const std::regex kScroll(R"(window\.scrollTo\(\d+, (\d+)\);.*)");
    std::smatch m;
    if (std::regex_match(script, m, kScroll)) {
      scroll_y_ = std::min(std::stoll(m[1]), height_ - viewport_height_);
      return height_;
    }
    return nullptr;
  }
  nlohmann::json execute_async_script(const std::string&, const nlohmann::json&) override {
    return nullptr;
  }
  void set_script_timeout(std::chrono::milliseconds) override {}

  std::string take_screenshot() override {
    auto start = Clock::now();
    hw::RgbImage shot(static_cast<uint32_t>(width_), static_cast<uint32_t>(viewport_height_));
    for (uint32_t y = 0; y < shot.height(); ++y) {
      long long page_y = scroll_y_ + y;
      for (uint32_t x = 0; x < shot.width(); ++x) {
        uint8_t* p = shot.pixel(x, y);
        p[0] = static_cast<uint8_t>(page_y / 100 * 37);
        p[1] = static_cast<uint8_t>((x + page_y) % 64 < 8 ? 255 : x / 5);
        p[2] = static_cast<uint8_t>(page_y);
      }
    }
    std::string png = shot.encode_png();
    synthesis += Clock::now() - start;
    return png;
  }

  Clock::duration synthesis{};

 private:
  long long width_, height_, viewport_height_;
  long long scroll_y_ = 0;
};

// Pauses cost nothing here: the benchmark measures the stitching.
class NoWaitClock : public hw::Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  void sleep(std::chrono::milliseconds) override {}
};

}  // namespace

int main() {
  constexpr long long kWidth = 1200, kHeight = 20000, kViewport = 1000;
  hw::ScratchDir out_dir("/tmp/hwbench.XXXXXX");
  std::string out = out_dir.path() + "/page.png";
  SyntheticPage page(kWidth, kHeight, kViewport);
  NoWaitClock clock;

  auto start = Clock::now();
  hw::fullpage_screenshot(page, out, false, {}, clock);
  double total = seconds(Clock::now() - start);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double peak_mib = usage.ru_maxrss / 1024.0;
  double canvas_mib = kWidth * kHeight * 3 / 1048576.0;
  double capture_mib = kWidth * kViewport * 3 / 1048576.0;
  double limit_mib = canvas_mib + capture_mib + 32;
  auto file_mib = std::filesystem::file_size(out) / 1048576.0;

  std::printf("stitched %lld x %lld from %lld captures of %lld x %lld\n", kWidth, kHeight,
              (kHeight + kViewport - 1) / kViewport, kWidth, kViewport);
  std::printf("time: %.2f s (of which %.2f s drawing the synthetic captures)\n", total,
              seconds(page.synthesis));
  std::printf("result: %.1f MiB PNG\n", file_mib);
  std::printf("peak memory: %.1f MiB (limit: canvas %.1f + capture %.1f + 32 = %.1f MiB): %s\n",
              peak_mib, canvas_mib, capture_mib, limit_mib, peak_mib <= limit_mib ? "OK" : "OVER");
  return peak_mib <= limit_mib ? 0 : 1;
}
