// Old copies: a file that a transfer replaces is first renamed to a
// time-stamped ".old" name beside it, and never removed; a partial file's
// record may name one, and only a name of that form is trusted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/log.h"

namespace hw {

// Keeps the entry at `path` as an old copy: renames it to `path` + "_" +
// the clock's local "%Y%m%d%H%M%S" + ".old" or, when an entry bears that
// name, to the first free of "..._2.old", "..._3.old" and so on. No entry is
// ever removed or replaced. Prints "[INFO] Renaming {path} → {old copy}"
// once renamed. Returns the old copy's path; throws FileError, or
// FileInUseError when another program holds the file.
std::filesystem::path keep_as_old_copy(Log& log, const std::filesystem::path& path);

// The name of the file that `name` is an old copy of, when `name` has
// one of the forms keep_as_old_copy gives: "<file>_YYYYmmddHHMMSS.old" or
// "<file>_YYYYmmddHHMMSS_N.old" (N a number from 2, no leading zero);
// nullopt for every other name. The transfer and the library page both
// read old copies through here.
std::optional<std::string> old_copy_of(std::string_view name);

// True when `name` has the form keep_as_old_copy gives the old copies of
// `final_path` (old_copy_of gives `final_path`), in the same directory. A partial file's record
// names its old copy so; any other name in it is not trusted.
bool has_old_copy_form(const std::string& name, const std::string& final_path);

}  // namespace hw
