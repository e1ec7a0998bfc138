#include "util/fullpage_screenshot.h"

#include <algorithm>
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

#include "core/errors.h"
#include "formats/png_image.h"
#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "platform/system_paths.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettlePause = 3000ms;
constexpr auto kScrolledPause = 200ms;
constexpr int kMaxSettleReads = 10;
constexpr int kMaxGrowths = 5;

const std::string kHeightScript = "return document.body.parentNode.scrollHeight";

// The page's width: the body's, or more where content overflows it (a wide
// table) or overflows the window. The document's own scroll width counts
// only when it passes the window: otherwise it is the window's width, and
// a window wider than the page would add a margin of background. Content
// that overflows the body shows in neither the body's widths nor, in a
// window wider than it, the document's: the right edges of the body's
// elements tell.
constexpr const char* kWidthScript =
    "var d = document.documentElement, b = document.body;"
    "var w = b.offsetWidth;"
    "if (d.scrollWidth > d.clientWidth) w = Math.max(w, d.scrollWidth);"
    "var all = b.getElementsByTagName('*');"
    "for (var i = 0; i < all.length; i++) {"
    " var r = all[i].getBoundingClientRect();"
    " if (r.width > 0 && r.height > 0) w = Math.max(w, r.right + window.scrollX);"
    "}"
    "return Math.ceil(w);";

// Fixed and sticky elements. A viewport capture photographs a fixed element
// where it stands in the viewport, so a fixed header or "buy" bar would be
// pasted into every tile over the content below it, and a sticky header
// into every tile after it has stuck. Sticky elements are set static for
// the screenshot (they keep their place in the flow, so the layout does not
// move) and so appear once, where the page puts them. Fixed elements are
// hidden by opacity (their subtree with them, layout untouched) outside
// the tiles where they belong: those in the upper half of the viewport
// show in the first row of tiles only, those in the lower half in the last
// row only. Fixed elements as tall as the viewport (backgrounds, overlays)
// and those inside another fixed element are left alone. Everything is
// noted with the inline values it had, and put back afterwards.
constexpr const char* kPinScript = R"JS(
var state = {top: [], bottom: [], sticky: []};
window.__hoardwickFixed = state;
window.scrollTo(0, 0);
var all = document.querySelectorAll('*');
var fixed = [];
for (var i = 0; i < all.length; i++) {
  var pos = getComputedStyle(all[i]).position;
  if (pos === 'sticky' || pos === '-webkit-sticky') {
    var el = all[i];
    state.sticky.push([el, el.style.getPropertyValue('position'),
                       el.style.getPropertyPriority('position')]);
    el.style.setProperty('position', 'static', 'important');
  } else if (pos === 'fixed') {
    fixed.push(all[i]);
  }
}
fixed.forEach(function (el) {
  for (var p = el.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).position === 'fixed') return;
  }
  var r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0 || r.height >= innerHeight) return;
  var entry = [el, el.style.getPropertyValue('opacity'), el.style.getPropertyPriority('opacity')];
  (r.top + r.height / 2 > innerHeight / 2 ? state.bottom : state.top).push(entry);
});
return [state.top.length, state.bottom.length, state.sticky.length];
)JS";

constexpr const char* kShowScript = R"JS(
var state = window.__hoardwickFixed;
if (!state) return false;
function show(list, on) {
  list.forEach(function (e) {
    if (on) e[0].style.setProperty('opacity', e[1], e[2]);
    else e[0].style.setProperty('opacity', '0', 'important');
  });
}
show(state.top, arguments[0]);
show(state.bottom, arguments[1]);
return true;
)JS";

constexpr const char* kRestoreScript = R"JS(
var state = window.__hoardwickFixed;
if (!state) return false;
state.top.concat(state.bottom).forEach(function (e) {
  e[0].style.setProperty('opacity', e[1], e[2]);
});
state.sticky.forEach(function (e) {
  e[0].style.setProperty('position', e[1], e[2]);
});
delete window.__hoardwickFixed;
return true;
)JS";

// Fixed and sticky elements pinned for a screenshot, put back when the
// object goes (or by restore(), which reports a failure).
class PinnedElements {
 public:
  explicit PinnedElements(PageDriver& driver) : driver_(driver) {
    nlohmann::json found = driver_.execute_script(kPinScript);
    pinned_ = true;
    has_bottom_ = found.is_array() && found.size() == 3 && found[1].is_number() && found[1] != 0;
  }
  ~PinnedElements() {
    try {
      restore();
    } catch (...) {
      // A failure that unwinds through here is the one to report.
    }
  }
  PinnedElements(const PinnedElements&) = delete;
  PinnedElements& operator=(const PinnedElements&) = delete;

  // Shows the top and bottom elements or hides them, asking the page only
  // when that changes.
  void show(bool top, bool bottom) {
    if (shown_ && shown_top_ == top && shown_bottom_ == bottom) return;
    driver_.execute_script(kShowScript, nlohmann::json::array({top, bottom}));
    shown_ = true;
    shown_top_ = top;
    shown_bottom_ = bottom;
  }

  // Whether some fixed element shows in the last row only.
  bool has_bottom() const { return has_bottom_; }

  void restore() {
    if (!pinned_) return;
    pinned_ = false;
    driver_.execute_script(kRestoreScript);
  }

 private:
  PageDriver& driver_;
  bool pinned_ = false, has_bottom_ = false;
  bool shown_ = false, shown_top_ = false, shown_bottom_ = false;
};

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
  std::ofstream f(utf8_path(path), std::ios::binary | std::ios::trunc);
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
  if (ec) base = utf8_path(fallback_temp_directory());
  return path_utf8(base / "hwtiles.XXXXXX");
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

const std::string& page_width_script() {
  static const std::string script = kWidthScript;
  return script;
}
const std::string& pin_fixed_elements_script() {
  static const std::string script = kPinScript;
  return script;
}
const std::string& show_fixed_elements_script() {
  static const std::string script = kShowScript;
  return script;
}
const std::string& restore_fixed_elements_script() {
  static const std::string script = kRestoreScript;
  return script;
}

namespace {

// The canvas with the page's tiles pasted in, and what it takes to add one.
struct Stitching {
  PageDriver& driver;
  const std::function<void(const std::string&)>& debug;
  Clock& clock;
  const std::string& tiles_dir;
  RgbImage& canvas;
  size_t captured = 0;

  void capture(const Tile& t) {
    size_t i = captured++;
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
    std::string tile_file = tiles_dir + "/" + name;
    debug("Capturing " + name + " ...");
    write_file(tile_file, driver.take_screenshot());
    {
      RgbImage shot = RgbImage::read_png(tile_file);
      auto [x, y] = scroll_position(driver);
      debug("Adding to stitched image with offset (" + std::to_string(x) + ", " +
            std::to_string(y) + ")");
      canvas.paste(shot, x, y);
    }
    std::error_code ec;
    if (!std::filesystem::remove(utf8_path(tile_file), ec)) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      throw FileError("cannot delete " + tile_file + ": " + ec.message());
    }
  }
};

void check_canvas_size(long long width, long long height) {
  constexpr long long kMaxSide = std::numeric_limits<uint32_t>::max();
  if (width > kMaxSide || height > kMaxSide) {
    throw Error("cannot take a full-page screenshot: the page measures " + std::to_string(width) +
                " x " + std::to_string(height));
  }
}

std::string cut_warning(long long width, long long height, long long cut, const std::string& file) {
  return "Page of " + std::to_string(width) + " x " + std::to_string(height) +
         " px is larger than a screenshot can be; screenshot cut at " + std::to_string(cut) +
         " px: " + file;
}

// The page's measures and the tiles that cover it, in capture order; both
// follow a page that grows while it is captured.
struct TilePlan {
  explicit TilePlan(const std::function<void(const std::string&)>& debug_line)
      : debug(debug_line) {}

  const std::function<void(const std::string&)>& debug;
  long long total_width = 0, total_height = 0;
  long long viewport_width = 0, viewport_height = 0;
  std::vector<Tile> tiles;
  int growths = 0;  // enlargements so far; one more once the warning is said
  long long max_height = std::numeric_limits<long long>::max();  // the pixel bound's
  bool cut_said = false;

  void add(const Tile& t) {
    debug("Appending rectangle (" + std::to_string(t.left) + "," + std::to_string(t.top) + "," +
          std::to_string(t.right) + "," + std::to_string(t.bottom) + ")");
    tiles.push_back(t);
  }

  // The last row once more: it showed the bottom elements over what is no
  // longer the page's end.
  void repeat_last_row() {
    std::vector<Tile> last_row;
    for (const Tile& t : tiles) {
      if (t.bottom == total_height) last_row.push_back(t);
    }
    for (const Tile& t : last_row) add(t);
  }

  // The page from its top down to `height` (less than it measures).
  void cut_to(long long height) {
    std::vector<Tile> kept;
    for (Tile t : tiles) {
      if (t.top >= height) continue;
      t.bottom = std::min(t.bottom, height);
      kept.push_back(t);
    }
    tiles = std::move(kept);
    total_height = height;
  }

  // The rows of tiles between the height covered and `height`.
  void add_rows_down_to(long long height) {
    for (long long top = total_height; top < height; top += viewport_height) {
      for (long long left = 0; left < total_width; left += viewport_width) {
        add(Tile{left, top, std::min(left + viewport_width, total_width),
                 std::min(top + viewport_height, height)});
      }
    }
    total_height = height;
  }
};

// Measures the page scrolled to its top and plans its tiles.
TilePlan plan_tiles(PageDriver& driver, const std::function<void(const std::string&)>& debug) {
  TilePlan plan(debug);
  plan.total_width = measure(driver, page_width_script());
  plan.total_height = measure(driver, kHeightScript);
  // The viewport's width, not the body's: a body wider than the window
  // (which the capture caps) needs several columns of tiles.
  plan.viewport_width = measure(driver, "return window.innerWidth");
  plan.viewport_height = measure(driver, "return window.innerHeight");
  debug("Total: (" + std::to_string(plan.total_width) + ", " + std::to_string(plan.total_height) +
        "), Viewport: (" + std::to_string(plan.viewport_width) + "," +
        std::to_string(plan.viewport_height) + ")");
  for (const Tile& t :
       page_tiles(plan.total_width, plan.total_height, plan.viewport_width, plan.viewport_height)) {
    plan.add(t);
  }
  return plan;
}

// A page that grew while it was captured (content loaded on demand at its
// end) gets a taller canvas and the tiles of what it gained, checked again
// before the last row and after it. Found after it, the last row showed the
// bottom elements over what is no longer the end: it is captured again
// without them. After kMaxGrowths enlargements the page is taken as it
// stands, and a warning says so. Returns true when the plan grew.
struct PageGrowth {
  PageDriver& driver;
  TilePlan& plan;
  RgbImage& canvas;
  const PinnedElements& pinned;
  const std::string& file;
  const DebugSink& warning_line;

  bool check(bool after_last_row) {
    const long long measured = measure(driver, kHeightScript);
    if (measured > plan.max_height && !plan.cut_said) {
      plan.cut_said = true;
      if (warning_line)
        warning_line(cut_warning(plan.total_width, measured, plan.max_height, file));
    }
    const long long height = std::min(measured, plan.max_height);
    if (height <= plan.total_height || plan.growths > kMaxGrowths) return false;
    if (plan.growths++ == kMaxGrowths) {
      if (warning_line) {
        warning_line("Page still growing after " + std::to_string(kMaxGrowths) +
                     " enlargements; screenshot cut at " + std::to_string(plan.total_height) +
                     " px: " + file);
      }
      return false;
    }
    check_canvas_size(plan.total_width, height);
    if (after_last_row && pinned.has_bottom()) plan.repeat_last_row();
    plan.add_rows_down_to(height);
    canvas.grow(static_cast<uint32_t>(plan.total_height));
    return true;
  }
};

// Captures every tile of the plan, the ones a growing page adds included,
// with the fixed elements shown where they belong.
void capture_tiles(TilePlan& plan, PinnedElements& pinned, Stitching& stitching,
                   PageGrowth& growth) {
  std::vector<Tile>& tiles = plan.tiles;
  for (size_t i = 0; i < tiles.size(); ++i) {
    bool last_row = tiles[i].bottom >= plan.total_height;
    if (last_row && tiles[i].left == 0 && growth.check(false)) {
      last_row = tiles[i].bottom >= plan.total_height;
    }
    pinned.show(tiles[i].top == 0, last_row);
    stitching.capture(tiles[i]);
    if (i + 1 == tiles.size()) growth.check(true);
  }
}

}  // namespace

bool fullpage_screenshot(PageDriver& driver, const std::string& file, bool debugon,
                         const DebugSink& debug_line, Clock& clock, const DebugSink& warning_line,
                         uint64_t max_pixels) {
  std::function<void(const std::string&)> debug = [&](const std::string& text) {
    if (debugon && debug_line) debug_line(text);
  };
  debug("Starting chrome full page screenshot workaround ...");

  // Pinning scrolls to the top, so that the first tile is the page's top.
  PinnedElements pinned(driver);
  TilePlan plan = plan_tiles(driver, debug);
  // The canvas is allocated whole: a page taller than the bound allows is
  // cut, not held in memory.
  plan.max_height = std::max<long long>(
      1, static_cast<long long>(max_pixels / static_cast<uint64_t>(plan.total_width)));
  if (plan.total_height > plan.max_height) {
    plan.cut_said = true;
    if (warning_line) {
      warning_line(cut_warning(plan.total_width, plan.total_height, plan.max_height, file));
    }
    plan.cut_to(plan.max_height);
  }
  check_canvas_size(plan.total_width, plan.total_height);
  RgbImage stitched_image(static_cast<uint32_t>(plan.total_width),
                          static_cast<uint32_t>(plan.total_height));

  // Tile directories of a run that was killed meanwhile are gone with it.
  const std::string pattern = tiles_dir_pattern();
  remove_abandoned_scratch_dirs(pattern);
  ScratchDir tiles_dir(pattern);
  Stitching stitching{driver, debug, clock, tiles_dir.path(), stitched_image};
  PageGrowth growth{driver, plan, stitched_image, pinned, file, warning_line};
  capture_tiles(plan, pinned, stitching, growth);
  tiles_dir.remove();
  pinned.restore();

  stitched_image.write_png(file);
  debug("Finishing chrome full page screenshot workaround ...");
  return true;
}

}  // namespace hw
