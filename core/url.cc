#include "core/url.h"

#include <algorithm>
#include <cctype>

namespace hw {

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string strip_address_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = std::min(text.find("http://", i), text.find("https://", i));
    if (at == std::string_view::npos) break;
    // The address runs to the first blank, quote, bracket or angle bracket.
    size_t end = text.find_first_of(" \t\r\n\"'<>()[]{}", at);
    if (end == std::string_view::npos) end = text.size();
    // Punctuation that ends a sentence or a list item is not the address's.
    size_t keep = end;
    while (keep > at && std::string_view(",.;:").find(text[keep - 1]) != std::string_view::npos) {
      --keep;
    }
    std::string_view address = text.substr(at, keep - at);
    out.append(text.substr(i, at - i));
    out.append(address.substr(0, address.find_first_of("?#")));
    out.append(text.substr(keep, end - keep));
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace hw
