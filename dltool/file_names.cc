#include "dltool/file_names.h"

#include "platform/files.h"

namespace hw {

std::string shorten_name(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t point = name.rfind('.');
  std::string extension = point == std::string::npos || point == 0 ? "" : name.substr(point);
  if (extension.size() >= limit) extension.clear();  // no stem would be left beside it
  size_t keep = limit - extension.size();
  // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

size_t name_budget(const std::filesystem::path& dir) {
  size_t limit = name_limit(dir);
  return limit > kSuffixRoom ? limit - kSuffixRoom : 1;
}

std::string offered_name(const std::string& url, const HeaderMap& headers) {
  std::string name;
  auto disposition = headers.get("Content-Disposition");
  size_t at = disposition ? disposition->rfind("filename=") : std::string::npos;
  if (at != std::string::npos) {
    name = disposition->substr(at + 9);
    const char* strip = "\"';";
    size_t b = name.find_first_not_of(strip);
    size_t e = name.find_last_not_of(strip);
    name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
  } else {
    name = url.substr(url.rfind('/') + 1);
    name = name.substr(0, name.find('?'));
  }
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  return name;
}

bool names_a_file(const std::string& name) {
  // The system ends a name at NUL: "..\0x" would name the parent.
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

}  // namespace hw
