// What the browser page utilities (image-load wait, full-page screenshot)
// need of an open browser session, and nothing more: the WebDriver session
// implements it, unit tests fake it.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace hw {

class PageDriver {
 public:
  virtual ~PageDriver() = default;

  // Runs `script` as the body of a function in the page and returns what it
  // returns (numbers, strings, null, arrays, objects). Throws
  // WebDriverError (ScriptTimeout when the script time limit passes).
  virtual nlohmann::json execute_script(const std::string& script,
                                        const nlohmann::json& args = nlohmann::json::array()) = 0;
  // The same for a script that completes by calling its last argument; the
  // value it passes is returned.
  virtual nlohmann::json execute_async_script(
      const std::string& script, const nlohmann::json& args = nlohmann::json::array()) = 0;
  // Sets the session's script time limit; it stays in force until changed.
  virtual void set_script_timeout(std::chrono::milliseconds limit) = 0;
  // A PNG of the viewport (decoded, ready to write to a file).
  virtual std::string take_screenshot() = 0;
};

}  // namespace hw
