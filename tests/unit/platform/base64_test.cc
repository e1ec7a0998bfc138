/*
 * Checks base64_decode against fixed texts, malformed ones and a long payload encoded by the test
 * itself.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace hw {
namespace {

TEST(Base64Test, DecodesEveryPaddingForm) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
      {"QUJD\nREVG\n", "ABCDEF"},  // line breaks are allowed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

// In turn: a group of three, missing padding, a letter outside the alphabet, data after the
// padding, and a lone letter, whose 6 bits make no byte.
TEST(Base64Test, RejectsWhatIsNotCleanBase64) {
  for (const char* text : {"QUJ", "QQ", "QU*D", "QQ==QUJD", "Q==="}) {
    EXPECT_THROW(base64_decode(text), FormatError) << text;
  }
}

TEST(Base64Test, DecodesAPayloadLongerThanOneStep) {
  // More than the 1 MiB that is handed to OpenSSL at a time.
  std::string bytes;
  // A multiple of 3, so the loop below needs no padding; it yields 1200000 letters.
  for (int i = 0; i < 900000; ++i) bytes += static_cast<char>(i * 7);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts stop a negative char from spreading its sign bits. Bytes 0, 7, 14 give the indexes
    // 0, 0, 28, 14: "AAcO".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) text += kAlphabet[(v >> s) & 63];
  }
  EXPECT_EQ(base64_decode(text), bytes);
}

}  // namespace
}  // namespace hw
