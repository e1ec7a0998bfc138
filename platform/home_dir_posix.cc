#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "platform/home_dir.h"

namespace hw {
namespace {

// $HOME as shells take it, else the account's entry in the password
// database (a service started without HOME).
std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  std::string home = home_directory();
  if (home.empty()) {
    throw FileError("cannot resolve '" + path + "': the home directory is not known");
  }
  // "~/x" with home "/" gives "/x", not "//x".
  if (path.size() > 1 && home.back() == '/') home.pop_back();
  return home + path.substr(1);
}

// "%" is an ordinary character of a POSIX path.
std::string expand_environment(const std::string& value) { return value; }

}  // namespace hw
