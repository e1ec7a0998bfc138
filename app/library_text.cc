#include "app/library_text.h"

#include <cstdio>

#include "core/url.h"
#include "core/utf8.h"

namespace hw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length that the lead byte `c` (0x80 or more) gives its UTF-8
// sequence, or 0 for a byte that leads none; whether the sequence is
// well-formed is valid_utf8's to say.
size_t sequence_length(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// The entity or replacement that `c`, an ASCII byte, becomes in HTML
// text; empty when it stands as it is.
std::string_view escaped_ascii(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return kReplacement;
      return {};
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A sequence that is not well-formed loses its first byte only; the
      // rest is looked at again.
      const size_t n = sequence_length(c);
      if (n != 0 && valid_utf8(text.substr(i, n))) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += kReplacement;
        ++i;
      }
      continue;
    }
    const std::string_view escaped = escaped_ascii(c);
    if (escaped.empty()) {
      out += static_cast<char>(c);
    } else {
      out += escaped;
    }
    ++i;
  }
  return out;
}

std::string file_href(std::string_view gamedirectory, std::string_view name) {
  return url_encode(gamedirectory) + "/" + url_encode(name);
}

std::string human_size(uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Move up while the rounded figure would need a fourth digit.
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  std::snprintf(buf, sizeof buf, "%.*f %s", decimals, value, units[unit]);
  return buf;
}

std::string plural(uintmax_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace hw
