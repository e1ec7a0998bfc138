/*
 * Matches elements by class and takes "/"-separated addresses apart, so that an address can be
 * shown with its purchase key masked. withhold_key splits with split_fields, overwrites one field
 * and rebuilds with join_fields; empty fields survive the split, so the rest of the address comes
 * back unchanged. No state is kept between calls.
 */
#include "app/page.h"

#include <algorithm>
#include <cctype>

#include "app/log.h"

namespace hw {

bool has_class(const HtmlElement& e, std::string_view cls) {
  std::vector<std::string> classes = e.classes();
  std::string joined;
  for (const auto& c : classes) {
    if (c == cls) return true;
    if (!joined.empty()) joined += ' ';
    joined += c;
  }
  return !classes.empty() && joined == cls;
}

std::vector<std::string> split_fields(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string withhold_key(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  size_t key = f.size() >= 6 ? 5 : f.size() - 1;
  for (size_t i = f.size() - 1; i-- > 0;) {
    if (f[i] == "download") {
      key = i + 1;
      break;
    }
  }
  if (key < 3 && is_absolute(dlurl)) return dlurl;
  f[key] = std::string(kMask);
  return join_fields(f, f.size());
}

bool is_absolute(const std::string& link) {
  size_t end = link.find("://");
  if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(link[0]))) {
    return false;
  }
  return std::all_of(link.begin(), link.begin() + static_cast<long>(end), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string join_fields(const std::vector<std::string>& fields, size_t count, char sep) {
  std::string out;
  for (size_t i = 0; i < count && i < fields.size(); ++i) {
    if (i) out += sep;
    out += fields[i];
  }
  return out;
}

}  // namespace hw
