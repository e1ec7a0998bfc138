// The browser finder's questions answered on Windows: files through the W
// functions, the registry (RegGetValueW in the 64-bit or the 32-bit view),
// and the version resource of an executable (GetFileVersionInfoW), since
// chrome.exe --version prints nothing.
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/browser_system.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

// Stateless, like its POSIX counterpart. Text is UTF-8 at the interface and wide inside, so
// strings pass through widen() on the way in and narrow() on the way out.
class WindowsBrowserSystem : public BrowserSystem {
 public:
  OsKind os() const override { return OsKind::kWindows; }

  CpuKind cpu() const override {
    USHORT process = 0, native = 0;
    // `native` is the machine's own processor, not the one this build is for, so an x64 build
    // emulated on ARM64 still answers kArm64. A failed call falls back to kX64.
    if (IsWow64Process2(GetCurrentProcess(), &process, &native) &&
        native == IMAGE_FILE_MACHINE_ARM64) {
      return CpuKind::kArm64;
    }
    return CpuKind::kX64;
  }

  bool is_executable_file(const std::string& path) const override {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    // No execute permission is checked here: anything that exists and is not a directory passes.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::optional<std::string> real_path(const std::string& path) const override {
    std::error_code ec;
    auto real = std::filesystem::canonical(std::filesystem::path(widen(path)), ec);
    if (ec) return std::nullopt;
    return narrow(real.wstring());
  }

  std::optional<std::string> environment(const std::string& name) const override {
    std::wstring wname = widen(name);
    // With no buffer the call returns the size including the terminator, so a variable that is set
    // but empty gives 1 and only a failed lookup gives 0.
    DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // The second call returns the length without the terminator: for "abc" the first gives 4, this
    // one 3, and resize() drops the extra null.
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), size));
    return narrow(value);
  }

  std::optional<std::string> home_directory() const override {
    auto profile = environment("USERPROFILE");
    if (profile && !profile->empty()) return profile;
    return std::nullopt;
  }

  std::optional<std::string> registry_string(RegistryRoot root, RegistryView view,
                                             const std::string& key,
                                             const std::string& value_name) const override {
    HKEY hive = root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                  (view == RegistryView::k64 ? RRF_SUBKEY_WOW6464KEY : RRF_SUBKEY_WOW6432KEY);
    std::wstring wkey = widen(key);
    std::wstring wvalue = widen(value_name);
    // A null name asks for the key's default value.
    const wchar_t* value = value_name.empty() ? nullptr : wvalue.c_str();
    DWORD bytes = 0;
    if (RegGetValueW(hive, wkey.c_str(), value, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The first call reports bytes, not characters: 20 bytes make 20 / 2 + 1 = 11 characters, and
    // the second call is then offered 22 bytes.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(hive, wkey.c_str(), value, flags, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    // Ends the text at its first null, so that neither the terminator nor the spare character gets
    // into the result.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return narrow(text);
  }

  std::optional<std::string> file_version(const std::string& path) const override {
    std::wstring wpath = widen(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(wpath.c_str(), 0, size, data.data())) return std::nullopt;
    // `info` will point into `data`, so it may be used only while that buffer lives.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    // Each 32-bit half packs two 16-bit parts: 0x00780000 and 0x17D300E0 give "120.0.6099.224".
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
  }

  std::string version_answer(const std::string& program) const override {
    return first_version_line(program);
  }
};

}  // namespace

const BrowserSystem& this_system() {
  static const WindowsBrowserSystem system;
  return system;
}

}  // namespace hw
