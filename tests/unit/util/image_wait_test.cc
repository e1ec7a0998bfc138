/*
 * Checks how indentation is stripped from script text, and which driver calls the wait for images
 * makes and in what order. The fake driver runs no script: it records each call and throws the
 * error a test plants.
 */
#include "util/image_wait.h"

#include <gtest/gtest.h>

#include "browser/webdriver.h"
#include "tests/unit/util/fake_page_driver.h"

namespace hw {
namespace {

// The shared indent is a run of identical characters, not a width: two tabs against one leave one
// tab.
TEST(StripCommonIndentTest, RemovesOnlyWhatEveryLineShares) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"    a\n      b\n    c\n", "a\n  b\nc\n"},
      {"\n    a\n\n    b", "\na\n\nb"},     // blank lines do not count
      {"    a\n   \n    b\n", "a\n\nb\n"},  // and lose their blanks
      {"  a\n\tb\n", "  a\n\tb\n"},         // different white space: nothing shared
      {"\t\ta\n\tb\n", "\ta\nb\n"},
      {"a\n  b\n", "a\n  b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_common_indent(c.text), c.stripped) << c.text;
}

TEST(ImageWaitTest, RunsBothScriptsUnderOneLimitThenRestoresIt) {
  FakePageDriver driver(RgbImage(1, 1), 1, 1);
  wait_until_images_loaded(driver, std::chrono::seconds(2));
  const std::string& script = image_wait_script();
  // Stops the test here on a wrong count, since the indexes below would read past the end.
  ASSERT_EQ(driver.calls.size(), 5u);
  EXPECT_EQ(driver.calls[0], "timeout:2000");
  EXPECT_EQ(driver.calls[1], "async:" + page_load_script());
  // The style images get what the page load left of the limit.
  int left = std::stoi(driver.calls[2].substr(std::string("timeout:").size()));
  // A range, because the remainder depends on the time the first call took.
  EXPECT_GT(left, 1000);
  EXPECT_LE(left, 2000);
  EXPECT_EQ(driver.calls[3], "async:" + script);
  EXPECT_EQ(driver.calls[4], "timeout:2000");
  // The fake keeps only the latest arguments, so these are the second script's.
  EXPECT_EQ(driver.async_args, nlohmann::json::array());
  // Sent without its indentation in the source.
  EXPECT_EQ(script.find("\nfunction extractCSSURL(text) {\n    var url_str"), 0u);
}

TEST(ImageWaitTest, AScriptErrorOfTheStyleWaitStillRestoresTheLimit) {
  FakePageDriver driver(RgbImage(1, 1), 1, 1);
  // Counted from 0: the page load script passes, the style script throws.
  driver.async_error_at = 1;
  driver.async_error = std::make_exception_ptr(WebDriverError("javascript error", "$ is not defined"));
  EXPECT_THROW(wait_until_images_loaded(driver), WebDriverError);
  EXPECT_EQ(driver.calls.back(), "timeout:30000");
}

TEST(ImageWaitTest, TheTimeOutReachesTheCallerAsItsOwnKind) {
  FakePageDriver driver(RgbImage(1, 1), 1, 1);
  // With async_error_at left at -1, the first async call already throws.
  driver.async_error =
      std::make_exception_ptr(ScriptTimeout("Execute Async Script: script timeout"));
  EXPECT_THROW(wait_until_images_loaded(driver), ScriptTimeout);
}

}  // namespace
}  // namespace hw
