// The resume marker: its text parsed, and the resume point compared with
// item numbers the way the item loop compares them.
#include <climits>
#include <nlohmann/json.hpp>

#include "app/item_loop.h"
#include "core/errors.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json track;
  try {
    track = hw::parse_marker(hw::fuzz::as_text(data, size), "Downloads/hoardwick-track.txt");
  } catch (const hw::FormatError&) {
    return 0;
  }
  for (int cur : {0, 1, 2, 1000, INT_MAX}) {
    try {
      hw::before_resume(cur, track, "Downloads/hoardwick-track.txt");
    } catch (const hw::FormatError&) {
    }
  }
  return 0;
}
