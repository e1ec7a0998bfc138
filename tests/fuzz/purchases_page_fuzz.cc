// A purchases page: its items read, and each item's download address split
// the way the item loop splits it. The item segment names a directory
// inside the download directory, and the purchase key never reaches the
// log in clear.
#include "app/item_loop.h"
#include "app/listing.h"
#include "app/page.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// True when `key` shows in `text` as a word of its own: at the text's edge
// or next to a blank, a control character or one of the characters that
// part the fields of an address or of markup. Keys are masked where they
// stand whole, so that a short key cannot eat into other words; a key that
// only shows as the start of a longer word ("div>\n  <" inside
// "div>\n  <div class=", an address that ran on through the markup) is not
// a key standing in the line.
bool shows_whole(const std::string& text, const std::string& key) {
  auto parts = [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 ||
           std::string_view("/?&=#\"'<>").find(c) != std::string_view::npos;
  };
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t end = at + key.size();
    if ((at == 0 || parts(text[at - 1])) && (end == text.size() || parts(text[end]))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the program does: a page nested past the limit is refused unparsed.
  if (!hw::html_depth_within(hw::fuzz::as_text(data, size))) return 0;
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
  // Nor is a key leaked that the line's own words complete (a title ending
  // in "p" and the key "p. url: https:"): the log is searched with those
  // words cut out.
  std::string shown = captured.text();
  for (const std::string fixed : {"Item found - Title: ", ". url: "}) {
    for (size_t at = 0; (at = shown.find(fixed, at)) != std::string::npos;) {
      shown.replace(at, fixed.size(), "\n");
    }
  }
  for (const hw::Item& item : items) {
    std::vector<std::string> fields = hw::split_fields(item.dlurl);
    if (fields.size() >= 6 && fields[5].size() >= 6 &&
        skeleton.text().find(fields[5]) == std::string::npos) {
      hw::fuzz::require(!shows_whole(shown, fields[5]), "the purchase key is withheld from the log",
                        fields[5]);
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
