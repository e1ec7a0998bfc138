#include "core/text_lines.h"

namespace hw {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

size_t space_at(std::string_view t) {
  if (t.empty()) return 0;
  auto b = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || (c0 >= 0x1C && c0 <= 0x20)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    // U+2000-U+200A, U+2028, U+2029, U+202F
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

namespace {

// Byte length of the white space character that ends `t`, or 0. Every
// space of space_at() is one to three bytes long.
size_t space_before_end(std::string_view t) {
  for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    std::string_view tail = t.substr(t.size() - n);
    if (space_at(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view strip_space(std::string_view text) {
  for (size_t n; (n = space_at(text)) > 0;) text.remove_prefix(n);
  for (size_t n; (n = space_before_end(text)) > 0;) text.remove_suffix(n);
  return text;
}

size_t indent_of(std::string_view text) {
  size_t count = 0;
  for (size_t n; (n = space_at(text)) > 0; ++count) text.remove_prefix(n);
  return count;
}

}  // namespace hw
