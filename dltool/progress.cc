/*
 * Turns a pair of counts into a progress line and writes it to a stream or through a Log. Both
 * printProgressBar overloads take their text from progress_text, which does no output itself and
 * calls progress_percentage only when a percentage is wanted. The Log overload redraws in place at
 * a terminal; elsewhere it cuts the text to a plain line and lets a ProgressPacer decide whether
 * that line is written now or held. The pacer and the answer whether standard output is a terminal
 * are function-local statics, so they outlast a single download.
 */
#include "dltool/progress.h"

#include <algorithm>
#include <iostream>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace hw {
namespace {

// Code points of a UTF-8 text: every byte that does not continue a character.
long long length(const std::string& s) {
  // A double-width character still counts as one, so such a name can make the line wider than
  // planned.
  return std::count_if(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Needs n >= 0, so the caller passes a magnitude and adds the sign itself; the do-while makes 0
// come out as "0" rather than empty.
std::string to_string(__int128 n) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n > 0);
  return s;
}

std::string repeat(const std::string& s, long long times) {
  std::string out;
  for (long long i = 0; i < times; ++i) out += s;
  return out;
}

}  // namespace

std::string progress_percentage(long long iteration, long long total, int decimals) {
  decimals = std::max(decimals, 0);
  std::string fraction;
  __int128 whole = 0;
  bool negative = false;
  if (total != 0) {
    // Long division of the exact fraction, one decimal at a time, so that
    // neither the decimals nor a huge iteration can overflow.
    __int128 num = static_cast<__int128>(iteration) * 100, den = total;
    // The sign is taken before both values are made positive, because the digit loop needs a
    // remainder that is not negative.
    negative = num != 0 && ((num < 0) != (den < 0));
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    whole = num / den;
    __int128 rem = num % den;
    for (int i = 0; i < decimals; ++i) {
      // rem is below den here, so rem / den is a single digit.
      rem *= 10;
      fraction.push_back(static_cast<char>('0' + static_cast<int>(rem / den)));
      rem %= den;
    }
    int last = fraction.empty() ? static_cast<int>(whole % 10) : fraction.back() - '0';
    // A tie goes to the even digit: with no decimals, 1 of 8 (12.5) gives 12 and 3 of 8 (37.5)
    // gives 38.
    if (2 * rem > den || (2 * rem == den && last % 2 == 1)) {
      // The carry runs left through the nines and may reach the whole part: 1999 of 2000 with one
      // decimal is 99.95, a tie after an odd 9, and becomes 100.0.
      size_t i = fraction.size();
      while (i > 0 && fraction[i - 1] == '9') fraction[--i] = '0';
      if (i > 0) {
        ++fraction[i - 1];
      } else {
        ++whole;
      }
    }
  } else {
    fraction.assign(static_cast<size_t>(decimals), '0');
  }
  std::string text = (negative ? "-" : "") + to_string(whole);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::string progress_text(long long iteration, long long total, int width,
                          const std::string& timestamp_prefix, const std::string& prefix,
                          const std::string& suffix, bool usepercent, int decimals,
                          const std::string& fill) {
  std::string line_prefix = timestamp_prefix + "[INFO] " + prefix;
  // The 4 covers " |" and "| ", the 6 a percentage such as "42.5% "; "100.0% " takes the column
  // left spare by the 1.
  long long bar_length =
      width - 1 - length(line_prefix) - length(suffix) - 4 - (usepercent ? 6 : 0);
  std::string bar;
  if (bar_length >= 0) {
    long long filled = 0;
    if (total != 0) {
      // The product is 128 bits wide so that large counts cannot overflow. The clamp matters when
      // more arrives than was announced: without it the count of dashes below would go negative. A
      // bar of 40 at 1 of 3 gets 13 fills and 27 dashes.
      __int128 f = static_cast<__int128>(bar_length) * iteration / total;
      filled = static_cast<long long>(std::clamp<__int128>(f, 0, bar_length));
    }
    bar = repeat(fill, filled) + std::string(static_cast<size_t>(bar_length - filled), '-');
  }
  std::string text = "\r" + line_prefix + " |" + bar + "| ";
  if (usepercent) text += progress_percentage(iteration, total, decimals) + "% ";
  text += suffix;
  // An unknown total of 0 therefore leaves the line open once anything has been counted.
  if (iteration == total) text += "\n";
  return text;
}

int terminal_width(int fd) {
  int columns = terminal_columns(fd);
  return columns > 0 ? columns : 80;
}

namespace {

// Standard output's width: a terminal's is read at every redraw, so that a
// resized window takes effect at once; a file or a pipe has 80 columns and
// is not asked again.
int stdout_width() {
  static const bool terminal = is_terminal(1);
  return terminal ? terminal_width(1) : 80;
}

}  // namespace

void printProgressBar(std::ostream& out, int width, const std::string& timestamp_prefix,
                      long long iteration, long long total, const std::string& prefix,
                      const std::string& suffix, bool usepercent, int decimals,
                      const std::string& fill) {
  out << progress_text(iteration, total, width, timestamp_prefix, prefix, suffix, usepercent,
                       decimals, fill);
  // A redraw usually has no line end, so a buffered stream could otherwise keep it back.
  out.flush();
}

bool ProgressPacer::due(std::chrono::system_clock::time_point now, const std::string& suffix,
                        long long iteration, long long total) {
  const bool same_file = drawn_ && suffix == suffix_ && total == total_ && iteration >= iteration_;
  // The state below changes only when a drawing is let through, so the interval runs from the last
  // drawn line: after one at 0 s, a call at 4 s is held and one at 5 s is due.
  if (same_file && iteration != total && now - last_ < kFileRedrawInterval) return false;
  drawn_ = true;
  suffix_ = suffix;
  total_ = total;
  iteration_ = iteration;
  last_ = now;
  return true;
}

std::string progress_line(std::string text) {
  if (!text.empty() && text.front() == '\r') text.erase(0, 1);
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

void printProgressBar(Log& log, long long iteration, long long total, const std::string& prefix,
                      const std::string& suffix, bool usepercent, int decimals,
                      const std::string& fill) {
  if (log.output_is_terminal()) {
    log.write(progress_text(iteration, total, stdout_width(), log.timestamp_prefix(), prefix,
                            suffix, usepercent, decimals, fill),
              true);
    return;
  }
  // One program, one thread, one log writing to a file: one pacer.
  static ProgressPacer pacer;
  // Built even when it is not due, since a held line must carry the latest counts.
  std::string line = progress_line(progress_text(iteration, total, 80, log.timestamp_prefix(),
                                                 prefix, suffix, usepercent, decimals, fill));
  if (pacer.due(log.clock().now(), suffix, iteration, total)) {
    // Clears the held line first, so that an older count does not come out ahead of this newer
    // one.
    log.hold({});
    log.write(line, true);
  } else {
    log.hold(std::move(line));
  }
}

}  // namespace hw
