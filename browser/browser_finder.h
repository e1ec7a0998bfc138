// The browser finder: where Google Chrome (or Chromium) is installed on this
// system, which version it is, where a chromedriver that fits it may stand,
// and where hoardwick keeps the drivers it fetched.
//
// The search order and the reading of versions are the same code on every
// system (browser_finder.cc). What differs between systems is only what the
// system answers to a few questions, the BrowserSystem of
// platform/browser_system.h: this system's answers come from
// platform/browser_system_posix.cc or platform/browser_system_win.cc, and
// tests give fake answers to check every system's search on any system.
//
// Search order for the browser:
//   1. the directories of PATH, for each of the names google-chrome,
//      google-chrome-stable, chromium, chromium-browser, chrome (with ".exe"
//      on Windows), name by name;
//   2. Linux: /opt/google/chrome/chrome;
//      macOS: /Applications/Google Chrome.app/Contents/MacOS/Google Chrome,
//      then the same under ~/Applications;
//      Windows: the registry's App Paths\chrome.exe (current user, then the
//      machine; each in the 64-bit, then the 32-bit view), then
//      %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA% each followed
//      by \Google\Chrome\Application\chrome.exe.
// Its version: the first line of `browser --version` (Linux, macOS); on
// Windows, where chrome.exe prints nothing, the executable's version
// resource, else the registry's Google\Chrome\BLBeacon "version" (current
// user, then the machine).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/browser_system.h"

namespace hw {

// A Chrome version, MAJOR.MINOR.BUILD.PATCH.
struct ChromeVersion {
  int major = 0, minor = 0, build = 0, patch = 0;

  std::string text() const;        // "120.0.6099.224"
  std::string build_text() const;  // "120.0.6099"
  auto operator<=>(const ChromeVersion&) const = default;
};

// The first dotted four-part version in `text` ("Chromium 120.0.6099.224
// built on Debian", "ChromeDriver 120.0.6099.224 (...)", "120.0.6099.224");
// nullopt when there is none.
std::optional<ChromeVersion> parse_chrome_version(const std::string& text);

// Every place the browser is looked for, in the order above; those of PATH
// first. Not checked for existence.
std::vector<std::string> browser_candidates(const BrowserSystem& sys);

// The first candidate that is an executable file; nullopt when none is.
std::optional<std::string> find_browser(const BrowserSystem& sys);

// The version of the browser at `browser`, read as described above;
// nullopt when the system tells none. `said` receives what the browser
// answered (for an error message), when not null.
std::optional<ChromeVersion> browser_version(const BrowserSystem& sys, const std::string& browser,
                                             std::string* said = nullptr);

// "chromedriver", or "chromedriver.exe" on Windows.
std::string driver_file_name(const BrowserSystem& sys);

// Where a chromedriver may already stand, in this order: the directories of
// PATH, the browser's directory, and the directory of the file the browser
// links to; each place once. Not checked for existence.
std::vector<std::string> driver_candidates(const BrowserSystem& sys, const std::string& browser);

// Chrome for Testing's name for this system: linux64, mac-x64, mac-arm64
// or win64.
std::string driver_platform(const BrowserSystem& sys);

// hoardwick's cache directory: $XDG_CACHE_HOME/hoardwick when that is an
// absolute path (Linux, macOS), else ~/.cache/hoardwick on Linux and
// ~/Library/Caches/hoardwick on macOS; %LOCALAPPDATA%\hoardwick on Windows. nullopt when the system
// tells neither variable nor home directory.
std::optional<std::string> cache_directory(const BrowserSystem& sys);

// `dir` and `name` joined with the system's separator.
std::string join_path(const BrowserSystem& sys, const std::string& dir, const std::string& name);

}  // namespace hw
