#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/errors.h"
#include "platform/home_dir.h"

namespace hw {
namespace {

Settings read_settings(const std::string& text) {
  Settings s;
  std::istringstream in(text);
  s.read(in, "hoardwick.ini");
  return s;
}

// What is almost right gets a warning line; what is right or plainly off
// gets none.
TEST(SettingsTest, WarnsAboutWhatIsAlmostRight) {
  const std::string counts_as_off = " counts as OFF: a switch is on only when its value is exactly ON";
  struct Case {
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"[DEFAULT]\ndownlaod_directory = /backup\n",
       {"hoardwick.ini, line 2: \"downlaod_directory\" is not a setting and has no effect (the "
        "nearest is \"download_directory\")"}},
      {"[DEFAULT]\ncookies = c.txt\nDebuglogs = ON\n",
       {"hoardwick.ini, line 2: \"cookies\" is not a setting and has no effect (the nearest is "
        "\"cookie_file\")",
        "hoardwick.ini, line 3: \"debuglogs\" is not a setting and has no effect (the nearest is "
        "\"debug_logs\")"}},
      {"[DEFAULT]\ncreate_png = on\n", {"hoardwick.ini, line 2: create_png = on" + counts_as_off}},
      {"[DEFAULT]\ncreate_pdf = On\ndownload_videos = yes\ndebug_logs = TRUE\n",
       {"hoardwick.ini, line 2: create_pdf = On" + counts_as_off,
        "hoardwick.ini, line 3: download_videos = yes" + counts_as_off,
        "hoardwick.ini, line 4: debug_logs = TRUE" + counts_as_off}},
      {"[DEFAULT]\ncreate_png = 1\n", {"hoardwick.ini, line 2: create_png = 1" + counts_as_off}},
      {"[DEFAULT]\ncreate_png = ON ; keep\n",
       {"hoardwick.ini, line 2: create_png = ON ; keep" + counts_as_off}},
      // Right, or meant as off: no warning.
      {"[DEFAULT]\nCreate_PNG = ON\ndebug_logs = OFF\ncreate_pdf = no\ndownload_videos =\n", {}},
      // A path is no switch; keys of other sections have no effect by rule.
      {"[DEFAULT]\ndownload_directory = on\n[other]\nfoo = on\n", {}},
      {"[DEFAULT]\n", {}},
      // The optional keys are settings; a slip in one names it.
      {"[DEFAULT]\nmax_rate = 2M\nonly_items = a*\nskip_items = b\nskip_files = *.dmg\n", {}},
      {"[DEFAULT]\nskip_file = *.dmg\n",
       {"hoardwick.ini, line 2: \"skip_file\" is not a setting and has no effect (the nearest is "
        "\"skip_files\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_settings(c.text).warnings(), c.warnings);
  }
  // Past twenty keys that are no settings, one line counts the rest.
  std::string many = "[DEFAULT]\n";
  for (int i = 0; i < 25; ++i) many += "key" + std::to_string(i) + " = x\n";
  std::vector<std::string> told = read_settings(many).warnings();
  ASSERT_EQ(told.size(), 21u);
  EXPECT_EQ(told[19].substr(0, 35), "hoardwick.ini, line 21: \"key19\" is ");
  EXPECT_EQ(told[20], "5 more keys are not settings and have no effect");
  // The defaults alone warn of nothing.
  EXPECT_EQ(Settings().warnings(), std::vector<std::string>{});
}

// A bad "%" fails where the value is used, not in the warnings.
TEST(SettingsTest, WarningsDoNotInterpolate) {
  Settings s = read_settings("[DEFAULT]\ncreate_png = 50%\n");
  EXPECT_EQ(s.warnings(), std::vector<std::string>{});
  EXPECT_THROW(s.get("create_png"), FormatError);
}

// The two path settings go through the home-directory expansion
// (tests/unit/platform/home_dir_*_test.cc hold each system's cases); other
// values are text, not paths.
TEST(SettingsTest, PathSettingsExpandALeadingTilde) {
  Settings s = read_settings(
      "[DEFAULT]\ndownload_directory = ~/Backups\ncookie_file = ~/c.txt\ncreate_pdf = ~/x\n");
  EXPECT_EQ(s.get("download_directory"), expand_home("~/Backups"));
  EXPECT_EQ(s.get("cookie_file"), expand_home("~/c.txt"));
  EXPECT_NE(s.get("download_directory"), "~/Backups");
  EXPECT_EQ(s.get("create_pdf"), "~/x");
}

// A path pasted from Explorer's "Copy as path" comes in quotes: one pair
// around the whole value goes; quotes of any other kind stay.
TEST(SettingsTest, PathSettingsLoseOnePairOfQuotes) {
  struct Case {
    const char* key;
    const char* value;
    std::string path;
  } cases[] = {
      {"download_directory", "\"C:\\Users\\ann\\My Backups\"", "C:\\Users\\ann\\My Backups"},
      {"cookie_file", "\"\"cookies.txt\"\"", "\"cookies.txt\""},
      {"cookie_file", "\"cookies.txt", "\"cookies.txt"},
      {"cookie_file", "a \"b\" c", "a \"b\" c"},
      {"download_directory", "\"", "\""},
      {"download_directory", "\"\"", ""},
      {"download_directory", "\"100%%\"", "100%"},
      {"download_directory", "\"~/Backups\"", expand_home("~/Backups")},
      {"create_pdf", "\"ON\"", "\"ON\""},
  };
  for (const auto& c : cases) {
    Settings s = read_settings(std::string("[DEFAULT]\n") + c.key + " = " + c.value + "\n");
    EXPECT_EQ(s.get(c.key), c.path) << c.value;
  }
}

// %NAME% in a path setting is read the way this system reads it (as the
// variable on Windows, as letters elsewhere), and a variable that is not
// set names the file's line.
TEST(SettingsTest, PathSettingsReadPercentNamesAsTheSystemDoes) {
  const std::string value = "%HW_SETTINGS_TEST_NOT_SET%\\Backups";
  Settings s = read_settings("[DEFAULT]\ndownload_directory = " + value + "\n");
  std::string error;
  try {
    s.get("download_directory");
  } catch (const FormatError& e) {
    error = e.what();
  }
  EXPECT_TRUE(
      error.starts_with("hoardwick.ini, line 2: key \"download_directory\" in section "
                        "[DEFAULT] has the value \"" +
                        value + "\": "))
      << error;
  // Off Windows the "%" is a bad one; on Windows the variable is not set.
  std::string reason = "\"%\" must be followed by \"%\" or \"(\"";
  try {
    expand_environment(value);
  } catch (const FormatError& e) {
    reason = e.what();
  }
  EXPECT_TRUE(error.ends_with(reason)) << error;
}

}  // namespace
}  // namespace hw
