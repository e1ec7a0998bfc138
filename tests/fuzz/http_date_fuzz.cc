// HTTP dates: the Last-Modified reading of the transfer and the CDN's
// modification date, which becomes part of a file name.
#include <algorithm>
#include <cctype>

#include "app/upload.h"
#include "core/errors.h"
#include "net/http_session.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = hw::fuzz::as_text(data, size);
  hw::parse_http_date(text);
  std::string date;
  try {
    date = hw::modification_date(text);
  } catch (const hw::FormatError&) {
    return 0;
  }
  hw::fuzz::require(
      date.size() == 8 &&
          std::all_of(date.begin(), date.end(), [](unsigned char c) { return std::isdigit(c); }),
      "a modification date is eight digits", date);
  return 0;
}
