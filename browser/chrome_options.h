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

// W3C Print Page parameters for a landscape ISO A0 sheet (118.9 x 84.1 cm,
// 46.81 x 33.11 in) with backgrounds printed and the page shrunk to fit.
// Chromium swaps the sides of a sheet asked for as "landscape" (giving a
// portrait sheet), so the landscape sheet is asked for as a "portrait" one
// with its landscape sides. W3C printing has no header/footer or
// CSS-page-size parameters.
nlohmann::json a0_landscape_print_parameters();

}  // namespace hw
