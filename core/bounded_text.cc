#include "core/bounded_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>

namespace hw {
namespace {

// The length of the control character at `text[i]`: 1 for C0 and DEL, 2
// for a C1 character in UTF-8 (C2 80 to C2 9F), 0 for anything else.
size_t control_at(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

bool json_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

std::string lower_name(std::string_view text, size_t& at) {
  std::string name;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') break;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    ++at;
  }
  return name;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never hold others, or whose end tag a page may leave out:
// they do not add to the depth.
bool adds_no_depth(const std::string& name) {
  static const std::set<std::string> kNames = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
      "source", "track", "wbr", "keygen", "p", "li", "dt", "dd", "option", "optgroup", "tr",
      "td", "th", "thead", "tbody", "tfoot", "colgroup", "caption", "rb", "rt", "rtc", "rp",
      "html", "head", "body", "!doctype"};
  return kNames.count(name) > 0;
}

// The position after the first case-insensitive `needle` at or after `at`;
// the end of `text` when there is none.
size_t after(std::string_view text, size_t at, std::string_view needle) {
  for (size_t i = at; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k]) ++k;
    if (k == needle.size()) return i + k;
  }
  return text.size();
}

}  // namespace

bool html_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos && at < text.size();
       at = text.find('<', at)) {
    ++at;
    if (text.compare(at, 3, "!--") == 0) {
      at = after(text, at + 3, "-->");
      continue;
    }
    const bool end_tag = at < text.size() && text[at] == '/';
    if (end_tag) ++at;
    if (at >= text.size() || !is_letter(text[at])) continue;
    const std::string name = lower_name(text, at);
    const size_t close = text.find('>', at);
    if (close == std::string_view::npos) break;
    const bool self_closing = close > at && text[close - 1] == '/';
    at = close + 1;
    if (adds_no_depth(name)) continue;
    if (end_tag) {
      if (depth > 0) --depth;
      continue;
    }
    if (self_closing) continue;
    if (name == "script" || name == "style") {
      at = after(text, at, "</" + name);
      continue;
    }
    if (++depth > max_depth) return false;
  }
  return true;
}

std::string escape_controls(std::string_view text, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = keep_line_ends && text[i] == '\n' ? 0 : control_at(text, i);
    char buf[8];
    if (n == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
    } else if (n == 2) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool has_controls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i)) return true;
  }
  return false;
}

std::string replace_controls(std::string_view text, char substitute) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = control_at(text, i);
    if (n == 0) {
      out += text[i];
    } else {
      out += substitute;
      i += n - 1;
    }
  }
  return out;
}

std::string excerpt(std::string_view text, size_t limit) {
  std::string shown = escape_controls(text.substr(0, std::min(text.size(), limit)));
  if (text.size() <= limit && shown.size() <= limit) return shown;
  // The limit counts what is shown: a control character shows as four
  // characters or more, so a text full of them keeps fewer bytes.
  size_t keep = std::min(text.size(), limit);
  for (;;) {
    // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    shown = escape_controls(text.substr(0, keep));
    if (shown.size() <= limit) break;
    keep /= 2;
  }
  return shown + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace hw
