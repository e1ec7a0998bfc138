// Shell-style patterns, the rate a settings file gives, and what the
// filters leave out.
#include "app/filters.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.h"

namespace hw {
namespace {

TEST(FiltersTest, PatternsMatchTheWholeNameInAnyCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // "?" needs exactly one character, while "*" also takes none. "[!ab]" is any character but those
  // two, and a "[" that is never closed stands for itself.
  const Case cases[] = {
      {"*.dmg", "Game.DMG", true},
      {"*.dmg", "Game.dmg.zip", false},
      {"*linux*", "Star Voyager (Linux).tar.gz", true},
      {"star-voyager", "star-voyager", true},
      {"star", "star-voyager", false},
      {"cafe-nig?t", "cafe-night", true},
      {"?", "", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[ab]x", "Bx", true},
      {"[!ab]x", "cx", true},
      {"[!ab]x", "ax", false},
      {"v[0-9].zip", "v7.zip", true},
      {"[unclosed", "[unclosed", true},
      {"**x", "yyx", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

Settings settings_of(const std::string& lines) {
  Settings s;
  std::istringstream in("[DEFAULT]\n" + lines);
  s.read(in, "hoardwick.ini");
  return s;
}

TEST(FiltersTest, MaxRateIsBytesPerSecondWithKOrM) {
  EXPECT_EQ(Settings().max_rate(), 0u);
  EXPECT_EQ(settings_of("max_rate = 65536\n").max_rate(), 65536u);
  EXPECT_EQ(settings_of("max_rate = 500K\n").max_rate(), 500u * 1024);
  EXPECT_EQ(settings_of("max_rate = 2m\n").max_rate(), 2u * 1024 * 1024);
  for (const char* bad : {"", "0", "2 M", "2MB", "1.5M", "-1", "K", "9999999999999"}) {
    SCOPED_TRACE(bad);
    try {
      settings_of(std::string("create_pdf = OFF\nmax_rate = ") + bad + "\n").max_rate();
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("hoardwick.ini, line 3: max_rate = ", 0), 0u)
          << e.what();
    }
  }
}

TEST(FiltersTest, ItemsByDirectoryOrSlugFilesByOfferedName) {
  Filters f(
      settings_of("only_items = star-* hollow*\nskip_items = *deep\n"
                  "skip_files = *soundtrack* *.dmg\n"));
  const std::vector<Item> items = {
      {"Star Voyager", "https://localhost/star-voyager/download/k1"},
      {"Hollow Deep", "https://localhost/hollow-deep/download/k2"},
      {"Cafe Night", "https://localhost/cafe-night/download/k3"},
  };
  // "star-*" and "hollow*" admit the slugs star-voyager and hollow-deep, "*deep" then removes the
  // second, and cafe-night matches neither of the first two.
  std::vector<Item> chosen = f.chosen(items);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].title, "Star Voyager");
  EXPECT_TRUE(f.leaves_out_file("Game Soundtrack.zip"));
  EXPECT_FALSE(f.leaves_out_file("Game.zip"));
  // The filters remember which patterns have matched, so this has to follow the calls above:
  // "*soundtrack*" was met by Game Soundtrack.zip, but neither file name ends in .dmg.
  EXPECT_EQ(f.unmatched(), std::vector<std::string>{"skip_files: \"*.dmg\" matched nothing"});
  // With no only_items given, every item is chosen.
  EXPECT_TRUE(Filters(Settings()).chosen(items).size() == 3);
}

}  // namespace
}  // namespace hw
