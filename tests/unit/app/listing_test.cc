/*
 * Checks how a store's purchases page becomes a list of items. The tests go from the parts to the
 * whole: matching an element's class attribute, splitting a download address into its fields,
 * masking the key in it, and then read_items, which takes a title and an address from the cells of
 * a parsed page. Items carry the full address, while log lines and error messages must not show
 * the key. Input that lacks a needed part ends in FormatError.
 */
#include "app/listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/item_loop.h"
#include "app/page.h"
#include "core/errors.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

// A single wanted class may stand anywhere among the element's classes. A wanted value with a
// space is compared with the whole attribute once its white space is evened out, so other order or
// an extra class fails.
TEST(ClassMatchingTest, SingleClassesAnywhereAndJoinedClassesExactly) {
  struct Case {
    const char* cls_attr;
    const char* wanted;
    bool match;
  } cases[] = {
      {"game_cell_data", "game_cell_data", true},
      {"x game_cell_data y", "game_cell_data", true},
      {"title game_link", "title game_link", true},
      {"  title \t  game_link ", "title game_link", true},
      {"game_link title", "title game_link", false},
      {"title game_link extra", "title game_link", false},
      {"button", "button", true},
      {"buttons", "button", false},
  };
  for (const Case& c : cases) {
    HtmlDocument doc(std::string("<div class=\"") + c.cls_attr + "\"></div>");
    auto div = doc.root().find_first("div");
    // Stops the test before an absent div is dereferenced below.
    ASSERT_TRUE(div);
    EXPECT_EQ(has_class(*div, c.wanted), c.match) << c.cls_attr << " / " << c.wanted;
  }
}

TEST(DownloadAddressTest, FieldsAndRefusedItemSegments) {
  ItemAddress a = parse_dlurl("https://store.example/cool-game/download/KEY123456");
  EXPECT_EQ(a.item_address, "https://store.example/cool-game");
  EXPECT_EQ(a.host, "store.example");
  EXPECT_EQ(a.gamedirectory, "cool-game");
  EXPECT_EQ(a.key, "KEY123456");
  for (const char* bad : {"https://store.example/download/KEY123456",
                          "/g/download/KEY123456", "store.example/g/download/KEY123456",
                          "https://store.example//download/KEY123456",
                          "https://store.example/./download/KEY123456",
                          "https://store.example/../download/KEY123456"}) {
    try {
      parse_dlurl(bad);
      ADD_FAILURE() << bad;
    } catch (const FormatError& e) {
      // The refusal must explain itself without quoting the key, since its text may be shown.
      EXPECT_EQ(std::string(e.what()).find("KEY123456"), std::string::npos) << e.what();
    }
  }
  // A key of any length, where the address holds it.
  struct Case {
    const char* dlurl;
    const char* shown;
  } cases[] = {
      {"https://h/g/download/KEY123456", "https://h/g/download/********"},
      {"https://h/g/download/k", "https://h/g/download/********"},
      {"https://h/download/download/k7Q", "https://h/download/download/********"},
      {"https://h/g/download/k7Q/", "https://h/g/download/********/"},
      {"https://h/download/k7Q", "https://h/download/********"},
      {"/g/download/k7Q", "/g/download/********"},
      {"g/x/k7Q", "g/x/********"},
      {"https://h/k7Q", "https://h/********"},
      {"https://h", "https://h"},
  };
  for (const Case& c : cases) EXPECT_EQ(withhold_key(c.dlurl), c.shown) << c.dlurl;
}

// Members are initialised in the order declared, so the streams and the clock must stay above the
// log built from them.
struct ReadItemsTest : ::testing::Test {
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
};

// Titles are reduced to plain ASCII and trimmed: "é" becomes "e", and the Japanese letters drop
// out, leaving "Two". The second cell also has extra classes and a nested title link.
TEST_F(ReadItemsTest, ReadsCellsWithSluggedTitlesAndWithheldKeys) {
  HtmlDocument page(R"(<html><body>
    <div class="game_cell_data"><a class="title game_link">  Caf&eacute; Story </a>
      <a class="button" href="https://h/cafe-story/download/SECRETKEY1">Download</a></div>
    <div class="game_cell other game_cell_data"><p><a class="title game_link">ゲーム Two</a></p>
      <a class="x button" href="https://h/two/download/SECRETKEY2">Download</a></div>
  </body></html>)");
  bool debug = true;
  log.set_debug_gate([&] { return debug; });
  auto items = read_items(page, "https://h/my-purchases", log);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "Cafe Story");
  EXPECT_EQ(items[0].dlurl, "https://h/cafe-story/download/SECRETKEY1");
  EXPECT_EQ(items[1].title, "Two");
  // Compares the whole output, so an extra line fails as well as an unmasked key.
  EXPECT_EQ(without_stamps(out.str()),
            "[DEBUG] Item found - Title: Cafe Story. url: https://h/cafe-story/download/********\n"
            "[DEBUG] Item found - Title: Two. url: https://h/two/download/********\n");
}

// The cells have, in turn, the title classes in the wrong order, no button, and a button without
// href. One such cell throws rather than being skipped.
TEST_F(ReadItemsTest, ACellWithoutItsLinksEndsTheRun) {
  for (const char* cell :
       {R"(<div class="game_cell_data"><a class="game_link title">T</a><a class="button" href="x"></a></div>)",
        R"(<div class="game_cell_data"><a class="title game_link">T</a></div>)",
        R"(<div class="game_cell_data"><a class="title game_link">T</a><a class="button"></a></div>)"}) {
    HtmlDocument page(cell);
    EXPECT_THROW(read_items(page, "https://h/my-purchases", log), FormatError) << cell;
  }
}

}  // namespace
}  // namespace hw
