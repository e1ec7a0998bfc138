// The full-page screenshot: the browser photographs only its viewport, so
// the page is cut into viewport-sized tiles, each tile is scrolled to and
// captured, and the captures are pasted into one canvas of the page's full
// size, saved as PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/page_driver.h"
#include "platform/clock.h"

namespace hw {

// A rectangle of the page in CSS pixels; right and bottom are exclusive.
struct Tile {
  long long left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Tile&) const = default;
};

// The tiles that cover a page, in capture order: rows from the top, each
// row from the left; the last row and column are clipped to the totals.
// Throws Error when any of the four measures is 0 or less.
std::vector<Tile> page_tiles(long long total_width, long long total_height,
                             long long viewport_width, long long viewport_height);

// The most pixels a screenshot holds: 100 million, 300 MB of canvas.
inline constexpr uint64_t kMaxScreenshotPixels = 100'000'000;

// Receives the text of each debug line, after the "[DEBUG] " tag.
using DebugSink = std::function<void(const std::string&)>;

// Saves a PNG of the whole page shown in `driver` to `file` (replacing it)
// and returns true. The page is scrolled to its top first, and then read
// every 0.1 s (through `clock`) until its height, width and images read
// the same for 0.3 s and no transition or animation of a set length is
// running on it (at most 5 s). Tiles are as wide and as high as the
// viewport, taken one after the other without a pause; each capture is
// pasted where the page stood scrolled when it was taken. Debug lines go
// to `debug_line` when `debugon`. The page is left scrolled to the last
// tile.
//
// The width is the page's scrollable width (page_width_script()): content
// clipped by an overflow box or inside a scroll container does not count.
// Fixed elements in the viewport's upper half, and those that cover it
// (overlays), appear in the first row of tiles only, those in its lower
// half in the last row only; elements that become fixed once the page is
// scrolled are caught before each tile. Sticky elements are made static,
// so they appear once, at their place; fixed backgrounds scroll with their
// element, and scroll snapping and smooth scrolling are off. All of it is
// put back afterwards.
//
// A page found changed while its tiles were taken (its height read after a
// scroll, or its state read after the last tile) is waited for again and
// taken again from the top, 3 times in all; a page that changed every
// time is kept as the last time took it, with a line to `warning_line`.
// The canvas ends at the lowest row a capture reached, so a page that
// shrank leaves no black rows. The tile images ("part_N.png") live in a
// private temporary directory, removed afterwards, so no file of the
// working directory is touched.
// A page of more than `max_pixels` (its width times its height) is cut at
// the height that keeps within them, with a line to `warning_line`: the
// canvas is never larger.
//
// Throws Error when the page or viewport measures 0 or less, WebDriverError
// for a failed script or screenshot, FileError or FormatError for a tile or
// result file that cannot be written or read, Interrupted on Ctrl+C. `file`
// is only written at the end, so it stays as it was on a failure.
bool fullpage_screenshot(PageDriver& driver, const std::string& file, bool debugon = false,
                         const DebugSink& debug_line = {}, Clock& clock = system_clock(),
                         const DebugSink& warning_line = {},
                         uint64_t max_pixels = kMaxScreenshotPixels);

// The script that answers the page's width in CSS pixels: the document's
// scrollable width, at least the window's.
const std::string& page_width_script();

// The script whose answer changes while the page does: its heights, its
// width, its images and how many of them are still loading.
const std::string& page_state_script();

// The scripts that pin fixed and sticky elements for the screenshot (it
// answers how many it found: top, bottom, and the inline values it set),
// catch elements become fixed and show or hide the fixed ones (arguments:
// top shown, bottom shown), and put everything back.
const std::string& pin_fixed_elements_script();
const std::string& show_fixed_elements_script();
const std::string& restore_fixed_elements_script();

}  // namespace hw
