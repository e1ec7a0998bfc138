#include "dltool/old_copies.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "platform/clock.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {

namespace fs = std::filesystem;

fs::path keep_as_old_copy(Log& log, const fs::path& path) {
  const std::string stamped =
      path_utf8(path) + "_" + format_local(log.clock().now(), "%Y%m%d%H%M%S");
  for (int n = 1;; ++n) {
    const fs::path old = utf8_path(stamped + (n == 1 ? "" : "_" + std::to_string(n)) + ".old");
    if (anything_at(old)) continue;
    // Only a name that appeared since the look above is refused; then the
    // next one is tried. The line says only a rename that happened.
    if (rename_no_replace(path, old)) {
      log.info("Renaming " + path_utf8(path) + " \u2192 " + path_utf8(old));
      return old;
    }
  }
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> old_copy_of(std::string_view name) {
  constexpr std::string_view kOld = ".old";
  constexpr size_t kStamp = 14;  // YYYYmmddHHMMSS
  if (!name.ends_with(kOld)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kOld.size());
  // "_N" after the stamp: the stamp's digits and an underscore stand before it.
  const size_t last = rest.rfind('_');
  if (last != std::string_view::npos && last > kStamp && rest.size() - last - 1 < kStamp &&
      all_digits(rest.substr(last + 1)) && rest[last + 1] != '0' && rest.substr(last + 1) != "1") {
    const std::string_view before = rest.substr(0, last);
    if (before[before.size() - kStamp - 1] == '_' &&
        all_digits(before.substr(before.size() - kStamp))) {
      rest = before;
    }
  }
  if (rest.size() < kStamp + 2 || rest[rest.size() - kStamp - 1] != '_' ||
      !all_digits(rest.substr(rest.size() - kStamp))) {
    return std::nullopt;
  }
  return std::string(rest.substr(0, rest.size() - kStamp - 1));
}

bool has_old_copy_form(const std::string& name, const std::string& final_path) {
  if (old_copy_of(name) != final_path) return false;
  // What follows the stem is part of the file's name: a separator of this
  // system in it (a backslash as well as "/" on Windows) would name another
  // directory, and the old copy named there may be removed.
  try {
    return utf8_path(name).parent_path() == utf8_path(final_path).parent_path();
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace hw
