// Stitches a long page from synthetic viewport captures through the real
// full-page screenshot (tile files, decoding, pasting, saving) and reports
// the time and the peak memory. The goal: besides the canvas, at most one
// capture in memory, plus 32 MiB for everything else. Then saves a canvas
// of 1804 x 24000 (a long page in a window 1024 px wider than its body)
// with the program's PNG settings and with zlib's defaults (level 6, a
// filter chosen for every row), and reports both times and sizes. The
// goal: under 1 s, and a file at most 25% larger than the default's.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <spng.h>

#include "platform/clock.h"
#include "platform/png_image.h"
#include "platform/scratch_dir.h"
#include "util/fullpage_screenshot.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Draws the page from `page_top` down into `image`: bands and a diagonal
// pattern, so that it compresses like a real page rather than a blank one.
void draw(hw::RgbImage& image, long long page_top) {
  for (uint32_t y = 0; y < image.height(); ++y) {
    long long page_y = page_top + y;
    for (uint32_t x = 0; x < image.width(); ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(page_y / 100 * 37);
      p[1] = static_cast<uint8_t>((x + page_y) % 64 < 8 ? 255 : x / 5);
      p[2] = static_cast<uint8_t>(page_y);
    }
  }
}

// The canvas saved with zlib's defaults, as PNG bytes.
std::string encode_with_defaults(const hw::RgbImage& image) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = image.width();
  ihdr.height = image.height();
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, image.pixels().data(), image.pixels().size(), SPNG_FMT_PNG,
                    SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int rc = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &rc);
  std::string png(static_cast<const char*>(buf), buf ? len : 0);
  free(buf);
  spng_ctx_free(ctx);
  return png;
}

// A browser whose page is drawn on demand: bands and a diagonal pattern, so
// the captures compress like a real page rather than like a blank one.
class SyntheticPage : public hw::PageDriver {
 public:
  SyntheticPage(long long width, long long height, long long viewport_height)
      : width_(width), height_(height), viewport_height_(viewport_height) {}

  nlohmann::json execute_script(const std::string& script, const nlohmann::json&) override {
    if (script == hw::page_width_script()) return width_;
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
    draw(shot, scroll_y_);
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
  std::fflush(stdout);
  bool memory_ok = peak_mib <= limit_mib;

  // Saving a canvas of a long page.
  hw::RgbImage canvas(1804, 24000);
  draw(canvas, 0);
  std::string save_path = out_dir.path() + "/save.png";
  start = Clock::now();
  canvas.write_png(save_path);
  double save = seconds(Clock::now() - start);
  double save_mib = std::filesystem::file_size(save_path) / 1048576.0;
  start = Clock::now();
  double default_mib = encode_with_defaults(canvas).size() / 1048576.0;
  double default_save = seconds(Clock::now() - start);
  bool save_ok = save < 1.0 && save_mib <= default_mib * 1.25;
  std::printf("save 1804 x 24000: %.2f s, %.1f MiB (zlib defaults: %.2f s, %.1f MiB; %+.0f%%): %s\n",
              save, save_mib, default_save, default_mib, (save_mib / default_mib - 1) * 100,
              save_ok ? "OK" : "OVER");
  return memory_ok ? 0 : 1;
}
