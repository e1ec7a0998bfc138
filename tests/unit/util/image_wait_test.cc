#include "util/image_wait.h"

#include <gtest/gtest.h>

#include "platform/webdriver.h"
#include "tests/unit/util/fake_page_driver.h"

namespace hw {
namespace {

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

TEST(ImageWaitTest, SetsTheLimitThenRunsTheScriptWithoutArguments) {
  FakePageDriver driver(RgbImage(1, 1), 1, 1);
  wait_until_images_loaded(driver);
  wait_until_images_loaded(driver, std::chrono::seconds(2));
  const std::string& script = image_wait_script();
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"timeout:30000", "async:" + script,
                                                    "timeout:2000", "async:" + script}));
  EXPECT_EQ(driver.async_args, nlohmann::json::array());
  // Sent without its indentation in the source.
  EXPECT_EQ(script.find("\nfunction extractCSSURL(text) {\n    var url_str"), 0u);
}

TEST(ImageWaitTest, TheTimeOutReachesTheCallerAsItsOwnKind) {
  FakePageDriver driver(RgbImage(1, 1), 1, 1);
  driver.async_error =
      std::make_exception_ptr(ScriptTimeout("Execute Async Script: script timeout"));
  EXPECT_THROW(wait_until_images_loaded(driver), ScriptTimeout);
}

}  // namespace
}  // namespace hw
