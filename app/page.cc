#include "app/page.h"

#include <algorithm>
#include <cctype>

#include "app/log.h"
#include "core/errors.h"
#include "dltool/file_names.h"
#include "platform/files.h"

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

std::optional<std::string> segment_refusal(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return "it names no directory";
  if (segment.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "it holds a path separator";
  }
  // "C:users" is relative to the current directory of drive C on Windows.
  if (segment.size() >= 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
      segment[1] == ':') {
    return "it begins with a drive";
  }
  return std::nullopt;
}

std::string item_directory_name(const std::string& segment) { return name_for_system(segment); }

std::filesystem::path item_directory(const std::filesystem::path& download_dir,
                                     const std::string& segment) {
  const std::filesystem::path name = utf8_path(item_directory_name(segment));
  const bool one_component = std::distance(name.begin(), name.end()) == 1;
  if (segment_refusal(segment) || name.has_root_name() || name.has_root_directory() ||
      !one_component || name == "." || name == "..") {
    throw FileError("the item directory \"" + segment + "\" would not lie inside " +
                    path_utf8(download_dir));
  }
  std::filesystem::path joined = download_dir / name;
  // After the join, on this system's rules: the parent is the download
  // directory itself.
  if (joined.lexically_normal().parent_path() !=
      (download_dir / "").lexically_normal().parent_path()) {
    throw FileError("the item directory \"" + segment + "\" would not lie inside " +
                    path_utf8(download_dir));
  }
  return joined;
}

bool item_segment_usable(const std::string& dlurl, Log& log) {
  std::vector<std::string> f = split_fields(dlurl);
  if (f.size() < 6) return true;
  std::optional<std::string> why = segment_refusal(f[3]);
  if (!why) return true;
  log.warning("Skipped item " + withhold_key(dlurl) + ": its path segment \"" + f[3] +
              "\" cannot name a directory inside the download directory (" + *why + ")");
  return false;
}

}  // namespace hw
