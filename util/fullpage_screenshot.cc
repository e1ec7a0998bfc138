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
#include <future>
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

// The page is read every kPollStep; it has settled once kAgreeingReads
// reads in a row (0.3 s from first to last) agree and none finds it
// animating, or kMaxSettleSteps steps (5 s) have passed. A page that
// changed while its tiles were taken is taken again from the top,
// kMaxAttempts times in all.
//
// The reads are short because what they wait for is told by the browser:
// images still loading, and transitions and animations still running (a
// fade-in, a chart drawn in), each of which holds the wait until it ends.
// What no read can see (a script's timer that adds content later) shows
// as a changed height once the tiles have begun, or at the read after the
// last one, and the page is taken again.
constexpr auto kPollStep = 100ms;
constexpr int kAgreeingReads = 4;
constexpr int kMaxSettleSteps = 50;
constexpr int kMaxAttempts = 3;

const std::string kHeightScript = "return document.body.parentNode.scrollHeight";

// The page's width as a reader can scroll it: the document's scrollable
// width. Content clipped by a box whose overflow is not visible (the
// slides of a carousel) or inside a scroll container (a wide code block)
// adds nothing to it; a root that clips its overflow scrolls no further
// than the window.
constexpr const char* kWidthScript =
    "var d = document.documentElement, b = document.body;"
    "function clips(e) { var o = e ? getComputedStyle(e).overflowX : 'visible';"
    " return o === 'hidden' || o === 'clip'; }"
    "if (clips(d) || (clips(b) && getComputedStyle(d).overflowX === 'visible'))"
    " return d.clientWidth;"
    "return Math.max(d.scrollWidth, d.clientWidth);";

// What tells whether the page is still changing: its heights and width,
// how many images it has and how many of them are still loading, and how
// many transitions and animations of a set length are running (one that
// repeats for ever, a spinner, never ends and does not count).
constexpr const char* kStateScript =
    "var d = document.documentElement, b = document.body, pending = 0, moving = 0;"
    "for (var i = 0; i < document.images.length; i++) {"
    " if (!document.images[i].complete) pending++; }"
    "if (document.getAnimations) document.getAnimations().forEach(function (a) {"
    " var t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;"
    " if (a.playState === 'running' && t && isFinite(t.endTime)) moving++; });"
    "return [d.scrollHeight, d.scrollWidth, b ? b.scrollHeight : 0,"
    " document.images.length, pending, moving];";

// The place of the count of running animations in a state read.
constexpr size_t kMovingAt = 5;

bool animating(const nlohmann::json& state) {
  return state.is_array() && state.size() > kMovingAt && state[kMovingAt].is_number() &&
         state[kMovingAt] != 0;
}

// Fixed and sticky elements, and what else a viewport capture would repeat
// at every tile. Sticky elements are set static for the screenshot (they
// keep their place in the flow, so the layout does not move) and so
// appear once, where the page puts them. Fixed elements are hidden by
// opacity (their subtree with them, layout untouched) outside the tiles
// where they belong: those in the upper half of the viewport and those
// that cover it (a modal's backdrop, a cookie wall) show in the first row
// of tiles only, those in its lower half in the last row only. A fixed
// element behind the page (a negative z-index) that covers the viewport is
// a background and stays. Elements that become fixed only later, when the
// page has been scrolled, are caught before each tile: those in the lower
// half join the last row's, the others stay hidden. Fixed backgrounds are
// attached to their element, and the document's scroll snapping and
// smooth scrolling are turned off, so that a scroll stops where it is
// sent, at once. Everything is noted with the inline values it had, and
// put back afterwards.
constexpr const char* kPinScript = R"JS(
var state = {top: [], bottom: [], late: [], props: [], known: new Set()};
window.__hoardwickFixed = state;
function set(el, name, value) {
  state.props.push([el, name, el.style.getPropertyValue(name),
                    el.style.getPropertyPriority(name)]);
  el.style.setProperty(name, value, 'important');
}
[document.documentElement, document.body].forEach(function (el) {
  if (!el) return;
  set(el, 'scroll-snap-type', 'none');
  set(el, 'scroll-behavior', 'auto');
});
// The new values take hold before the scroll, which snapping would move.
getComputedStyle(document.documentElement).scrollSnapType;
document.documentElement.getBoundingClientRect();
window.scrollTo(0, 0);
function inFixed(el) {
  for (var p = el.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).position === 'fixed') return true;
  }
  return false;
}
state.scan = function (first) {
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (state.known.has(el)) continue;
    var style = getComputedStyle(el);
    if (style.backgroundAttachment.indexOf('fixed') >= 0) {
      set(el, 'background-attachment', 'scroll');
    }
    if (style.position === 'sticky' || style.position === '-webkit-sticky') {
      state.known.add(el);
      set(el, 'position', 'static');
      continue;
    }
    if (style.position !== 'fixed') continue;
    if (inFixed(el)) {
      state.known.add(el);
      continue;
    }
    var r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    state.known.add(el);
    var covers = r.width >= innerWidth * 0.9 && r.height >= innerHeight * 0.9;
    if (covers && parseInt(style.zIndex, 10) < 0) continue;
    var entry = [el, el.style.getPropertyValue('opacity'), el.style.getPropertyPriority('opacity')];
    var lower = !covers && r.top + r.height / 2 > innerHeight / 2;
    (lower ? state.bottom : first ? state.top : state.late).push(entry);
  }
};
state.scan(true);
return [state.top.length, state.bottom.length, state.props.length];
)JS";

constexpr const char* kShowScript = R"JS(
var state = window.__hoardwickFixed;
if (!state) return false;
state.scan(false);
function show(list, on) {
  list.forEach(function (e) {
    if (on) e[0].style.setProperty('opacity', e[1], e[2]);
    else e[0].style.setProperty('opacity', '0', 'important');
  });
}
show(state.top, arguments[0]);
show(state.bottom, arguments[1]);
show(state.late, false);
return true;
)JS";

constexpr const char* kRestoreScript = R"JS(
var state = window.__hoardwickFixed;
if (!state) return false;
state.top.concat(state.bottom, state.late).forEach(function (e) {
  e[0].style.setProperty('opacity', e[1], e[2]);
});
state.props.reverse().forEach(function (e) {
  e[0].style.setProperty(e[1], e[2], e[3]);
});
delete window.__hoardwickFixed;
return true;
)JS";

// Fixed and sticky elements pinned for a screenshot, put back when the
// object goes (or by restore(), which reports a failure).
class PinnedElements {
 public:
  explicit PinnedElements(PageDriver& driver) : driver_(driver) {
    driver_.execute_script(kPinScript);
    pinned_ = true;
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

  // Catches elements that have become fixed, then shows the top and bottom
  // elements or hides them.
  void show(bool top, bool bottom) {
    driver_.execute_script(kShowScript, nlohmann::json::array({top, bottom}));
  }

  void restore() {
    if (!pinned_) return;
    pinned_ = false;
    driver_.execute_script(kRestoreScript);
  }

 private:
  PageDriver& driver_;
  bool pinned_ = false;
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

// Reads the page every kPollStep until it reads the same for 0.3 s with
// nothing animating, or for at most kMaxSettleSteps steps; answers the
// last state read.
nlohmann::json settle(PageDriver& driver, Clock& clock) {
  nlohmann::json last = driver.execute_script(kStateScript);
  int agreeing = animating(last) ? 0 : 1;
  for (int step = 0; step < kMaxSettleSteps && agreeing < kAgreeingReads; ++step) {
    clock.sleep(kPollStep);
    nlohmann::json now = driver.execute_script(kStateScript);
    agreeing = animating(now) ? 0 : now == last ? agreeing + 1 : 1;
    last = std::move(now);
  }
  return last;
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
const std::string& page_state_script() {
  static const std::string script = kStateScript;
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
// A tile is read back and pasted in a thread of its own while the next one
// is scrolled to and taken.
struct Stitching {
  PageDriver& driver;
  const std::function<void(const std::string&)>& debug;
  const std::string& tiles_dir;
  RgbImage& canvas;
  nlohmann::json body_height;  // the body's scroll height when the page settled
  size_t captured = 0;
  long long covered = 0;  // the lowest row that a capture reached
  std::future<void> pasting = {};  // the last tile's pasting

  // Scrolls to the tile (but for the first), calls `before_shot` and
  // captures the tile; false when the page's height is no longer the one it
  // settled at.
  bool capture(const Tile& t, const std::function<void()>& before_shot) {
    size_t i = captured++;
    bool same = true;
    if (i > 0) {
      std::string scroll = "window.scrollTo(" + std::to_string(t.left) + ", " +
                           std::to_string(t.top) +
                           ");var lenOfPage=document.body.scrollHeight;return lenOfPage;";
      same = driver.execute_script(scroll) == body_height;
      debug("Scrolled To (" + std::to_string(t.left) + "," + std::to_string(t.top) + ")");
    }
    before_shot();
    std::string name = "part_" + std::to_string(i) + ".png";
    std::string tile_file = tiles_dir + "/" + name;
    debug("Capturing " + name + " ...");
    write_file(tile_file, driver.take_screenshot());
    auto [x, y] = scroll_position(driver);
    debug("Adding to stitched image with offset (" + std::to_string(x) + ", " + std::to_string(y) +
          ")");
    finish();
    pasting = std::async(std::launch::async, [this, tile_file, x = x, y = y] {
      {
        RgbImage shot = RgbImage::read_png(tile_file);
        canvas.paste(shot, x, y);
        covered = std::max(covered, y + static_cast<long long>(shot.height()));
      }
      std::error_code ec;
      if (!std::filesystem::remove(utf8_path(tile_file), ec)) {
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        throw FileError("cannot delete " + tile_file + ": " + ec.message());
      }
    });
    return same;
  }

  // Waits until the last tile taken is pasted; throws what pasting it threw.
  void finish() {
    if (pasting.valid()) pasting.get();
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

// The page's measures and the tiles that cover it, in capture order.
struct TilePlan {
  long long total_width = 0, total_height = 0;
  long long viewport_width = 0, viewport_height = 0;
  std::vector<Tile> tiles;
};

// Measures the page scrolled to its top and plans its tiles.
TilePlan plan_tiles(PageDriver& driver, const std::function<void(const std::string&)>& debug) {
  TilePlan plan;
  plan.total_width = measure(driver, page_width_script());
  plan.total_height = measure(driver, kHeightScript);
  // The viewport's width, not the body's: a page wider than the window
  // needs several columns of tiles.
  plan.viewport_width = measure(driver, "return window.innerWidth");
  plan.viewport_height = measure(driver, "return window.innerHeight");
  debug("Total: (" + std::to_string(plan.total_width) + ", " + std::to_string(plan.total_height) +
        "), Viewport: (" + std::to_string(plan.viewport_width) + "," +
        std::to_string(plan.viewport_height) + ")");
  plan.tiles =
      page_tiles(plan.total_width, plan.total_height, plan.viewport_width, plan.viewport_height);
  for (const Tile& t : plan.tiles) {
    debug("Appending rectangle (" + std::to_string(t.left) + "," + std::to_string(t.top) + "," +
          std::to_string(t.right) + "," + std::to_string(t.bottom) + ")");
  }
  return plan;
}

// Cuts the plan at `height` (less than the page measures): the tiles
// below it are left out, the last row ends there.
void cut_plan(TilePlan& plan, long long height) {
  std::vector<Tile> kept;
  for (Tile t : plan.tiles) {
    if (t.top >= height) continue;
    t.bottom = std::min(t.bottom, height);
    kept.push_back(t);
  }
  plan.tiles = std::move(kept);
  plan.total_height = height;
}

// Captures every tile of the plan, with the fixed elements shown where they
// belong. Returns false as soon as the page's height is found changed,
// unless `to_the_end`.
bool capture_tiles(const TilePlan& plan, PinnedElements& pinned, Stitching& stitching,
                   bool to_the_end) {
  bool same = true;
  for (const Tile& t : plan.tiles) {
    if (!same && !to_the_end) break;
    bool kept =
        stitching.capture(t, [&] { pinned.show(t.top == 0, t.bottom >= plan.total_height); });
    same = same && kept;
  }
  stitching.finish();
  return same;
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
  nlohmann::json state = settle(driver, clock);

  // Tile directories of a run that was killed meanwhile are gone with it.
  const std::string pattern = tiles_dir_pattern();
  remove_abandoned_scratch_dirs(pattern);
  ScratchDir tiles_dir(pattern);
  bool cut_said = false;
  for (int attempt = 1;; ++attempt) {
    TilePlan plan = plan_tiles(driver, debug);
    // The canvas is allocated whole: a page taller than the bound allows is
    // cut, not held in memory.
    const long long max_height = std::max<long long>(
        1, static_cast<long long>(max_pixels / static_cast<uint64_t>(std::max(1LL, plan.total_width))));
    if (plan.total_height > max_height) {
      if (!cut_said && warning_line) {
        warning_line(cut_warning(plan.total_width, plan.total_height, max_height, file));
      }
      cut_said = true;
      cut_plan(plan, max_height);
    }
    check_canvas_size(plan.total_width, plan.total_height);
    RgbImage stitched_image(static_cast<uint32_t>(plan.total_width),
                            static_cast<uint32_t>(plan.total_height));
    const bool last_attempt = attempt == kMaxAttempts;
    Stitching stitching{driver, debug, tiles_dir.path(), stitched_image,
                        state.is_array() && state.size() > 2 ? state[2] : nlohmann::json()};
    bool same = capture_tiles(plan, pinned, stitching, last_attempt);
    if (same) {
      // What scrolling set off (content loaded at the end) shows a moment
      // later; a page of one tile was not scrolled, and is read at once
      // for what changed while it was captured.
      if (plan.tiles.size() > 1) clock.sleep(kPollStep);
      same = driver.execute_script(kStateScript) == state;
    }
    if (same || last_attempt) {
      if (!same && warning_line) {
        warning_line("Page kept changing while its screenshot was taken " +
                     std::to_string(kMaxAttempts) + " times; kept as it stood: " + file);
      }
      // A page that shrank leaves no rows that no capture reached.
      stitched_image.cut(static_cast<uint32_t>(std::min(stitching.covered, plan.total_height)));
      tiles_dir.remove();
      pinned.restore();
      stitched_image.write_png(file);
      debug("Finishing chrome full page screenshot workaround ...");
      return true;
    }
    debug("Page changed while captured; taking it again from the top ...");
    driver.execute_script(
        "window.scrollTo(0, 0);var lenOfPage=document.body.scrollHeight;return lenOfPage;");
    state = settle(driver, clock);
  }
}

}  // namespace hw
