// Shared pieces of the fuzz targets: the input as text, its split into
// lines, a quiet log, and the property check that stops a run with the
// failing input kept by libFuzzer (or named by the corpus replay).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/log.h"
#include "platform/clock.h"

namespace hw::fuzz {

inline std::string as_text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Ends the process when a property does not hold: libFuzzer reports the
// abort as a finding and saves the input.
inline void require(bool holds, const char* property, std::string_view value) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\nvalue (%zu bytes): ", property, value.size());
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7f) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

// True when `name`, used as one path component, stays inside its
// directory: no separator, no NUL (the system would cut the name there),
// not "." or "..".
inline bool is_plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Lines split the way the subprocess reader splits a child's output: at
// "\n", a trailing "\r" dropped, a last unterminated line kept.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

class FixedClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  }
  void sleep(std::chrono::milliseconds) override {}
};

// A log whose lines (debug included) are kept for property checks.
struct CapturedLog {
  std::ostringstream out, err;
  FixedClock clock;
  Log log{out, err, clock};

  CapturedLog() {
    log.set_debug_gate([] { return true; });
  }
  std::string text() const { return out.str() + err.str(); }
};

}  // namespace hw::fuzz
