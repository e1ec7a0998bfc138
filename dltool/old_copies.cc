#include "dltool/old_copies.h"

#include <system_error>

#include "core/errors.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace hw {

namespace fs = std::filesystem;

fs::path keep_as_old_copy(Log& log, const fs::path& path) {
  const std::string stamped =
      path_utf8(path) + "_" + format_local(log.clock().now(), "%Y%m%d%H%M%S");
  for (int n = 1;; ++n) {
    const fs::path old = utf8_path(stamped + (n == 1 ? "" : "_" + std::to_string(n)) + ".old");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(old, ec))) continue;
    // Only a name that appeared since the look above is refused; then the
    // next one is tried. The line says only a rename that happened.
    if (rename_no_replace(path, old)) {
      log.info("Renaming " + path_utf8(path) + " \u2192 " + path_utf8(old));
      return old;
    }
  }
}

bool has_old_copy_form(const std::string& name, const std::string& final_path) {
  const std::string stem = final_path + "_";
  if (name.size() <= stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 ||
      name.compare(name.size() - 4, 4, ".old") != 0) {
    return false;
  }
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
