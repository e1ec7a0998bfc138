// The user's home directory and environment variables, for paths in the
// settings file written the way a shell user writes them ("~/Backups") or
// a Windows user does ("%USERPROFILE%\Backups").
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hw {

// `path` with a leading "~" that stands alone or is followed by a path
// separator replaced by the user's home directory; every other path
// ("~user/x", "a/~", "~x") unchanged. Throws FileError naming `path` when
// the path needs the home directory and the system does not tell it.
std::string expand_home(const std::string& path);

// On Windows, `value` (a path setting as written, before its "%%" and
// "%(key)s" are read) with every "%NAME%" replaced by the environment
// variable's value; on other systems, where "%" names no variable,
// `value` unchanged. Throws FormatError naming a variable that is not set.
std::string expand_environment(const std::string& value);

// What expand_environment does on Windows, with `lookup` giving a
// variable's value (nullopt: not set): "%%" and "%(" are left for the
// settings' own reading, so is a "%" that no second "%" closes; a value put
// in has its "%" doubled, so that it stands as it is.
std::string expand_variables(
    const std::string& value,
    const std::function<std::optional<std::string>(const std::string&)>& lookup);

}  // namespace hw
