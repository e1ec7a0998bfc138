// Names cut to what the file system allows, mapped to names every
// destination accepts, and made distinct within a directory.
#include "dltool/file_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

// A name cut to the file system's limit loses the end of its stem, keeps
// its extension and never splits a UTF-8 sequence.
TEST(FileNames, ShortenName) {
  struct Case {
    std::string name;
    size_t limit;
    std::string shortened;
  } cases[] = {
      {"game.zip", 8, "game.zip"},
      {"longgame.zip", 10, "longga.zip"},
      {"no-extension", 5, "no-ex"},
      {".hidden-file", 5, ".hidd"},          // a leading point starts no extension
      {"a.verylongextension", 6, "a.very"},  // no room for the extension: cut as a plain name
      {"caf\u00e9.zip", 8, "caf.zip"},       // the two bytes of the letter stay together
      {"\u65e5\u672c.txt", 8, "\u65e5.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(shorten_name(c.name, c.limit), c.shortened) << c.name;
}

// The one mapping of item directories and file names: what Windows or
// exFAT refuse becomes a name both accept; any other name stays as it is.
TEST(FileNames, PortableName) {
  struct Case {
    const char* name;
    const char* mapped;
  } cases[] = {
      {"game.zip", "game.zip"},
      {"caf\xC3\xA9 night.zip", "caf\xC3\xA9 night.zip"},
      {"CONSOLE.zip", "CONSOLE.zip"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"a<b>c:d\"e|f?g*h.zip", "a_b_c_d_e_f_g_h.zip"},
      {"Level: One.pak", "Level_ One.pak"},
      {"star*item", "star_item"},
      {"pipe|item", "pipe_item"},
      {"tab\there\x01\x7F.txt", "tab_here__.txt"},
      {"a/b\\c", "a_b_c"},
      // device names, in any case, alone, before a point or blanks
      {"CON", "_CON"},
      {"con", "_con"},
      {"AUX", "_AUX"},
      {"con.txt", "_con.txt"},
      {"nul.game", "_nul.game"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"PRN.x", "_PRN.x"},
      {"AUX .txt", "_AUX .txt"},
      {"COM1", "_COM1"},
      {"COM1.zip", "_COM1.zip"},
      {"COM0", "_COM0"},
      {"com9.log", "_com9.log"},
      {"LPT0", "_LPT0"},
      {"lpt9", "_lpt9"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
      {"CONIN$", "_CONIN$"},
      {"CONOUT$", "_CONOUT$"},
      {"conout$.log", "_conout$.log"},
      // trailing points and spaces
      {"readme.", "readme_"},
      {"notes. .", "notes___"},
      {"item ", "item_"},
      // not UTF-8: read as ISO-8859-1
      {"caf\xE9 \xBD.zip", "caf\xC3\xA9 \xC2\xBD.zip"},
      {"\xC3(.zip", "\xC3\x83(.zip"},
      {"a\x85\x9F.zip", "a__.zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portable_name(c.name), c.mapped) << c.name;
    // Mapped once, a name stays: a later run finds the same name.
    EXPECT_EQ(portable_name(c.mapped), c.mapped) << c.name;
  }
}

// Names that would share one file get distinct ones, the same on every
// run; the first keeps its name, and names the program writes itself are
// never given to an upload.
TEST(FileNames, DistinctName) {
  TempDir dir;
  auto write = [&](const std::string& name) { std::ofstream(dir.path() / name) << name; };
  struct Step {
    const char* offered;
    const char* name;  // after mapping and shortening
    const char* given;
  } steps[] = {
      {"Game.zip", "Game.zip", "Game.zip"},
      {"game.zip", "game.zip", "game~5bcbf60b.zip"},
      {"Game.zip", "Game.zip", "Game.zip"},  // the same upload again
      {"SHA256SUMS", "SHA256SUMS", "SHA256SUMS~e6351d37"},
      {"d.bin.incomplete", "d.bin.incomplete", "d..incomplete~f343322e"},
      {"a-long-name-one.bin", "a-long-name.bin", "a-long-name.bin"},
      {"a-long-name-two.bin", "a-long-name.bin", "a-long-na~5b7f761f.bin"},
  };
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    GivenNames names;  // a new run
    for (const Step& s : steps) {
      const std::string given = distinct_name(dir.path(), s.offered, s.name, 22, names);
      EXPECT_EQ(given, s.given) << s.offered;
      if (run == 1) write(given);
    }
  }
  // Two files already side by side under names equal but for case (a
  // destination that tells case apart) keep their names.
  TempDir both;
  std::ofstream(both.path() / "Game.zip") << "1";
  std::ofstream(both.path() / "game.zip") << "22";
  GivenNames names;
  EXPECT_EQ(distinct_name(both.path(), "Game.zip", "Game.zip", 200, names), "Game.zip");
  const bool tells_case = std::filesystem::file_size(both.path() / "Game.zip") == 1;
  EXPECT_EQ(distinct_name(both.path(), "game.zip", "game.zip", 200, names),
            tells_case ? "game.zip" : "game~5bcbf60b.zip");
}

// A name the destination accepts stays as the server offers it; on a
// system that maps every name (Windows) it is mapped, with a warning.
TEST(FileNames, NameInDirectory) {
  TempDir dir;
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  GivenNames names;
  const std::string plain = name_in_directory(log, dir.path(), "Level: One.pak", names);
  EXPECT_EQ(plain, system_maps_names() || refuses_name(dir.path(), "Level: One.pak")
                       ? "Level_ One.pak"
                       : "Level: One.pak");
  EXPECT_EQ(out.str().find("not allowed") != std::string::npos, plain != "Level: One.pak")
      << out.str();
}

}  // namespace
}  // namespace hw
