// Old copies: a file that a transfer replaces is first renamed to a
// time-stamped ".old" name beside it, and never removed; a partial file's
// record may name one, and only a name of that form is trusted.
#pragma once

#include <filesystem>
#include <string>

#include "console/log.h"

namespace hw {

// Keeps the entry at `path` as an old copy: renames it to `path` + "_" +
// the clock's local "%Y%m%d%H%M%S" + ".old" or, when an entry bears that
// name, to the first free of "..._2.old", "..._3.old" and so on. No entry is
// ever removed or replaced. Prints "[INFO] Renaming {path} → {old copy}"
// once renamed. Returns the old copy's path; throws FileError, or
// FileInUseError when another program holds the file.
std::filesystem::path keep_as_old_copy(Log& log, const std::filesystem::path& path);

// True when `name` has the form keep_as_old_copy gives the old copies of
// `final_path`: `final_path` + "_" + something + ".old", in the same
// directory. A partial file's record names its old copy so; any other name
// in it is not trusted.
bool has_old_copy_form(const std::string& name, const std::string& final_path);

}  // namespace hw
