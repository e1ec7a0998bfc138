/*
 * Uses the reentrant calls, which fill the caller's tm instead of a shared static one.
 */
#include "platform/clock.h"

namespace hw {

bool utc_calendar(std::int64_t t, std::tm& out) {
  const time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, &out) != nullptr;
}

bool local_calendar(std::int64_t t, std::tm& out) {
  const time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

// timegm may normalise the fields; it changes only this by-value copy.
std::int64_t utc_seconds(std::tm tm) { return static_cast<std::int64_t>(timegm(&tm)); }

}  // namespace hw
