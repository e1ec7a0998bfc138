#include "util/fullpage_screenshot.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "platform/errors.h"
#include "platform/png_image.h"
#include "platform/scratch_dir.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettlePause = 3000ms;
constexpr auto kScrolledPause = 200ms;
constexpr int kMaxSettleReads = 10;

// A measurement script's answer as a whole number of CSS pixels.
long long whole_number(const nlohmann::json& answer, const std::string& script) {
  if (answer.is_number_integer()) return answer.get<long long>();
  if (answer.is_number_float() && std::isfinite(answer.get<double>())) {
    return static_cast<long long>(answer.get<double>());
  }
  throw Error("\"" + script + "\" answered " + answer.dump() + ", not a number");
}

long long measure(PageDriver& driver, const std::string& script) {
  return whole_number(driver.execute_script(script), script);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw FileError("cannot write " + path + ": " + strerror(errno));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) throw FileError("cannot write " + path);
}

// Where the viewport stands on the page. The browser stops a scroll at the
// page's end, so the last row and column of tiles show more of the page
// than the tile, beginning further up or left: the capture goes where the
// viewport really is.
std::pair<long long, long long> scroll_position(PageDriver& driver) {
  const std::string script = "return [window.scrollX, window.scrollY];";
  nlohmann::json answer = driver.execute_script(script);
  if (!answer.is_array() || answer.size() != 2) {
    throw Error("\"" + script + "\" answered " + answer.dump() + ", not two numbers");
  }
  return {whole_number(answer[0], script), whole_number(answer[1], script)};
}

std::string tiles_dir_pattern() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return (base / "hwtiles.XXXXXX").string();
}

}  // namespace

std::vector<Tile> page_tiles(long long total_width, long long total_height,
                             long long viewport_width, long long viewport_height) {
  if (viewport_width <= 0 || viewport_height <= 0) {
    throw Error("cannot take a full-page screenshot: the viewport measures " +
                std::to_string(viewport_width) + " x " + std::to_string(viewport_height));
  }
  if (total_width <= 0 || total_height <= 0) {
    throw Error("cannot take a full-page screenshot: the page measures " +
                std::to_string(total_width) + " x " + std::to_string(total_height));
  }
  std::vector<Tile> tiles;
  for (long long top = 0; top < total_height; top += viewport_height) {
    long long bottom = std::min(top + viewport_height, total_height);
    for (long long left = 0; left < total_width; left += viewport_width) {
      tiles.push_back({left, top, std::min(left + viewport_width, total_width), bottom});
    }
  }
  return tiles;
}

bool fullpage_screenshot(PageDriver& driver, const std::string& file, bool debugon,
                         const DebugSink& debug_line, Clock& clock) {
  auto debug = [&](const std::string& text) {
    if (debugon && debug_line) debug_line(text);
  };
  debug("Starting chrome full page screenshot workaround ...");

  long long total_width = measure(driver, "return document.body.offsetWidth");
  long long total_height = measure(driver, "return document.body.parentNode.scrollHeight");
  // The viewport's width, not the body's: a body wider than the window
  // (which the capture caps) needs several columns of tiles.
  long long viewport_width = measure(driver, "return window.innerWidth");
  long long viewport_height = measure(driver, "return window.innerHeight");
  debug("Total: (" + std::to_string(total_width) + ", " + std::to_string(total_height) +
        "), Viewport: (" + std::to_string(viewport_width) + "," + std::to_string(viewport_height) +
        ")");

  std::vector<Tile> tiles = page_tiles(total_width, total_height, viewport_width, viewport_height);
  for (const Tile& t : tiles) {
    debug("Appending rectangle (" + std::to_string(t.left) + "," + std::to_string(t.top) + "," +
          std::to_string(t.right) + "," + std::to_string(t.bottom) + ")");
  }
  constexpr long long kMaxSide = std::numeric_limits<uint32_t>::max();
  if (total_width > kMaxSide || total_height > kMaxSide) {
    throw Error("cannot take a full-page screenshot: the page measures " +
                std::to_string(total_width) + " x " + std::to_string(total_height));
  }
  RgbImage stitched_image(static_cast<uint32_t>(total_width), static_cast<uint32_t>(total_height));

  // Tile directories of a run that was killed meanwhile are gone with it.
  const std::string pattern = tiles_dir_pattern();
  remove_abandoned_scratch_dirs(pattern);
  ScratchDir tiles_dir(pattern);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = tiles[i];
    if (i > 0) {
      std::string scroll = "window.scrollTo(" + std::to_string(t.left) + ", " +
                           std::to_string(t.top) +
                           ");var lenOfPage=document.body.scrollHeight;return lenOfPage;";
      nlohmann::json answer = driver.execute_script(scroll);
      // Wait for a page that grows as it is scrolled (content loaded on
      // demand) until two reads agree, or give up and take it as it is.
      for (int reads = 0; reads < kMaxSettleReads; ++reads) {
        nlohmann::json last = answer;
        clock.sleep(kSettlePause);
        answer = driver.execute_script(scroll);
        if (answer == last) break;
      }
      debug("Scrolled To (" + std::to_string(t.left) + "," + std::to_string(t.top) + ")");
      clock.sleep(kScrolledPause);
    }
    std::string name = "part_" + std::to_string(i) + ".png";
    std::string tile_file = tiles_dir.path() + "/" + name;
    debug("Capturing " + name + " ...");
    write_file(tile_file, driver.take_screenshot());
    {
      RgbImage capture = RgbImage::read_png(tile_file);
      auto [x, y] = scroll_position(driver);
      debug("Adding to stitched image with offset (" + std::to_string(x) + ", " +
            std::to_string(y) + ")");
      stitched_image.paste(capture, x, y);
    }
    if (std::remove(tile_file.c_str()) != 0) {
      throw FileError("cannot delete " + tile_file + ": " + strerror(errno));
    }
  }
  tiles_dir.remove();

  stitched_image.write_png(file);
  debug("Finishing chrome full page screenshot workaround ...");
  return true;
}

}  // namespace hw
