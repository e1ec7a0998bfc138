/*
 * Runs slugify over one table of inputs in its four modes, made of two independent switches: ASCII
 * fold or Unicode, and plain text or file name. Text mode keeps case, punctuation and inner blanks
 * and trims the ends; file mode also lowers case, drops directories and joins words with hyphens.
 */
#include "app/slug.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

TEST(SlugTest, Cases) {
  enum Mode { kText, kFile, kUnicodeText, kUnicodeFile };
  // In file mode only the last dot survives as the start of the extension: "Cool Game 1.2.zip"
  // loses the dot in "1.2" and becomes "cool-game-12.zip". A dot that leads the name starts no
  // extension, so ".profile" gives "profile". The fold comes before that split: "ゲーム.zip" is
  // already ".zip" by then and ends as "zip", whereas "!!!.zip" keeps its dot.
  struct Case {
    Mode mode;
    std::string input, expected;
  } cases[] = {
      // File names with the ASCII fold.
      {kFile, "Cool Game 1.2.zip", "cool-game-12.zip"},
      {kFile, "x.tar.gz", "xtar.gz"},
      {kFile, "Big Adventure - Soundtrack.ZIP", "big-adventure-soundtrack.zip"},
      {kFile, "Café Crème.pdf", "cafe-creme.pdf"},
      {kFile, "Game – Deluxe (Remastered).rar", "game-deluxe-remastered.rar"},
      {kFile, "README", "readme"},
      {kFile, ".profile", "profile"},
      {kFile, ".hidden.txt", "hidden.txt"},
      {kFile, "notes.", "notes"},
      {kFile, "builds/win\\setup_v2.exe", "setup_v2.exe"},
      {kFile, "My%20Game.zip", "my20game.zip"},
      {kFile, "--Demo__v2--.7z", "demo__v2.7z"},
      {kFile, "Manual (EN).PDF", "manual-en.pdf"},
      {kFile, "!!!.zip", ".zip"},
      {kFile, "ゲーム.zip", "zip"},
      {kFile, "a..b", "a.b"},
      {kFile, "dir/", "dir"},
      {kFile, "", ""},
      {kFile, ".", ""},
      {kFile, "..", ""},
      {kFile, "...", ""},
      {kFile, "name.ZIP\t", "name.zip"},
      {kFile, "foo.-", "foo"},
      {kFile, "a _ b.txt", "a-_-b.txt"},
      {kFile, "a/./.", "a"},
      {kFile, "a/../b..", "b"},
      {kFile, "_-_x - \x1f y_-_", "x-y"},
      {kFile, "ﬁle½.txt", "file12.txt"},
      {kFile, "x\xff\xfey.txt", "xy.txt"},  // invalid UTF-8 bytes
      // Text mode with the ASCII fold.
      {kText, " Café Crème: Deluxe! ", "Cafe Creme: Deluxe!"},
      {kText, "Cafe Creme: Deluxe!", "Cafe Creme: Deluxe!"},
      {kText, "Straße", "Strae"},
      {kText, "½Life™", "12LifeTM"},
      {kText, "ゲーム", ""},
      {kText, "", ""},
      {kText, "  Café Story ", "Cafe Story"},
      {kText, "\t\x1c A  b/c.D \r\n\x0b\x0c", "A  b/c.D"},
      {kText, "Ａ ﬁ ß Æ ø Ł œ – ’", "A fi"},
      {kText, "\u00a0x\u00a0", "x"},  // no-break space folds to a blank
      // Unicode mode.
      {kUnicodeText, " ｶﾞ Ａ\u3000", "ガ A"},
      {kUnicodeText, "Straße", "Straße"},
      {kUnicodeFile, "Ünïcode Straße – ゲーム.ZIP", "ünïcode-straße-ゲーム.zip"},
      {kUnicodeFile, "a\u2003b\u2028c.txt", "a-b-c.txt"},
      {kUnicodeFile, "x²½.Ⅻ", "x212.xii"},
  };
  for (const auto& c : cases) {
    // The mode is split into the two flags that slugify takes.
    bool unicode = c.mode == kUnicodeText || c.mode == kUnicodeFile;
    bool file = c.mode == kFile || c.mode == kUnicodeFile;
    EXPECT_EQ(slugify(c.input, unicode, file), c.expected)
        << "input \"" << c.input << "\" mode " << c.mode;
  }
}

}  // namespace
}  // namespace hw
