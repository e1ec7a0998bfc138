/*
 * Finds a browser and a chromedriver that fit together, and remembers the driver's path for the
 * rest of the run. The search path is split into directories, the browser is looked up first, and
 * its location then widens the search for the driver. Both programs are run for their versions,
 * and a missing program, an unreadable version or differing major versions ends in a ProcessError
 * that names the packages to install.
 */
#include "platform/driver_manager.h"

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/subprocess.h"

namespace hw {
namespace {

constexpr const char* kPackages =
    "install the Debian packages chromium and chromium-driver (apt-get install chromium "
    "chromium-driver)";

// An empty entry between separators means the current directory: with ":" as separator,
// "/usr/bin::/bin" gives "/usr/bin", "." and "/bin".
std::vector<std::string> split_path(const std::string& search_path) {
  std::vector<std::string> dirs;
  std::stringstream s(search_path);
  std::string dir;
  while (std::getline(s, dir, path_list_separator())) dirs.push_back(dir.empty() ? "." : dir);
  return dirs;
}

std::optional<std::string> find_in(const std::vector<std::string>& dirs, const std::string& name) {
  for (const auto& dir : dirs) {
    std::string candidate = dir + "/" + program_file_name(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The first line of standard output of `program --version`.
std::string version_answer(const std::string& program) {
  Subprocess p({{program, "--version"}, {}});
  std::string first;
  // Empty lines leave first empty, so the first line with text is kept; standard error is ignored.
  p.run_to_end([&](const OutputLine& line) {
    if (line.stream == OutputStream::kStdout && first.empty()) first = line.text;
  });
  return first;
}

}  // namespace

std::optional<int> major_version_of(const std::string& version_text) {
  // Four dotted numbers are required and only the first is captured: "Chromium 120.0.6099.224"
  // gives 120.
  static const std::regex kVersion(R"((\d+)\.\d+\.\d+\.\d+)");
  std::smatch m;
  if (!std::regex_search(version_text, m, kVersion)) return std::nullopt;
  try {
    // stoi throws when the digits exceed an int; that counts as no version.
    return std::stoi(m[1]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BrowserTools find_browser_tools(const std::string& search_path) {
  std::vector<std::string> dirs = split_path(search_path);
  BrowserTools tools;
  // Names are the outer loop, so a chromium in the last directory wins over a google-chrome in the
  // first.
  for (const char* name :
       {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    if (auto found = find_in(dirs, name)) {
      tools.browser = *found;
      break;
    }
  }
  if (tools.browser.empty()) {
    throw ProcessError(std::string("no Chromium or Google Chrome found on PATH; ") + kPackages);
  }
  // Beside the browser: both the launcher's directory and the directory of
  // the program it links to.
  std::vector<std::string> driver_dirs = dirs;
  std::filesystem::path browser(tools.browser);
  // Appended after the search path, so a chromedriver found there takes precedence over one beside
  // the browser.
  driver_dirs.push_back(browser.parent_path().string());
  std::error_code ec;
  auto real = std::filesystem::canonical(browser, ec);
  if (!ec) driver_dirs.push_back(real.parent_path().string());
  auto driver = find_in(driver_dirs, "chromedriver");
  if (!driver) {
    throw ProcessError("no chromedriver found on PATH or beside " + tools.browser + "; " +
                       kPackages);
  }
  tools.chromedriver = *driver;

  std::string browser_says = version_answer(tools.browser);
  std::string driver_says = version_answer(tools.chromedriver);
  auto browser_major = major_version_of(browser_says);
  auto driver_major = major_version_of(driver_says);
  if (!browser_major) {
    throw ProcessError(tools.browser + " --version reported no version (\"" + browser_says +
                       "\"); " + kPackages);
  }
  if (!driver_major) {
    throw ProcessError(tools.chromedriver + " --version reported no version (\"" + driver_says +
                       "\"); " + kPackages);
  }
  // Only the major numbers must agree: 120.0.6099.224 works with 120.0.6099.109.
  if (*browser_major != *driver_major) {
    throw ProcessError(tools.chromedriver + " is version " + std::to_string(*driver_major) +
                       " but " + tools.browser + " is version " + std::to_string(*browser_major) +
                       "; " + kPackages + " from the same release");
  }
  tools.major_version = *browser_major;
  return tools;
}

std::string chromedriver_path() {
  // The installed programs do not change during a run; asking them for
  // their versions costs the better part of a second.
  static std::string found;
  // A search that throws leaves found empty, so the next call searches again; only a success is
  // kept.
  if (found.empty()) {
    const char* path = getenv("PATH");
    // The default list stands in only for an unset PATH; a PATH set to nothing gives no
    // directories and the search throws.
    found = find_browser_tools(path ? path : "/usr/local/bin:/usr/bin:/bin").chromedriver;
  }
  return found;
}

}  // namespace hw
