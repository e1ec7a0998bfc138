// Stitches a long page from synthetic viewport captures through the real
// full-page screenshot (tile files, decoding, pasting, saving) and reports
// the time and the peak memory. The goal: besides the canvas, at most one
// capture in memory, plus 32 MiB for everything else. Then saves canvases of
// 1804 x 24000 (a long page in a window 1024 px wider than its body) with the
// program's PNG settings and with zlib's defaults (level 6, a filter chosen
// for every row), and reports both times and sizes. The goal, for a canvas
// that looks like a page: under 1 s, and a file at most 25% larger than the
// default's. Two such canvases: a drawn page of text blocks on light and dark
// bands with photograph-like pictures, and the library page as Chromium
// captured it (docs/library-page-1280.png) repeated down the canvas. The
// diagonal pattern of the stitching is saved too, for comparison only: no
// page looks like it, and it favours the per-row filter choice.
#include <spng.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "formats/png_image.h"
#include "platform/clock.h"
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

// A repeatable pseudo-random sequence (xorshift), so every run draws the
// same page.
class Random {
 public:
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_ = 12345;
};

// Smooth noise in [0, 1] at (x, y): the corners of the unit cell hashed,
// blended with a smoothstep.
float value_noise(float x, float y, uint32_t seed) {
  auto corner = [seed](int cx, int cy) {
    uint32_t h = static_cast<uint32_t>(cx) * 374761393u + static_cast<uint32_t>(cy) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>(h ^ (h >> 16)) / 4294967296.0f;
  };
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  float fx = x - xi, fy = y - yi;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  float a = corner(xi, yi), b = corner(xi + 1, yi);
  float c = corner(xi, yi + 1), d = corner(xi + 1, yi + 1);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

void fill(hw::RgbImage& image, uint32_t top, uint32_t bottom, const uint8_t colour[3]) {
  for (uint32_t y = top; y < bottom; ++y) {
    for (uint32_t x = 0; x < image.width(); ++x) std::memcpy(image.pixel(x, y), colour, 3);
  }
}

// A picture like a photograph or a game's screenshot: five octaves of smooth
// noise per channel with a little grain.
void draw_picture(hw::RgbImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                  uint32_t seed, Random& random) {
  for (uint32_t y = y0; y < y0 + h; ++y) {
    for (uint32_t x = x0; x < x0 + w; ++x) {
      uint8_t* p = image.pixel(x, y);
      for (uint32_t c = 0; c < 3; ++c) {
        float value = 0, amplitude = 1, frequency = 1 / 120.0f;
        for (uint32_t octave = 0; octave < 5; ++octave) {
          value += amplitude * value_noise(x * frequency, y * frequency, seed + c * 7 + octave);
          amplitude /= 2;
          frequency *= 2;
        }
        float grain = static_cast<float>(random.next() % 7) - 3;
        p[c] = static_cast<uint8_t>(std::clamp(value / 1.94f * 255 + grain, 0.0f, 255.0f));
      }
    }
  }
}

// A page as a browser paints one: bands of light and dark background, text
// in a column (words of antialiased glyphs from a set of 60), and every
// third band two pictures side by side.
void draw_page(hw::RgbImage& image) {
  constexpr int kGlyphW = 9, kGlyphH = 14;
  Random random;
  std::vector<std::vector<uint8_t>> glyphs(60, std::vector<uint8_t>(kGlyphW * kGlyphH));
  for (auto& glyph : glyphs) {
    for (int stroke = 0; stroke < 3; ++stroke) {
      float x0 = random.next() % kGlyphW, y0 = random.next() % kGlyphH;
      float x1 = random.next() % kGlyphW, y1 = random.next() % kGlyphH;
      for (int t = 0; t <= 20; ++t) {
        float sx = x0 + (x1 - x0) * t / 20, sy = y0 + (y1 - y0) * t / 20;
        for (int gy = 0; gy < kGlyphH; ++gy) {
          for (int gx = 0; gx < kGlyphW; ++gx) {
            float d = std::hypot(gx - sx, gy - sy);
            int ink = d < 0.6f ? 255 : d < 1.4f ? static_cast<int>(255 * (1.4f - d) / 0.8f) : 0;
            uint8_t& cell = glyph[gy * kGlyphW + gx];
            cell = std::max<uint8_t>(cell, static_cast<uint8_t>(ink));
          }
        }
      }
    }
  }
  uint32_t top = 0;
  for (int band = 1; top < image.height(); ++band) {
    bool pictures = band % 3 == 0, light = band % 2 == 1;
    uint32_t height = pictures ? 600 + random.next() % 300 : 400 + random.next() % 400;
    height = std::min(height, image.height() - top);
    const uint8_t background[3] = {uint8_t(light ? 250 : 32), uint8_t(light ? 250 : 34),
                                   uint8_t(light ? 248 : 40)};
    const uint8_t ink[3] = {uint8_t(light ? 30 : 220), uint8_t(light ? 30 : 220),
                            uint8_t(light ? 30 : 225)};
    fill(image, top, top + height, background);
    if (pictures && height > 40) {
      for (uint32_t i = 0; i < 2; ++i) {
        draw_picture(image, 300 + i * 620, top + 20, 600, height - 40, random.next(), random);
      }
    } else {
      for (uint32_t line = top + 20; line + kGlyphH + 10 < top + height; line += 22) {
        for (uint32_t x = 300; x < 1500; x += kGlyphW) {
          for (uint32_t letters = 2 + random.next() % 8; letters > 0 && x < 1500; --letters) {
            const auto& glyph = glyphs[random.next() % glyphs.size()];
            for (int gy = 0; gy < kGlyphH; ++gy) {
              for (int gx = 0; gx < kGlyphW; ++gx) {
                float a = glyph[gy * kGlyphW + gx] / 255.0f;
                uint8_t* p = image.pixel(x + gx, line + gy);
                for (int c = 0; c < 3; ++c) {
                  p[c] = static_cast<uint8_t>(background[c] + (ink[c] - background[c]) * a);
                }
              }
            }
            x += kGlyphW;
          }
        }
      }
    }
    top += height;
  }
}

// The PNG at `path` repeated down `image` from its top left, the rest of
// each row white.
void draw_repeated(hw::RgbImage& image, const std::string& path) {
  hw::RgbImage shot = hw::RgbImage::read_png(path);
  for (uint32_t y = 0; y < image.height(); ++y) {
    uint8_t* row = image.pixel(0, y);
    std::memset(row, 255, size_t{image.width()} * 3);
    std::memcpy(row, shot.pixel(0, y % shot.height()),
                size_t{std::min(shot.width(), image.width())} * 3);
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
    if (script == hw::page_state_script()) return {height_, width_, height_, 0, 0};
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

  // Saving canvases of a long page.
  struct Canvas {
    const char* name;
    bool page_like;
    void (*draw)(hw::RgbImage&);
  };
  static const Canvas kCanvases[] = {
      {"drawn page", true, draw_page},
      {"library page", true,
       [](hw::RgbImage& image) { draw_repeated(image, HW_SOURCE_DIR "/docs/library-page-1280.png"); }},
      {"diagonal pattern", false, [](hw::RgbImage& image) { draw(image, 0); }},
  };
  bool save_ok = true;
  for (const Canvas& c : kCanvases) {
    hw::RgbImage canvas(1804, 24000);
    c.draw(canvas);
    std::string save_path = out_dir.path() + "/save.png";
    start = Clock::now();
    canvas.write_png(save_path);
    double save = seconds(Clock::now() - start);
    double save_mib = std::filesystem::file_size(save_path) / 1048576.0;
    start = Clock::now();
    double default_mib = encode_with_defaults(canvas).size() / 1048576.0;
    double default_save = seconds(Clock::now() - start);
    bool ok = save < 1.0 && save_mib <= default_mib * 1.25;
    if (c.page_like) save_ok = save_ok && ok;
    std::printf("save 1804 x 24000, %s: %.2f s, %.1f MiB (zlib defaults: %.2f s, %.1f MiB; %+.0f%%)%s\n",
                c.name, save, save_mib, default_save, default_mib, (save_mib / default_mib - 1) * 100,
                c.page_like ? (ok ? ": OK" : ": OVER") : "");
    std::fflush(stdout);
  }
  return memory_ok && save_ok ? 0 : 1;
}
