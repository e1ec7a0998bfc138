#include "app/page.h"

#include <algorithm>
#include <cctype>

#include "app/item_loop.h"
#include "app/library_page.h"
#include "app/log.h"
#include "core/errors.h"
#include "dltool/file_names.h"
#include "platform/files.h"
#include "platform/run_lock.h"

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

bool is_own_top_name(const std::string& name) {
  std::string f = name;
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f == kTrackFile || f == kRunLockFile || f == kLibraryJson || f == kLibraryHtml ||
         f.starts_with(std::string(kLibraryJson) + kDamagedMark) || is_temporary_name(f);
}

namespace {

// The name `segment` takes in `download_dir` before it is made distinct:
// mapped where the system or the file system wants it, cut to the name
// limit; each change with a warning line.
std::string accepted_name(Log& log, const std::filesystem::path& download_dir,
                          const std::string& segment) {
  const size_t limit = name_limit(download_dir);
  std::string name = shorten_name(name_for_system(segment), limit);
  // Shortened before the file system is asked, so that a long name is not
  // taken for one it refuses; a name it accepts stays as earlier runs gave it.
  if (!system_maps_names() && refuses_name(download_dir, name)) {
    name = shorten_name(portable_name(name), limit);
  }
  if (name != segment) {
    log.warning("Item directory " + segment + " is not allowed by the file system; changed to " +
                name);
  }
  return name;
}

}  // namespace

void ItemDirectories::decide(Log& log, const std::filesystem::path& download_dir,
                             const std::vector<std::string>& segments, GivenNames& names) {
  std::error_code ec;
  if (!std::filesystem::is_directory(download_dir, ec)) make_directories(download_dir);
  const size_t limit = name_limit(download_dir);
  for (const std::string& segment : segments) {
    if (segment_refusal(segment) || names_.count(segment)) continue;
    const std::string name = accepted_name(log, download_dir, segment);
    // Directories are compared by the fold alone: a look at every earlier
    // directory on disk for each item would grow with the square of the list.
    const std::string given =
        distinct_name(download_dir, segment, name, limit, names, is_own_top_name, false);
    if (given != name) {
      log.warning("Item directory " + name + " is taken in " + path_utf8(download_dir) +
                  "; kept as " + given);
    }
    names_[segment] = given;
  }
}

const std::string* ItemDirectories::name_of(const std::string& segment) const {
  auto it = names_.find(segment);
  return it == names_.end() ? nullptr : &it->second;
}

std::filesystem::path item_directory(const std::filesystem::path& download_dir,
                                     const std::string& segment, const ItemDirectories* decided) {
  const std::string* chosen = decided ? decided->name_of(segment) : nullptr;
  const std::filesystem::path name = utf8_path(chosen ? *chosen : item_directory_name(segment));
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
