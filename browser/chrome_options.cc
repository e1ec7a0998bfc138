#include "browser/chrome_options.h"

namespace hw {

nlohmann::json ChromeOptions::capabilities() const {
  nlohmann::json chrome = nlohmann::json::object();
  if (!exclude_switches.empty()) chrome["excludeSwitches"] = exclude_switches;
  if (!args.empty()) chrome["args"] = args;
  return {{"alwaysMatch", {{"goog:chromeOptions", chrome}}}};
}

ChromeOptions capture_chrome_options() {
  ChromeOptions options;
  options.exclude_switches = {"enable-logging"};
  options.args = {"--headless",
                  "--disable-gpu",
                  "--disable-3d-apis",
                  "--no-sandbox",
                  "--disable-dev-shm-usage",
                  "--hide-scrollbars",
                  "--disable-web-security"};
  return options;
}

nlohmann::json a0_landscape_print_parameters() {
  return {{"orientation", "portrait"},
          {"page", {{"width", 118.9}, {"height", 84.1}}},
          {"background", true},
          {"shrinkToFit", true}};
}

}  // namespace hw
