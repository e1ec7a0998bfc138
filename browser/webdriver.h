// A W3C WebDriver client: one browser session at a chromedriver endpoint,
// spoken to with JSON over the project's HTTP client. Error replies become
// WebDriverError with the W3C error code kept ("script timeout",
// "javascript error", ...), so callers can tell a time-out from the rest.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "browser/page_driver.h"
#include "core/errors.h"
#include "net/http_session.h"

namespace hw {

// An error reply of the WebDriver endpoint, or a reply that makes no sense.
class WebDriverError : public Error {
 public:
  WebDriverError(std::string code, const std::string& message)
      : Error(message), code_(std::move(code)) {}
  // The W3C error code, e.g. "javascript error", "no such window".
  const std::string& code() const { return code_; }
  const char* kind() const noexcept override { return "WebDriverError"; }

 private:
  std::string code_;
};

// The script time limit passed before the script completed.
class ScriptTimeout : public WebDriverError {
 public:
  explicit ScriptTimeout(const std::string& message) : WebDriverError("script timeout", message) {}
  const char* kind() const noexcept override { return "ScriptTimeout"; }
};

// The browser did not answer a command within the session's command limit
// (a page's own script can keep it busy for ever). The session is then
// taken as lost: every later command throws this at once, and no Delete
// Session is sent; stopping the service ends the browser.
class NoAnswer : public WebDriverError {
 public:
  explicit NoAnswer(const std::string& message) : WebDriverError("no answer", message) {}
  const char* kind() const noexcept override { return "NoAnswer"; }
};

// The "value" of a WebDriver reply with HTTP status `status` and body
// `body`. Throws ScriptTimeout or WebDriverError (message: `command`, the
// code and the first line of the endpoint's message) for an error reply or
// a body that is not a WebDriver reply.
nlohmann::json webdriver_value(long status, const std::string& body, const std::string& command);

// Every command below throws WebDriverError (ScriptTimeout for an expired
// script limit) for an error reply, NoAnswer when no answer came within the
// command limit, NetworkError when chromedriver cannot be reached and
// Interrupted on Ctrl+C.
class WebDriverSession : public PageDriver {
 public:
  // New Session at `endpoint` ("http://127.0.0.1:PORT") with `capabilities`
  // (the object sent as "capabilities"). Throws WebDriverError when the
  // endpoint refuses (the browser did not start), NetworkError when it does
  // not answer, Interrupted on Ctrl+C. Each command, New Session
  // included, must be answered within `command_seconds` (0: no limit).
  WebDriverSession(std::string endpoint, const nlohmann::json& capabilities,
                   long command_seconds = 0);
  // Deletes the session if close() has not; errors are swallowed.
  ~WebDriverSession() override;
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  const std::string& id() const { return id_; }

  // Navigate To. Succeeds also when the page could not be loaded; the
  // browser then shows an error page (see on_error_page()).
  void navigate_to(const std::string& url);
  // The page's location.href.
  std::string current_url();
  // True when the browser shows its own error page in place of a page that
  // could not be loaded (bad certificate, refused connection).
  bool on_error_page();

  // Set Timeouts with the given object ({"script": ms, "pageLoad": ms}).
  void set_timeouts(const nlohmann::json& timeouts);
  void set_script_timeout(std::chrono::milliseconds limit) override;

  nlohmann::json execute_script(const std::string& script,
                                const nlohmann::json& args = nlohmann::json::array()) override;
  nlohmann::json execute_async_script(
      const std::string& script, const nlohmann::json& args = nlohmann::json::array()) override;

  // Set Window Rect with a width and height in CSS pixels; returns the
  // window's rectangle afterwards ({"x","y","width","height"}).
  nlohmann::json set_window_rect(long long width, long long height);
  // Maximize Window; returns the window's rectangle afterwards. Headless
  // Chromium answers with 800 x 600, undoing an earlier Set Window Rect.
  nlohmann::json maximize_window();

  std::string take_screenshot() override;
  // Print Page with the W3C parameters given; returns the PDF's bytes.
  std::string print_page(const nlohmann::json& params);
  // chromedriver's passthrough to a Chrome DevTools command; returns its
  // result object.
  nlohmann::json execute_cdp(const std::string& command, const nlohmann::json& params);

  // Delete Session; afterwards the object only awaits destruction. Does
  // nothing the second time.
  void close();

 private:
  nlohmann::json command(const char* method, const std::string& path, const nlohmann::json* body,
                         const std::string& name);

  HttpSession http_;
  std::string endpoint_;
  std::string id_;
  long command_seconds_ = 0;
  bool open_ = false;
  bool silent_ = false;  // a command went unanswered
};

}  // namespace hw
