/*
 * These calls take the destination first and return 0 on success, the reverse of the POSIX pair's
 * order and null test.
 */
#include "platform/clock.h"

namespace hw {

bool utc_calendar(std::int64_t t, std::tm& out) {
  const __time64_t tt = t;
  return _gmtime64_s(&out, &tt) == 0;
}

bool local_calendar(std::int64_t t, std::tm& out) {
  const __time64_t tt = t;
  return _localtime64_s(&out, &tt) == 0;
}

std::int64_t utc_seconds(std::tm tm) { return _mkgmtime64(&tm); }

}  // namespace hw
