// The cookie file: every line read, and each cookie written back as the
// one line libcurl's cookie engine receives.
#include <algorithm>
#include <sstream>

#include "core/errors.h"
#include "formats/cookie_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(hw::fuzz::as_text(data, size));
  std::vector<hw::Cookie> cookies;
  try {
    cookies = hw::read_cookies(in, "cookies.txt");
  } catch (const hw::FormatError&) {
    return 0;
  }
  for (const hw::Cookie& c : cookies) {
    std::string line = hw::netscape_line(c);
    // One cookie, one line of seven fields: nothing of a hostile value may
    // add a line or a field in libcurl's reading.
    hw::fuzz::require(line.find('\n') == std::string::npos, "a cookie line holds no line end",
                      line);
    hw::fuzz::require(std::count(line.begin(), line.end(), '\t') == 6,
                      "a cookie line has seven fields", line);
  }
  return 0;
}
