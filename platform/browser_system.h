// What a system answers to the browser finder's few questions (where a
// file is, what the environment and the registry hold, what a program says
// its version is): browser_system_posix.cc and browser_system_win.cc hold
// this system's answers; browser/browser_finder.h asks them, and tests
// give fake answers to check every system's search on any system.
#pragma once

#include <optional>
#include <string>

namespace hw {

enum class OsKind { kLinux, kMac, kWindows };
enum class CpuKind { kX64, kArm64 };

enum class RegistryRoot { kCurrentUser, kLocalMachine };
enum class RegistryView { k64, k32 };

// What a system answers. Paths are UTF-8 strings in the system's own form
// ("C:\\Program Files\\..." on Windows). Every answer is nullopt (or false,
// or empty) when the system has none; none of them throws, except that
// version_answer() passes Interrupted on.
struct BrowserSystem {
  virtual ~BrowserSystem() = default;

  virtual OsKind os() const = 0;
  virtual CpuKind cpu() const = 0;

  // True for a regular file this process may execute (on Windows: a file
  // that exists).
  virtual bool is_executable_file(const std::string& path) const = 0;

  // The path with every symbolic link resolved; nullopt when it does not
  // exist.
  virtual std::optional<std::string> real_path(const std::string& path) const = 0;

  // An environment variable; nullopt when unset.
  virtual std::optional<std::string> environment(const std::string& name) const = 0;

  // The user's home directory ($HOME, else the password database; on
  // Windows %USERPROFILE%).
  virtual std::optional<std::string> home_directory() const = 0;

  // A string value (REG_SZ or REG_EXPAND_SZ, expanded) of the registry key
  // `key` ("Software\\Google\\Chrome\\BLBeacon") under `root`, read in
  // `view`; `value_name` empty means the key's default value. Only Windows
  // has a registry: nullopt elsewhere.
  virtual std::optional<std::string> registry_string(RegistryRoot root, RegistryView view,
                                                     const std::string& key,
                                                     const std::string& value_name) const = 0;

  // The file version of an executable's version resource
  // ("120.0.6099.224"). Only Windows: nullopt elsewhere.
  virtual std::optional<std::string> file_version(const std::string& path) const = 0;

  // The first line of standard output of `program --version` (the child's
  // other output is dropped); empty when it cannot be started, prints
  // nothing, or does not end within a few seconds. Throws Interrupted on
  // Ctrl+C.
  virtual std::string version_answer(const std::string& program) const = 0;
};

// What every system's version_answer() does: runs `program --version` and
// returns the first non-empty line of its standard output, or "" as that
// function says.
std::string first_version_line(const std::string& program);

// The system this process runs on; lives for the whole process.
const BrowserSystem& this_system();

}  // namespace hw
