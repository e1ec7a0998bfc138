#include "browser/browser_finder.h"

#include <algorithm>
#include <regex>

#include "core/errors.h"

namespace hw {

namespace {

bool windows(const BrowserSystem& sys) { return sys.os() == OsKind::kWindows; }

std::vector<std::string> path_directories(const BrowserSystem& sys) {
  std::vector<std::string> dirs;
  auto value = sys.environment("PATH");
  if (!value) return dirs;
  char separator = windows(sys) ? ';' : ':';
  size_t start = 0;
  while (true) {
    size_t end = value->find(separator, start);
    std::string dir = value->substr(start, end == std::string::npos ? end : end - start);
    // An empty entry means the working directory on POSIX; Windows skips it.
    if (!dir.empty()) {
      dirs.push_back(dir);
    } else if (!windows(sys)) {
      dirs.push_back(".");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return dirs;
}

std::string directory_part(const BrowserSystem& sys, const std::string& path) {
  size_t cut = windows(sys) ? path.find_last_of("\\/") : path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

// An App Paths value may come quoted.
std::string unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::string ChromeVersion::text() const { return build_text() + "." + std::to_string(patch); }

std::string ChromeVersion::build_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

std::optional<ChromeVersion> parse_chrome_version(const std::string& text) {
  static const std::regex kVersion(R"((?:^|\D)(\d{1,9})\.(\d{1,9})\.(\d{1,9})\.(\d{1,9}))");
  std::smatch m;
  if (!std::regex_search(text, m, kVersion)) return std::nullopt;
  return ChromeVersion{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

std::string join_path(const BrowserSystem& sys, const std::string& dir, const std::string& name) {
  char separator = windows(sys) ? '\\' : '/';
  if (dir.empty()) return name;
  if (dir.back() == separator || (windows(sys) && dir.back() == '/')) return dir + name;
  return dir + separator + name;
}

std::vector<std::string> browser_candidates(const BrowserSystem& sys) {
  std::vector<std::string> out;
  for (const char* name :
       {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "chrome"}) {
    std::string file = std::string(name) + (windows(sys) ? ".exe" : "");
    for (const auto& dir : path_directories(sys)) out.push_back(join_path(sys, dir, file));
  }
  switch (sys.os()) {
    case OsKind::kLinux:
      out.push_back("/opt/google/chrome/chrome");
      break;
    case OsKind::kMac: {
      const std::string app = "Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
      out.push_back("/" + app);
      if (auto home = sys.home_directory()) out.push_back(join_path(sys, *home, app));
      break;
    }
    case OsKind::kWindows: {
      const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
      for (RegistryRoot root : {RegistryRoot::kCurrentUser, RegistryRoot::kLocalMachine}) {
        for (RegistryView view : {RegistryView::k64, RegistryView::k32}) {
          auto value = sys.registry_string(root, view, key, "");
          if (value && !unquoted(*value).empty()) out.push_back(unquoted(*value));
        }
      }
      for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        auto base = sys.environment(var);
        if (base && !base->empty()) {
          out.push_back(join_path(sys, *base, "Google\\Chrome\\Application\\chrome.exe"));
        }
      }
      break;
    }
  }
  return out;
}

std::optional<std::string> find_browser(const BrowserSystem& sys) {
  for (const auto& candidate : browser_candidates(sys)) {
    if (sys.is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<ChromeVersion> browser_version(const BrowserSystem& sys, const std::string& browser,
                                             std::string* said) {
  if (!windows(sys)) {
    std::string answer = sys.version_answer(browser);
    if (said) *said = answer;
    return parse_chrome_version(answer);
  }
  if (auto resource = sys.file_version(browser)) {
    if (said) *said = *resource;
    if (auto v = parse_chrome_version(*resource)) return v;
  }
  for (RegistryRoot root : {RegistryRoot::kCurrentUser, RegistryRoot::kLocalMachine}) {
    auto beacon = sys.registry_string(root, RegistryView::k64, "Software\\Google\\Chrome\\BLBeacon",
                                      "version");
    if (!beacon) continue;
    if (said) *said = *beacon;
    if (auto v = parse_chrome_version(*beacon)) return v;
  }
  return std::nullopt;
}

std::string driver_file_name(const BrowserSystem& sys) {
  return windows(sys) ? "chromedriver.exe" : "chromedriver";
}

std::vector<std::string> driver_candidates(const BrowserSystem& sys, const std::string& browser) {
  std::vector<std::string> out;
  std::string file = driver_file_name(sys);
  for (const auto& dir : path_directories(sys)) out.push_back(join_path(sys, dir, file));
  std::string beside = join_path(sys, directory_part(sys, browser), file);
  std::vector<std::string> besides = {join_path(sys, directory_part(sys, browser), file)};
  if (auto real = sys.real_path(browser)) {
    besides.push_back(join_path(sys, directory_part(sys, *real), file));
  }
  for (const auto& beside : besides) {
    if (std::find(out.begin(), out.end(), beside) == out.end()) out.push_back(beside);
  }
  return out;
}

std::string driver_platform(const BrowserSystem& sys) {
  switch (sys.os()) {
    case OsKind::kLinux:
      return "linux64";
    case OsKind::kMac:
      return sys.cpu() == CpuKind::kArm64 ? "mac-arm64" : "mac-x64";
    case OsKind::kWindows:
      return "win64";
  }
  return "linux64";
}

std::optional<std::string> cache_directory(const BrowserSystem& sys) {
  if (windows(sys)) {
    auto local = sys.environment("LOCALAPPDATA");
    if (local && !local->empty()) return join_path(sys, *local, "hoardwick");
    if (auto home = sys.home_directory()) {
      return join_path(sys, *home, "AppData\\Local\\hoardwick");
    }
    return std::nullopt;
  }
  auto xdg = sys.environment("XDG_CACHE_HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/') return join_path(sys, *xdg, "hoardwick");
  auto home = sys.home_directory();
  if (!home || home->empty()) return std::nullopt;
  return join_path(sys, *home,
                   sys.os() == OsKind::kMac ? "Library/Caches/hoardwick" : ".cache/hoardwick");
}

}  // namespace hw
