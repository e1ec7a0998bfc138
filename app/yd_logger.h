// The two adapters between the video downloader and hoardwick's log lines:
// ydLogger receives the downloader's messages at four entry points, and
// yd_hook its progress records; both turn them into console lines.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/log.h"

namespace hw {

// One progress report of the downloader: field name to value ("status" is
// "downloading", "finished" or "error").
using ProgressRecord = std::map<std::string, std::string>;

// Holds no state of its own: `log` and `debug_on` are the run's and must
// outlive it. `debug_on` answers whether debug_logs is "ON" and is asked
// at each debug call, so the setting is read when the message arrives.
class ydLogger {
 public:
  ydLogger(Log& log, std::function<bool()> debug_on) : log_(log), debug_on_(std::move(debug_on)) {}

  // A message that begins "[debug] " (case and blank included) becomes a
  // debug line when debug_on() says so and nothing otherwise; any other
  // message is the downloader's ordinary chatter and becomes an info line.
  void debug(const std::string& message);
  // An info line.
  void info(const std::string& message);
  // A warning line.
  void warning(const std::string& message);
  // An error line.
  void error(const std::string& message);

 private:
  Log& log_;
  std::function<bool()> debug_on_;
};

// Prints the info line that a download has ended when the record's
// "status" is "finished"; any other record prints nothing.
void yd_hook(const ProgressRecord& d, Log& log);

}  // namespace hw
