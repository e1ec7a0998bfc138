// One headless browser: a chromedriver service and a WebDriver session in
// it, closed in that order's reverse when the object goes, so that a throw
// anywhere leaves no browser running.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "browser/chromedriver_service.h"
#include "browser/webdriver.h"

namespace hw {

class ChromeBrowser {
 public:
  // Starts chromedriver from `driver` (see ChromeDriverService) and opens a
  // session with `capabilities`. Throws what those throw; nothing is left
  // running then. `command_seconds` bounds every command of the session
  // (see WebDriverSession).
  ChromeBrowser(const std::string& driver, const nlohmann::json& capabilities,
                const ChromeDriverService::Env& env = {}, long command_seconds = 0);
  // close(), errors swallowed.
  ~ChromeBrowser();
  ChromeBrowser(const ChromeBrowser&) = delete;
  ChromeBrowser& operator=(const ChromeBrowser&) = delete;

  WebDriverSession& session() { return session_; }
  ChromeDriverService& service() { return service_; }

  // Delete Session, then stops the service. Throws WebDriverError or
  // NetworkError when Delete Session fails; the service is stopped anyway.
  void close();

 private:
  ChromeDriverService service_;
  WebDriverSession session_;
};

}  // namespace hw
