#include "browser/chrome_browser.h"

namespace hw {

ChromeBrowser::ChromeBrowser(const std::string& driver, const nlohmann::json& capabilities,
                             const ChromeDriverService::Env& env, long command_seconds)
    : service_(driver, env), session_(service_.endpoint(), capabilities, command_seconds) {}

ChromeBrowser::~ChromeBrowser() {
  try {
    close();
  } catch (...) {
  }
}

void ChromeBrowser::close() {
  try {
    session_.close();
  } catch (...) {
    service_.stop();
    throw;
  }
  service_.stop();
}

}  // namespace hw
