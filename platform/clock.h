// Time and sleeping behind one small interface, so that code with pauses
// (the 3-second wait at start-up, the screenshot's settle loop) and code
// that stamps lines can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace hw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time now.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Pauses for the given time; throws Interrupted when a signal arrives.
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The real clock; sleep() wakes early and throws on Ctrl+C or SIGTERM.
Clock& system_clock();

// Formats t in local time with a strftime pattern ("%Y%m%d").
std::string format_local(std::chrono::system_clock::time_point t, const char* pattern);

// `t` (seconds since the epoch) as a calendar time in UTC (gmtime_r) or in
// local time (localtime_r) into `out`; false when the system cannot show
// it. clock_posix.cc and clock_win.cc hold the system's calls.
bool utc_calendar(std::int64_t t, std::tm& out);
bool local_calendar(std::int64_t t, std::tm& out);

// The seconds since the epoch of `tm` read as UTC (timegm).
std::int64_t utc_seconds(std::tm tm);

}  // namespace hw
