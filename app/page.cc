#include "app/page.h"

#include <algorithm>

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
  if (f.size() <= 3) return dlurl;
  // A malformed address may hold its key in an earlier field: mask the last.
  f[std::min<size_t>(f.size(), 6) - 1] = std::string(kMask);
  return join_fields(f, f.size());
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
