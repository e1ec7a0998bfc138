// A purchases page: its items read, and each item's download address split
// the way the item loop splits it. The item segment names a directory
// inside the download directory, and the purchase key never reaches the
// log in clear.
#include "app/item_loop.h"
#include "app/listing.h"
#include "app/page.h"
#include "platform/errors.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hw::HtmlDocument page(hw::fuzz::as_text(data, size));
  hw::fuzz::CapturedLog captured;
  std::vector<hw::Item> items;
  try {
    items = hw::read_items(page, "https://store.example/my-purchases", captured.log);
  } catch (const hw::FormatError&) {
    return 0;
  }
  // The fixed parts of the item lines: a key that is part of them shows
  // up without being leaked.
  hw::fuzz::CapturedLog skeleton;
  skeleton.log.debug("Item found - Title: . url: " + std::string(hw::kMask));
  for (const hw::Item& item : items) {
    std::vector<std::string> fields = hw::split_fields(item.dlurl);
    if (fields.size() >= 6 && fields[5].size() >= 6 &&
        skeleton.text().find(fields[5]) == std::string::npos) {
      hw::fuzz::require(captured.text().find(fields[5]) == std::string::npos,
                        "the purchase key is withheld from the log", fields[5]);
    }
    try {
      hw::ItemAddress a = hw::parse_dlurl(item.dlurl);
      hw::fuzz::require(hw::fuzz::is_plain_component(a.gamedirectory),
                        "the item segment names a directory inside the download directory",
                        a.gamedirectory);
    } catch (const hw::FormatError&) {
    }
  }
  return 0;
}
