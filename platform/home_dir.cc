/*
 * Expands "%NAME%" in one left-to-right pass, with values from the caller's lookup, and leaves the
 * text ready for the later "%%" and "%(key)s" reading.
 */
#include "platform/home_dir.h"

#include "core/errors.h"

namespace hw {

std::string expand_variables(
    const std::string& value,
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char next = i + 1 < value.size() ? value[i + 1] : '\0';
    const size_t close = value.find('%', i + 1);
    if (value[i] != '%' || next == '(' || close == std::string::npos) {
      out += value[i];
      continue;
    }
    if (next == '%') {
      out += "%%";
      // Stepping past the second "%" keeps it from opening a name: "%%A%" comes out unchanged.
      ++i;
      continue;
    }
    const std::string name = value.substr(i + 1, close - i - 1);
    const std::optional<std::string> found = lookup(name);
    if (!found) throw FormatError("%" + name + "% is not set in the environment");
    for (char c : *found) out += c == '%' ? std::string("%%") : std::string(1, c);
    // Resumes after the closing "%", so names inside an inserted value are not expanded.
    i = close;
  }
  return out;
}

}  // namespace hw
