// Item directories: which item path segments can name one inside the
// download directory on every system, and the directory each gives.
#include "app/page.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/slug.h"
#include "core/errors.h"
#include "dltool/file_names.h"
#include "platform/files.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// A segment that would leave the download directory on some system is
// refused on every system; any other is mapped as file names are and
// joined inside the download directory.
TEST(ItemDirectory, SegmentsAreRefusedOrJoinedInside) {
  struct Case {
    std::string segment;
    bool refused;
  } cases[] = {
      {"relic-run", false},
      {"caf\u00e9-\u591c\u5e02", false},
      {"con", false},
      {"star*item", false},
      {"name:stream", false},  // no drive: mapped where ":" is refused
      {"", true},
      {".", true},
      {"..", true},
      {"C:users", true},
      {"c:x", true},
      {"D:evil-item", true},
      {"a\\b", true},
      {"\\\\server\\share", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\.\\COM1", true},
      {"a/b", true},
      {std::string("a\0b", 3), true},
  };
  const fs::path downloads = fs::path("Downloads");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(segment_refusal(c.segment).has_value(), c.refused);
    if (c.refused) {
      EXPECT_THROW(item_directory(downloads, c.segment), FileError);
      continue;
    }
    const fs::path dir = item_directory(downloads, c.segment);
    EXPECT_EQ(dir.parent_path(), downloads);
    EXPECT_EQ(path_utf8(dir.filename()), name_for_system(c.segment));
    EXPECT_EQ(item_directory(fs::path("Downloads/"), c.segment).lexically_normal(),
              dir.lexically_normal());
  }
}

// A refused segment passes its item over with a warning that withholds
// the purchase key.
TEST(ItemDirectory, ARefusedSegmentIsReported) {
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  EXPECT_TRUE(item_segment_usable("https://h/relic-run/download/pkSecret1", log));
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(item_segment_usable("https://h/C:users/download/pkSecret1", log));
  EXPECT_NE(out.str().find("Skipped item https://h/C:users/download/********: its path segment "
                           "\"C:users\" cannot name a directory inside the download directory"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("pkSecret1"), std::string::npos);
}

// The item directories of a list: mapped as files are where the system
// wants it, distinct once case-folded and normalised, never a name the
// program keeps at the top, and the same on a second run.
TEST(ItemDirectory, ListDecidedOnceDistinctAndStable) {
  TempDir downloads;
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  const bool maps = system_maps_names();
  struct Case {
    std::string segment;
    std::string name;  // ending in "~": that and 8 hex digits (and the extension)
  } cases[] = {
      {"Case-Item", "Case-Item"},
      {"case-item", "case-item~"},
      {"Case-Item", "Case-Item"},  // listed twice: one directory
      {"caf\u00e9", "caf\u00e9"},
      {"cafe\u0301", "cafe\u0301~"},  // the same name once composed (NFC)
      {"hoardwick.lock", "hoardwick~"},
      {"HOARDWICK-LIBRARY.JSON", "HOARDWICK-LIBRARY~"},
      {"hoardwick-track.txt", "hoardwick-track~"},
      {"con", maps ? "_con" : "con"},
      {"star*item", maps ? "star_item" : "star*item"},
      {"nul.game", maps ? "_nul.game" : "nul.game"},
  };
  std::vector<std::string> segments;
  for (const Case& c : cases) segments.push_back(c.segment);
  segments.push_back("C:users");  // refused: no directory
  std::vector<std::string> first;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    GivenNames names(name_fold);
    ItemDirectories decided;
    decided.decide(log, downloads.path(), segments, names);
    EXPECT_EQ(decided.name_of("C:users"), nullptr);
    std::vector<std::string> given;
    for (const Case& c : cases) {
      const std::string* name = decided.name_of(c.segment);
      ASSERT_NE(name, nullptr) << c.segment;
      if (c.name.ends_with("~")) {
        EXPECT_TRUE(name->starts_with(c.name) && name->size() >= c.name.size() + 8) << *name;
      } else {
        EXPECT_EQ(*name, c.name);
      }
      EXPECT_EQ(item_directory(downloads.path(), c.segment, &decided),
                downloads.path() / utf8_path(*name));
      given.push_back(*name);
      if (run == 1) make_directories(downloads.path() / utf8_path(*name));
    }
    if (run == 1) first = given;
    EXPECT_EQ(given, first);
  }
  EXPECT_NE(out.str().find("Item directory case-item is taken in "), std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace hw
