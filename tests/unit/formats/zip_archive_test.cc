/*
 * Builds zip files in a temporary folder, unpacks them with unzip_into and checks either the files
 * that appear or the FormatError thrown instead. Each test creates the out folder before the call
 * and keeps a.zip beside it, so an entry that climbs one level out would land where the test can
 * look for it.
 */
#include "formats/zip_archive.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/fake_storefront/zip_writer.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using fake::ZipEntry;

TEST(ZipArchiveTest, UnpacksEntriesIntoTheirFolders) {
  TempDir t;
  // The long entry ends in different text, so a copy that loses its last piece shows. The "."
  // parts of the last name must drop out: it is read back as out/notes/readme.txt.
  fake::write_zip((t / "a.zip").string(),
                  {{"chromedriver-linux64/", ""},
                   {"chromedriver-linux64/chromedriver", std::string(100000, 'x') + "end"},
                   {"chromedriver-linux64/LICENSE.chromedriver", "licence"},
                   {"./notes/./readme.txt", "hello"}});
  fs::create_directory(t / "out");
  unzip_into(t / "a.zip", t / "out");
  EXPECT_EQ(t.read("out/chromedriver-linux64/chromedriver"), std::string(100000, 'x') + "end");
  EXPECT_EQ(t.read("out/chromedriver-linux64/LICENSE.chromedriver"), "licence");
  EXPECT_EQ(t.read("out/notes/readme.txt"), "hello");
}

TEST(ZipArchiveTest, RefusesEscapingNamesDamageAndBombs) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;  // empty: `raw` is the file
    std::string raw;
    // Total bytes first, then the number of entries. Under {5000, 100} two entries of 3000 bytes
    // each fit alone but make 6000 together, so the sum is what counts.
    UnzipLimits limits;
    const char* says;
  } cases[] = {
      {"climbs out",
       {{"ok.txt", "a"}, {"chromedriver-linux64/../../evil", "x"}},
       "",
       {},
       "\"chromedriver-linux64/../../evil\" would be unpacked outside"},
      {"absolute", {{"/tmp/evil", "x"}}, "", {}, "\"/tmp/evil\" would be unpacked outside"},
      {"backslash climb", {{"a\\..\\..\\evil", "x"}}, "", {}, "outside"},
      {"drive letter", {{"C:evil", "x"}}, "", {}, "outside"},
      {"not a zip", {}, "PK\x03\x04 this is not really an archive", {}, "is not a zip archive"},
      {"empty file", {}, "", {}, "is not a zip archive"},
      {"too large",
       {{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')}},
       "",
       UnzipLimits{5000, 100},
       "unpacks to more than 5000 bytes"},
      {"too many entries",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       "",
       UnzipLimits{1000, 2},
       "more than 2 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    if (c.entries.empty()) {
      t.write("a.zip", c.raw);
    } else {
      fake::write_zip((t / "a.zip").string(), c.entries);
    }
    fs::create_directory(t / "out");
    try {
      unzip_into(t / "a.zip", t / "out", c.limits);
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find((t / "a.zip").string()), std::string::npos);
    }
    // From out, "chromedriver-linux64/../../evil" resolves to this path. The next check needs a
    // machine without a /tmp/evil of its own.
    EXPECT_FALSE(fs::exists(t / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST(ZipArchiveTest, DamagedDataIsRefused) {
  TempDir t;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7919 % 10007);
  fake::write_zip((t / "a.zip").string(), {{"driver", content}});
  // A single entry keeps the headers small beside its data, so the middle of the file lies in that
  // data.
  std::string bytes = t.read("a.zip");
  // Flip bytes in the middle of the compressed data.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] ^= 0x5a;
  t.write("a.zip", bytes);
  fs::create_directory(t / "out");
  EXPECT_THROW(unzip_into(t / "a.zip", t / "out"), FormatError);
}

}  // namespace
}  // namespace hw
