// The console log lines: every line hoardwick prints goes through one Log,
// which owns the output and error streams. It stamps, tags and colours the
// lines, writes trace blocks, and withholds secrets: a value registered
// with withhold() is replaced by the mask in everything written to either
// stream, whatever line or error description carries it.
#pragma once

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace hw {

inline constexpr std::string_view kMask = "********";

class Log {
 public:
  enum class Kind { kWarning, kError };

  Log(std::ostream& out, std::ostream& err, Clock& clock);

  // The debug gate; read at each debug line. Closed until set.
  void set_debug_gate(std::function<bool()> gate) { gate_ = std::move(gate); }
  bool debug_enabled() const { return gate_ && gate_(); }

  // Registers a secret. Values shorter than kMinSecret are ignored: a
  // two-letter cookie such as lang=en would otherwise mask ordinary text.
  static constexpr size_t kMinSecret = 6;
  void withhold(const std::string& secret);
  // `text` with every registered secret replaced by the mask.
  std::string mask(std::string_view text) const;

  // "2025-03-07 14:05:09 " for the moment of the call.
  std::string timestamp_prefix() const;

  void info(std::string_view text);            // "[INFO] " + text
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

  // The clock that stamps the lines; other stamps of the same run (old
  // copies) take their time from it too.
  Clock& clock() { return clock_; }

 private:
  void put(std::ostream& s, std::string_view text, bool flush);
  std::string line(std::string_view body) const;

  std::ostream& out_;
  std::ostream& err_;
  Clock& clock_;
  std::function<bool()> gate_;
  std::vector<std::string> secrets_;  // longest first
};

// "Kind: message" for any exception.
std::string describe(const std::exception& e);

}  // namespace hw
