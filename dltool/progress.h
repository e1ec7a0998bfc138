// The progress line of a download: at a terminal, one console line redrawn
// in place (a carriage return, no line end) with a bar sized to the
// terminal, ended only when the work is done; into a file or a pipe, a
// line of its own now and then, so that a log reads line by line. The
// text is built by a pure function so that it can be tested, and written
// by a thin writer so that it can be routed through any output (the
// console log masks secrets on its way out).
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "console/log.h"

namespace hw {

// The full text of one redraw: "\r", `timestamp_prefix`, "[INFO] ", `prefix`,
// " |", the bar, "| ", with `usepercent` the percentage and "% ", then
// `suffix`; plus "\n" when `iteration` equals `total`. The bar is L =
// width - 1 - len(line prefix) - len(suffix) - 4 (6 less with the
// percentage) characters: `fill` repeated F = L * iteration / total times
// (rounded down, held to 0..L) and "-" for the rest; empty when L < 0.
// Lengths count Unicode code points of the UTF-8 texts. A `total` of 0
// (length unknown) draws F = 0 and a percentage of 0.
std::string progress_text(long long iteration, long long total, int width,
                          const std::string& timestamp_prefix, const std::string& prefix,
                          const std::string& suffix, bool usepercent, int decimals,
                          const std::string& fill);

// 100 * iteration / total with exactly `decimals` digits after the point
// (none, and no point, for 0 or less), rounded from the exact fraction to
// the nearest value, a tie to the even last digit. "0" with the decimals
// for a `total` of 0.
std::string progress_percentage(long long iteration, long long total, int decimals);

// The width in columns of the terminal on `fd`; 80 when `fd` is not a
// terminal or reports no width.
int terminal_width(int fd);

// Writes progress_text() to `out` and flushes it.
void printProgressBar(std::ostream& out, int width, const std::string& timestamp_prefix,
                      long long iteration, long long total, const std::string& prefix = "",
                      const std::string& suffix = "", bool usepercent = true, int decimals = 1,
                      const std::string& fill = "X");

// How often a file's progress is drawn into an output that is not a
// terminal, besides its first drawing and the one at the total.
inline constexpr std::chrono::seconds kFileRedrawInterval{5};

// Paces the drawings of the progress line for an output that is not a
// terminal: the first drawing of a file (a new `suffix` or `total`, or a
// count that went back), then at most one per kFileRedrawInterval, and
// always the one at the total.
class ProgressPacer {
 public:
  bool due(std::chrono::system_clock::time_point now, const std::string& suffix,
           long long iteration, long long total);

 private:
  bool drawn_ = false;
  std::string suffix_;
  long long total_ = 0;
  long long iteration_ = 0;
  std::chrono::system_clock::time_point last_;
};

// One drawing as a line of its own: `text` (from progress_text()) without
// its leading carriage return and with a line end.
std::string progress_line(std::string text);

// The progress line through `log` (which masks secrets), stamped by the
// log's clock. At a terminal (Log::output_is_terminal) every call redraws
// it, sized to the terminal on standard output as it is at this call;
// elsewhere the drawings of 80 columns that a pacer lets through, each a
// line of its own, and the last one it held back (Log::hold) before the
// next line that follows.
void printProgressBar(Log& log, long long iteration, long long total, const std::string& prefix = "",
                      const std::string& suffix = "", bool usepercent = true, int decimals = 1,
                      const std::string& fill = "X");

}  // namespace hw
