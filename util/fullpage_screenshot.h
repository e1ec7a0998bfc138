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
// and returns true. The page is scrolled to its top first. Tiles are as wide
// and as high as the viewport; each capture is pasted where the page stood
// scrolled when it was taken. Debug lines go to `debug_line` when
// `debugon`. Pauses (3 s while the page's height keeps changing after a
// scroll, 0.2 s after it settles) go through `clock`. The page is left
// scrolled to the last tile.
//
// The width is the page's (page_width_script()), wider than the body where
// content overflows it. Fixed elements in the viewport's upper half appear
// in the first row of tiles only, those in its lower half in the last row
// only; sticky elements are made static, so they appear once, at their
// place. Both are put back afterwards.
//
// A tile waits for at most 10 further reads of the page's height; a page
// that is still changing then is captured as it stands. A page found taller
// before its last row or after it gets a taller canvas and tiles for what
// it gained, up to 5 times; a page still growing then is cut at the height
// reached, with a line to `warning_line`. The tile images ("part_N.png")
// live in a private temporary directory, removed afterwards, so no file of
// the working directory is touched. A page of more than `max_pixels` (its
// width times its height) is cut at the height that keeps within them,
// with a line to `warning_line`: the canvas is never larger.
//
// Throws Error when the page or viewport measures 0 or less, WebDriverError
// for a failed script or screenshot, FileError or FormatError for a tile or
// result file that cannot be written or read, Interrupted on Ctrl+C. `file`
// is only written at the end, so it stays as it was on a failure.
bool fullpage_screenshot(PageDriver& driver, const std::string& file, bool debugon = false,
                         const DebugSink& debug_line = {}, Clock& clock = system_clock(),
                         const DebugSink& warning_line = {},
                         uint64_t max_pixels = kMaxScreenshotPixels);

// The script that answers the page's width in CSS pixels: the body's
// offset width, or more where content overflows the body or the window.
const std::string& page_width_script();

// The scripts that pin fixed and sticky elements for the screenshot (it
// answers how many it found: top, bottom, sticky), show or hide the fixed
// ones (arguments: top shown, bottom shown) and put everything back.
const std::string& pin_fixed_elements_script();
const std::string& show_fixed_elements_script();
const std::string& restore_fixed_elements_script();

}  // namespace hw
