// The fingerprint the system's own tool gives a file: what every
// fingerprint of the program must equal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace hw {

// The first field of `sha256sum FILE` (without the backslash that marks an
// escaped name); "" when the tool fails.
inline std::string sha256sum(const std::filesystem::path& file) {
  std::string quoted = "'";
  for (char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::FILE* p = popen(("sha256sum -- " + quoted).c_str(), "r");
  if (!p) return "";
  char buf[80] = {};
  size_t n = std::fread(buf, 1, 65, p);
  pclose(p);
  const size_t at = n > 0 && buf[0] == '\\' ? 1 : 0;
  return n >= at + 64 ? std::string(buf + at, 64) : "";
}

}  // namespace hw
