// Helpers of the end-to-end tests of the capture stage: a run directory with
// a private HOME for Chromium (which also marks every process a run
// starts), what a run printed for one item, and pixels of a saved PNG.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/png_image.h"
#include "tests/e2e/harness.h"

namespace hw::e2e {

inline const std::string kRed = "\x1b[31m[ERROR]\x1b[0m ";
// What a trace block in the error-line form puts on standard output.
inline const std::string kSeparator = kRed + "=====================================\n";

// Today's local date as the item loop stamps captures.
std::string day_stamp();

// What a run printed for one item: the lines after its "Analysing item"
// line, up to the empty line before the next item, the library page's line
// or "Done" (or the end), timestamps removed.
std::string item_output(const std::string& out, const std::string& title);

// How often `needle` occurs in `text`.
size_t count(const std::string& text, const std::string& needle);

// Succeeds when the pieces occur in `text` in the order given.
::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& pieces);

// The names of the entries directly in `dir`, sorted, less the run's own
// SHA256SUMS and lock file.
std::vector<std::string> names_in(const fs::path& dir);

struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kRedBand{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kCyan{0, 255, 255}, kMagenta{255, 0, 255}, kBlack{0, 0, 0}, kGrey{128, 128, 128};

// The pixel at (x, y) is `want`, give or take 3 in each channel.
::testing::AssertionResult pixel_is(const RgbImage& image, uint32_t x, uint32_t y, Rgb want);

// Processes whose environment or command line carries `marker`.
std::vector<pid_t> processes_marked(const std::string& marker);

// processes_marked() once it is empty, or what is left after `limit`: a
// process signalled a moment ago may still be on its way out.
std::vector<pid_t> processes_marked_after(const std::string& marker,
                                          std::chrono::milliseconds limit);

// A run directory with a private HOME for Chromium.
struct Capture : ::testing::Test {
  TempDir dir;
  fs::path home = make_chrome_home(dir / "home");
  fs::path downloads = fs::canonical(dir.path()) / "Downloads";

  void settings(const std::string& png, const std::string& pdf, const std::string& videos,
                const std::string& debug);
  RunResult run() { return run_hoardwick(dir.path(), {{"HOME", home.string()}}); }
  // Starts the "capture_hang" storefront and a run against it (PNG, PDF and
  // videos on), and returns once the browser has asked for the style image
  // that never comes: the run is in the capture's image-load wait. Call it
  // inside ASSERT_NO_FATAL_FAILURE.
  void start_run_in_image_wait(std::unique_ptr<fake::FakeStorefront>& store,
                               std::unique_ptr<BackgroundRun>& run);
  // The path of a capture file of `item` with day stamp `stamp`.
  std::string capture(const std::string& item, const std::string& stamp,
                      const std::string& ext) const;
};

}  // namespace hw::e2e
