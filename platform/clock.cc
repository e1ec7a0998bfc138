/*
 * Supplies the process-wide real clock and local-time formatting. Pauses are measured on the
 * steady clock, so a change of the wall time neither stretches nor shortens them.
 */
#include "platform/clock.h"

#include <ctime>
#include <thread>

#include "platform/interrupt.h"

namespace hw {
namespace {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::now();
  }
  void sleep(std::chrono::milliseconds d) override {
    // Sleep in small steps so that Ctrl+C ends the pause quickly.
    auto end = std::chrono::steady_clock::now() + d;
    // The interrupt check comes before the time check, so even a zero or negative pause can throw.
    // A 120 ms pause sleeps about 50, 50 and 20 ms.
    for (;;) {
      throw_if_interrupted();
      auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          left, std::chrono::milliseconds(50)));
    }
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::string format_local(std::chrono::system_clock::time_point t, const char* pattern) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  local_calendar(static_cast<std::int64_t>(tt), tm);
  char buf[128];
  // strftime returns 0 when the result does not fit in 128 bytes, which yields an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace hw
