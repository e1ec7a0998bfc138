// The capture stage: one headless browser per item opens the item's public
// page in a window of a reader's size, waits for its images, saves the
// full-page PNG and the A0 PDF print (unless recent ones exist and nothing
// new was downloaded), runs the video stage and closes the browser.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/item_loop.h"
#include "app/log.h"
#include "app/settings.h"
#include "platform/clock.h"

namespace hw {

class DriverManager;

// The viewport the page is loaded, waited for and photographed in: a
// reader's screen. Sizes relative to the viewport (100vh) and breakpoints
// come out as a reader sees them; the full-page screenshot's tiles cover
// the rest of the page.
inline constexpr long long kReaderWidth = 1920;
inline constexpr long long kReaderHeight = 1080;

// Runs the stage for one item, with the browser and driver that `drivers`
// settles (null: those found on this system, nothing fetched). Reports the
// failures it survives (navigation, the image-load wait's time-out or
// script error, screenshot, PDF, the video stage's page fetch) as log
// lines; throws what it does not (the browser cannot start or has gone, a
// measurement fails, yt-dlp fails beyond its continue-on-error mode),
// always after closing the browser.
void capture_stage(const CaptureRequest& request, const Settings& config, Log& log, Clock& clock,
                   DriverManager* drivers);

// How many entries directly in `dir` are named `prefix` + anything (also
// nothing) + `suffix`; what could be listed when listing fails, so 0 when
// `dir` is missing, not a directory or not readable. Never throws.
size_t count_named(const std::filesystem::path& dir, const std::string& prefix,
                   const std::string& suffix);

}  // namespace hw
