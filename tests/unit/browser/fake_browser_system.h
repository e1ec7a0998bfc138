// A BrowserSystem whose answers a test sets: a file tree of executables,
// environment, home, registry values, version resources and --version
// answers, for any of the three systems.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "browser/browser_finder.h"

namespace hw {

struct FakeBrowserSystem : BrowserSystem {
  OsKind os_kind = OsKind::kLinux;
  CpuKind cpu_kind = CpuKind::kX64;
  std::set<std::string> executables;
  std::map<std::string, std::string> links;  // path -> the real path
  std::map<std::string, std::string> env;
  std::optional<std::string> home;
  std::map<std::tuple<RegistryRoot, RegistryView, std::string, std::string>, std::string> registry;
  std::map<std::string, std::string> versions;  // version resources
  std::map<std::string, std::string> answers;   // --version answers
  mutable std::vector<std::string> asked;       // programs asked for --version
  // Files and --version answers not set above come from the real system
  // (for drivers a test puts on disk).
  bool real_files = false;

  explicit FakeBrowserSystem(OsKind os = OsKind::kLinux) : os_kind(os) {}

  OsKind os() const override { return os_kind; }
  CpuKind cpu() const override { return cpu_kind; }
  bool is_executable_file(const std::string& path) const override {
    return executables.count(path) > 0 || (real_files && this_system().is_executable_file(path));
  }
  std::optional<std::string> real_path(const std::string& path) const override {
    auto it = links.find(path);
    if (it != links.end()) return it->second;
    if (executables.count(path)) return path;
    return std::nullopt;
  }
  std::optional<std::string> environment(const std::string& name) const override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> home_directory() const override { return home; }
  std::optional<std::string> registry_string(RegistryRoot root, RegistryView view,
                                             const std::string& key,
                                             const std::string& value) const override {
    auto it = registry.find({root, view, key, value});
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> file_version(const std::string& path) const override {
    auto it = versions.find(path);
    if (it == versions.end()) return std::nullopt;
    return it->second;
  }
  std::string version_answer(const std::string& program) const override {
    asked.push_back(program);
    auto it = answers.find(program);
    if (it != answers.end()) return it->second;
    return real_files ? this_system().version_answer(program) : "";
  }
};

}  // namespace hw
