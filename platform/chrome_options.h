// Chrome options for a new WebDriver session, and the set the page capture
// browser starts with. They travel to chromedriver as
// capabilities.alwaysMatch["goog:chromeOptions"].
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hw {

struct ChromeOptions {
  std::vector<std::string> exclude_switches;  // chromedriver's default switches to leave out
  std::vector<std::string> args;              // browser arguments, in order

  // The "capabilities" object of New Session:
  // {"alwaysMatch": {"goog:chromeOptions": {"excludeSwitches": [...], "args": [...]}}}.
  nlohmann::json capabilities() const;
};

// The headless browser that captures item pages: no logging switch, and the
// seven arguments "--headless", "--disable-gpu", "--disable-3d-apis",
// "--no-sandbox", "--disable-dev-shm-usage", "--hide-scrollbars",
// "--disable-web-security". Nothing else: no profile, page-load strategy or
// time limit.
ChromeOptions capture_chrome_options();

}  // namespace hw
