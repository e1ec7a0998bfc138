// The browser finder's questions answered on Linux and macOS.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/browser_system.h"

namespace hw {
namespace {

// Holds no state: each answer is asked of the system anew, so the one shared const object cannot
// go stale.
class PosixBrowserSystem : public BrowserSystem {
 public:
  OsKind os() const override {
#ifdef __APPLE__
    return OsKind::kMac;
#else
    return OsKind::kLinux;
#endif
  }

  // Fixed when the program is built: an x64 build that runs translated on an ARM machine still
  // answers kX64.
  CpuKind cpu() const override {
#if defined(__aarch64__) || defined(__arm64__)
    return CpuKind::kArm64;
#else
    return CpuKind::kX64;
#endif
  }

  bool is_executable_file(const std::string& path) const override {
    struct stat st {};
    // Directories often carry the execute bit too, so access() alone would let them pass; stat()
    // follows links, so a link to a program counts.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  }

  std::optional<std::string> real_path(const std::string& path) const override {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return real.string();
  }

  std::optional<std::string> environment(const std::string& name) const override {
    const char* value = getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::string> home_directory() const override {
    const char* home = getenv("HOME");
    // An empty HOME is treated like an unset one and falls through to the password database.
    if (home && *home) return std::string(home);
    struct passwd* pw = getpwuid(getuid());
    // Copied at once, because getpwuid() returns storage that a later call may overwrite.
    if (pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
  }

  std::optional<std::string> registry_string(RegistryRoot, RegistryView, const std::string&,
                                             const std::string&) const override {
    return std::nullopt;
  }

  std::optional<std::string> file_version(const std::string&) const override {
    return std::nullopt;
  }

  std::string version_answer(const std::string& program) const override {
    return first_version_line(program);
  }
};

}  // namespace

const BrowserSystem& this_system() {
  // Built on the first call, once even when several threads arrive together.
  static const PosixBrowserSystem system;
  return system;
}

}  // namespace hw
