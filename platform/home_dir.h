// The user's home directory, for paths in the settings file written the
// way a shell user writes them ("~/Backups").
#pragma once

#include <string>

namespace hw {

// `path` with a leading "~" that stands alone or is followed by a path
// separator replaced by the user's home directory; every other path
// ("~user/x", "a/~", "~x") unchanged. Throws FileError naming `path` when
// the path needs the home directory and the system does not tell it.
std::string expand_home(const std::string& path);

}  // namespace hw
