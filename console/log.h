// The console log lines: every line hoardwick prints goes through one Log,
// which owns the output and error streams. It stamps, tags and colours the
// lines and writes trace blocks. Control characters in a line's text are
// shown escaped ("\x1b"), so that no text from a server drives the
// terminal; only write() passes its text as it is. It also holds the run's secrets, which
// the callers mask where an address or an outside text enters a line: the
// lines themselves are written as they are given.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/secrets.h"
#include "platform/clock.h"

namespace hw {

class Log {
 public:
  enum class Kind { kWarning, kError };

  Log(std::ostream& out, std::ostream& err, Clock& clock);

  // The debug gate; read at each debug line. Closed until set.
  void set_debug_gate(std::function<bool()> gate) { gate_ = std::move(gate); }
  bool debug_enabled() const { return gate_ && gate_(); }

  // The run's secrets, and how an address or an outside text that holds
  // one may be shown.
  Secrets& secrets() { return secrets_; }
  const Secrets& secrets() const { return secrets_; }

  // "2025-03-07 14:05:09 " for the moment of the call.
  std::string timestamp_prefix() const;

  // Quiet: standard output takes only warnings, errors, summary() and
  // closing(); info, debug, progress and write() text are dropped. The
  // error stream is not touched. Off until set.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }

  void info(std::string_view text);            // "[INFO] " + text
  void summary(std::string_view text);         // "[INFO] " + text, also when quiet
  // Text without a line end, flushed, also when quiet: the closing lines.
  void closing(std::string_view text);
  void debug(std::string_view text);           // "[DEBUG] " + text, if the gate is open
  void debug(std::string_view text, bool on);  // "[DEBUG] " + text, if `on`
  void warning(std::string_view text);
  void error(std::string_view text);
  void plain_error(std::string_view text);  // "[ERROR] " + text, uncoloured
  // Separator, the error's description on the error stream, separator.
  void trace(Kind kind, const std::exception& e);
  void empty_line();
  // Text without a line end; flushed at once when `flush`.
  void write(std::string_view text, bool flush);
  // An info line left open (no line end, not flushed).
  void info_open(std::string_view text);
  // A line end, flushed.
  void end_line();
  // The description of an error on the error stream (kind and message).
  void describe_error(const std::exception& e);
  // A line on the error stream with the timestamp prefix.
  void error_stream_line(std::string_view text);

  // The clock that stamps the lines; other stamps of the same run (old
  // copies) take their time from it too.
  Clock& clock() { return clock_; }

  // Whether standard output is a terminal, where a progress line is redrawn
  // in place; otherwise (a file, a pipe, a mail) it is written as lines of
  // their own, a few of them. A terminal until set.
  void set_output_is_terminal(bool terminal) { output_is_terminal_ = terminal; }
  bool output_is_terminal() const { return output_is_terminal_; }

  // A progress drawing that was not due (into a file a progress line is
  // drawn now and then): written, as it stands, before the next text on
  // either stream, so that a log shows where a file stood when a line
  // followed; replaced by the next one held. Empty: none.
  void hold(std::string text) { held_ = quiet_ ? std::string() : std::move(text); }

 private:
  void put(std::ostream& s, std::string_view text, bool flush);
  // put() on standard output, unless quiet.
  void put_out(std::string_view text, bool flush);
  std::string line(std::string_view body) const;

  std::ostream& out_;
  std::ostream& err_;
  Clock& clock_;
  std::function<bool()> gate_;
  Secrets secrets_;
  bool output_is_terminal_ = true;
  bool quiet_ = false;
  std::string held_;
  // The last timestamp prefix and the second it shows.
  mutable std::chrono::system_clock::time_point stamp_second_;
  mutable std::string stamp_text_;
};

// "Kind: message" for any exception.
std::string describe(const std::exception& e);

}  // namespace hw
