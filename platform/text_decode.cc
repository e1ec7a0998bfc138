/*
 * Turns a response body into UTF-8 and counts the characters of such text. decode_text() takes the
 * charset from the Content-Type value and returns the body unchanged when it has no label or a
 * UTF-8 one and passes valid_utf8(). Other bodies go through convert_to_utf8(), with ISO-8859-1 as
 * the last resort.
 */
#include "platform/text_decode.h"

#include <algorithm>
#include <cctype>

namespace hw {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of the charset parameter, lower case, without quotes.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  std::string ct = lower(*content_type);
  size_t pos = ct.find("charset=");
  if (pos == std::string::npos) return std::nullopt;
  // 8 is the length of "charset=": for "text/html; charset=UTF-8" the value is "utf-8", already in
  // lower case.
  size_t begin = pos + 8;
  size_t end = ct.find_first_of("; \t", begin);
  std::string value = ct.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for a length of 2, 3 or
    // 4. E2 82 AC starts with 2, then becomes 0x82, then 0x20AC.
    unsigned cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Surrogates and values above U+10FFFF are no characters either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string decode_text(const std::string& body, const std::optional<std::string>& content_type) {
  std::optional<std::string> charset = charset_of(content_type);
  bool utf8_label = charset && (*charset == "utf-8" || *charset == "utf8");
  if ((!charset || utf8_label) && valid_utf8(body)) return body;
  if (charset && !utf8_label) {
    if (auto decoded = convert_to_utf8(body, *charset)) return *decoded;
  }
  // Reached only when the body has failed valid_utf8(); converting from UTF-8 to UTF-8 replaces
  // the bad bytes with U+FFFD.
  if (utf8_label) return *convert_to_utf8(body, "UTF-8");
  return *convert_to_utf8(body, "ISO-8859-1");
}

size_t count_characters(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    // Continuation bytes (10xxxxxx) are left out, so each character counts once, by its first
    // byte.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace hw
