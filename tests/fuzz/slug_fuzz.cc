// Slugs in both modes, with and without Unicode: a file-name slug names
// one file inside its directory, and a text slug is its own slug.
#include "app/slug.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value = hw::fuzz::as_text(data, size);
  for (bool unicode : {false, true}) {
    std::string name = hw::slugify(value, unicode, true);
    // Empty is allowed (the caller prefixes the upload number).
    hw::fuzz::require(name.empty() || hw::fuzz::is_plain_component(name),
                      "a file-name slug is one plain path component", name);
    std::string text = hw::slugify(value, unicode, false);
    hw::fuzz::require(hw::slugify(text, unicode, false) == text,
                      "the text slug of a text slug is itself", text);
  }
  return 0;
}
