/*
 * Puts a common source label in front of the downloader's messages and hands them to Log at the
 * matching level. Progress records are reduced to one info line when a download finishes.
 */
#include "app/yd_logger.h"

#include <string_view>

namespace hw {
namespace {

constexpr std::string_view kSource = "External links downloader: ";

std::string from_downloader(const std::string& message) { return std::string(kSource) + message; }

}  // namespace

void ydLogger::debug(const std::string& message) {
  if (message.starts_with("[debug] ")) {
    // An empty debug_on_ counts as off; calling it would throw std::bad_function_call.
    log_.debug(from_downloader(message), debug_on_ && debug_on_());
  } else {
    log_.info(from_downloader(message));
  }
}

void ydLogger::info(const std::string& message) { log_.info(from_downloader(message)); }

void ydLogger::warning(const std::string& message) { log_.warning(from_downloader(message)); }

void ydLogger::error(const std::string& message) { log_.error(from_downloader(message)); }

void yd_hook(const ProgressRecord& d, Log& log) {
  auto status = d.find("status");
  // A record without "status" is passed over.
  if (status != d.end() && status->second == "finished") {
    log.info(from_downloader("done downloading, now post-processing ..."));
  }
}

}  // namespace hw
