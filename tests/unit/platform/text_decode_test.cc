/*
 * Checks that a body becomes UTF-8 according to the charset in its content type, with a fallback
 * when none is given or the name is unknown. Each decoded text is also counted, which ties the
 * decoder to the character counter.
 */
#include "platform/text_decode.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace hw {
namespace {

TEST(TextDecodeTest, DecodesByTheDeclaredCharset) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string expected;
    size_t characters;
  } cases[] = {
      {"caf\xC3\xA9", "text/html; charset=utf-8", "caf\xC3\xA9", 4},
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9", 4},
      {"caf\xC3\xA9", "text/html", "caf\xC3\xA9", 4},
      {"caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9", 4},
      {"caf\xE9", "text/html; Charset=\"latin1\"", "caf\xC3\xA9", 4},
      // Undeclared and not UTF-8: taken as ISO-8859-1.
      {"caf\xE9", "text/html", "caf\xC3\xA9", 4},
      {"\x82\xA0", "text/html; charset=Shift_JIS", "\xE3\x81\x82", 1},
      // Declared UTF-8 with a stray byte: the replacement character.
      {"a\xE9z", "text/html; charset=utf-8", "a\xEF\xBF\xBDz", 3},
      {"caf\xE9", "text/html; charset=no-such-charset", "caf\xC3\xA9", 4},
      {"", "text/html; charset=utf-8", "", 0},
  };
  for (const Case& c : cases) {
    std::string decoded = decode_text(c.body, c.content_type);
    EXPECT_EQ(decoded, c.expected) << c.body << " / " << c.content_type.value_or("(none)");
    // Counts characters, not bytes: "café" is five bytes but four characters, and the two
    // Shift_JIS bytes become one character of three bytes.
    EXPECT_EQ(count_characters(decoded), c.characters) << c.expected;
  }
}

}  // namespace
}  // namespace hw
