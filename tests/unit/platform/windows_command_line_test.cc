#include <gtest/gtest.h>

#include "platform/subprocess.h"

namespace hw {
namespace {

// The Windows command line: what CommandLineToArgvW reads back as the same
// arguments (subprocess_win_test.cc checks the round trip for real).
TEST(WindowsCommandLineTest, QuotesByTheRulesOfTheCRuntime) {
  struct Case {
    std::vector<std::string> argv;
    const char* line;
  } cases[] = {
      {{"yt-dlp", "--newline", "-o", "C:\\out\\x.mp4"}, "yt-dlp --newline -o C:\\out\\x.mp4"},
      {{"p", ""}, "p \"\""},
      {{"p", "two words"}, "p \"two words\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      // Backslashes count only before a quote, also the closing one.
      {{"p", "C:\\a dir\\"}, "p \"C:\\a dir\\\\\""},
      {{"p", "a\\\\\"b c"}, "p \"a\\\\\\\\\\\"b c\""},
      {{"p", "a\\b"}, "p a\\b"},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "caf\xC3\xA9"}, "p caf\xC3\xA9"},
      {{"p", "%(id)s.%(ext)s"}, "p %(id)s.%(ext)s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
  }
}

}  // namespace
}  // namespace hw
