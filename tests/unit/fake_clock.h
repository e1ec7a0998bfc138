// A clock for unit tests: a fixed local time that sleeping moves forward
// without waiting.
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace hw {

class FakeClock : public Clock {
 public:
  FakeClock(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    now_ = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  std::chrono::system_clock::time_point now() override { return now_; }
  void sleep(std::chrono::milliseconds d) override {
    slept += d;
    now_ += d;
  }
  std::chrono::milliseconds slept{0};

 private:
  std::chrono::system_clock::time_point now_;
};

}  // namespace hw
