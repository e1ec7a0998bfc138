/*
 * Feeds canned HTTP statuses and bodies to webdriver_value, with no browser or driver running, and
 * checks the JSON it returns or the exception it throws. The last test compares the capture
 * browser's complete capabilities with a literal.
 */
#include "browser/webdriver.h"

#include <gtest/gtest.h>

#include "browser/chrome_options.h"

namespace hw {
namespace {

using nlohmann::json;

TEST(WebDriverValueTest, ReturnsTheValueOfASuccessfulReply) {
  // A null value is still a success; what makes a reply malformed is a missing "value", as with
  // {"status":0} in the error cases below.
  EXPECT_EQ(webdriver_value(200, R"({"value":null})", "Set Timeouts"), json(nullptr));
  EXPECT_EQ(webdriver_value(200, R"({"value":2500})", "Execute Script"), json(2500));
  EXPECT_EQ(webdriver_value(200, R"({"value":{"width":1200}})", "x"), json({{"width", 1200}}));
}

TEST(WebDriverValueTest, ErrorRepliesKeepTheirCode) {
  struct Case {
    long status;
    const char* body;
    const char* code;
    // The expected text is the command label, the code and the message's first line. A message
    // already starting with the code doesn't repeat it, while "Chrome failed to start" gains
    // "unknown error: " in front.
    const char* what;
  } cases[] = {
      {500,
       R"j({"value":{"error":"javascript error","message":"javascript error: $ is not defined\n  (Session info: chrome=156)","stacktrace":"#0 ..."}})j",
       "javascript error", "Execute Script: javascript error: $ is not defined"},
      {404, R"({"value":{"error":"invalid session id","message":"invalid session id"}})",
       "invalid session id", "Execute Script: invalid session id"},
      {500, R"({"value":{"error":"unknown error","message":"Chrome failed to start"}})",
       "unknown error", "Execute Script: unknown error: Chrome failed to start"},
      {500, R"({"value":{"error":"no such window"}})", "no such window",
       "Execute Script: no such window"},
      {502, "<html>Bad gateway</html>", "unknown error",
       "Execute Script: HTTP 502 with a reply that is not WebDriver JSON: <html>Bad "
       "gateway</html>"},
      {200, R"({"status":0})", "unknown error",
       "Execute Script: HTTP 200 with a reply that is not WebDriver JSON: {\"status\":0}"},
  };
  for (const auto& c : cases) {
    try {
      webdriver_value(c.status, c.body, "Execute Script");
      // Reached only if nothing was thrown; ADD_FAILURE doesn't return, so the remaining cases
      // still run.
      ADD_FAILURE() << c.body;
    } catch (const ScriptTimeout&) {
      ADD_FAILURE() << "time-out for " << c.body;
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.code(), c.code) << c.body;
      // The std::string makes this compare contents, not two char pointers.
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(WebDriverValueTest, AnExpiredScriptLimitIsItsOwnKind) {
  try {
    webdriver_value(500, R"({"value":{"error":"script timeout","message":"script timeout"}})",
                    "Execute Async Script");
    FAIL();
  } catch (const ScriptTimeout& e) {
    EXPECT_EQ(e.code(), "script timeout");
    EXPECT_STREQ(e.kind(), "ScriptTimeout");
    EXPECT_STREQ(e.what(), "Execute Async Script: script timeout");
  }
}

TEST(ChromeOptionsTest, TheCaptureBrowserGetsExactlyItsOptions) {
  // Array order counts in this comparison but object key order doesn't, so adding, dropping or
  // moving a switch fails the test.
  EXPECT_EQ(capture_chrome_options().capabilities(), json::parse(R"({"alwaysMatch":
    {"goog:chromeOptions": {"excludeSwitches": ["enable-logging"],
     "args": ["--headless", "--disable-gpu", "--disable-3d-apis", "--no-sandbox",
              "--disable-dev-shm-usage", "--hide-scrollbars", "--disable-web-security"]}}})"));
}

}  // namespace
}  // namespace hw
