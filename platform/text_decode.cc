#include "platform/text_decode.h"

#include <algorithm>
#include <cctype>

#include "core/utf8.h"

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

}  // namespace hw
