// The driver manager: finds the installed Chromium (or Google Chrome) and a
// chromedriver of the same major version. Nothing is downloaded: a missing
// or mismatched driver is an error that says which packages to install.
#pragma once

#include <optional>
#include <string>

namespace hw {

struct BrowserTools {
  std::string browser;       // path of the browser executable
  std::string chromedriver;  // path of a chromedriver that fits it
  int major_version = 0;     // the major version both report
};

// The major version in a "--version" answer ("Chromium 156.0.8078.149 built
// on Debian", "ChromeDriver 156.0.8078.149 (...)"): the first number of the
// first dotted four-part version; nullopt when there is none.
std::optional<int> major_version_of(const std::string& version_text);

// Looks for the browser (chromium, chromium-browser, google-chrome,
// google-chrome-stable) in the directories of `search_path` (a PATH value),
// then for chromedriver in them and beside the browser, and asks both for
// their version. Throws ProcessError naming the Debian packages chromium and
// chromium-driver when either is missing, reports no version, or the major
// versions differ.
BrowserTools find_browser_tools(const std::string& search_path);

// find_browser_tools() on this process's PATH; returns the chromedriver's
// path. The answer is kept for the rest of the process once found.
std::string chromedriver_path();

}  // namespace hw
