// Time and sleeping behind one small interface, so that code with pauses
// (the 3-second wait at start-up, the screenshot's settle loop) and code
// that stamps lines can be tested without waiting.
#pragma once

#include <chrono>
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

}  // namespace hw
