// The home directory on Windows: %USERPROFILE% (C:\Users\name), else
// %HOMEDRIVE%%HOMEPATH%, read wide so that any name survives. "~\" leads a
// path as "~/" does; "%NAME%" in a path is the environment variable, as
// in Explorer and cmd.
#include <windows.h>

#include "core/errors.h"
#include "platform/home_dir.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::wstring environment(const wchar_t* name) { return variable(name).value_or(L""); }

std::string home_directory() {
  std::wstring home = environment(L"USERPROFILE");
  if (home.empty()) {
    const std::wstring drive = environment(L"HOMEDRIVE"), path = environment(L"HOMEPATH");
    if (!path.empty()) home = drive + path;
  }
  return narrow(home);
}

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string expand_home(const std::string& path) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && !separator(path[1]))) return path;
  std::string home = home_directory();
  if (home.empty()) {
    throw FileError("cannot resolve '" + path + "': the home directory is not known");
  }
  // "~\x" with home "C:\" gives "C:\x", not "C:\\x".
  if (path.size() > 1 && separator(home.back())) home.pop_back();
  return home + path.substr(1);
}

std::string expand_environment(const std::string& value) {
  return expand_variables(value, [](const std::string& name) -> std::optional<std::string> {
    if (name.empty()) return std::nullopt;
    std::optional<std::wstring> found = variable(widen(name).c_str());
    if (!found) return std::nullopt;
    return narrow(*found);
  });
}

}  // namespace hw
