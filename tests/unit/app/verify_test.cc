// hoardwick --verify on a library fingerprinted by a run: a changed byte, a
// truncated file and a removed file are each named and make status 1; a
// clean library gives status 0; only the library data and page change.
#include "app/verify.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/fingerprints.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` but the library data and page and the run lock
// (which every run leaves), with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // The iterator also yields the directories themselves, which have no content to read.
    if (!e.is_regular_file() || name == kLibraryJson || name == kLibraryHtml ||
        name == kRunLockFile) {
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The modification time is part of the value, so a comparison of two snapshots also notices a
    // file rewritten with the same bytes.
    files[name] = s.str() + " @" + std::to_string(*modification_time(e.path()));
  }
  return files;
}

// A library of two items with three files of 5000 bytes each, fingerprinted by write_library at
// the time `now`. The tests mostly verify at a later time, so that a stamp of now + 10 can only
// come from the verification. Members are initialised in the order they stand: dl needs dir, log
// needs both streams and the clock, and now needs the clock.
struct Verify : ::testing::Test {
  TempDir dir;
  fs::path dl = dir / "dl";
  std::ostringstream out, err;
  FakeClock clock{2026, 12, 16, 3, 12, 7};
  Log log{out, err, clock};
  const int64_t now = std::chrono::system_clock::to_time_t(clock.now());

  void SetUp() override {
    for (const char* item : {"alpha", "beta"}) {
      for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        // The fill is the second letter of the name: 'n' for one.bin, 'w' for two.bin, 'h' for
        // three.bin. A test that restores a file has to use the same letter.
        dir.write(std::string("dl/") + item + "/" + name, std::string(5000, name[1]));
        // A fixed time lets a test change a file's bytes and then put the same time back.
        set_file_times(dl / item / name, 1700000000);
      }
    }
    // An unfinished download is not part of the library: the totals below stay at 6 files, not 7.
    dir.write("dl/beta/b.zip.incomplete", "partial");
    RunRecord record(log, clock);
    std::vector<Item> gamelist;
    for (const char* item : {"alpha", "beta"}) {
      gamelist.push_back({item, std::string("https://store.example/") + item + "/download/k"});
    }
    write_library(dl.string(), gamelist, record, log, now, 1 << 20);
    // Drops what the setup logged, so the tests see only the lines of the verification.
    out.str("");
  }
  // Reads the file anew at each call, so it has to be called after the verification whose results
  // are wanted.
  Library data() const { return parse_library_json(dir.read("dl/hoardwick-library.json")); }
};

TEST_F(Verify, CleanLibraryIsStatusZeroAndChangesOnlyDataAndPage) {
  const auto before = contents(dl);
  EXPECT_EQ(verify_library(dl.string(), log, now + 10), 0);
  EXPECT_EQ(contents(dl), before);
  const std::string lines = without_stamps(out.str());
  EXPECT_NE(lines.find("[INFO] alpha: 3 intact\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[INFO] Verified 6 files of 2 items: 6 intact, 0 changed, 0 missing, "
                       "0 unfingerprinted\n"),
            std::string::npos)
      << lines;
  Library library = data();
  // ASSERT ends the test here when the value is absent, since the next line dereferences it.
  ASSERT_TRUE(library.last_verify);
  EXPECT_EQ(library.last_verify->ended, now + 10);
  EXPECT_EQ(library.items[0].files[0].fingerprint.state, VerifyState::kIntact);
  EXPECT_EQ(library.items[0].files[0].fingerprint.verified, now + 10);
  EXPECT_NE(dir.read("dl/hoardwick-library.html").find("Last verified on "), std::string::npos);
}

TEST_F(Verify, ChangedTruncatedAndMissingFilesAreNamed) {
  // One byte changed, size and time kept: only the bytes tell.
  std::string bytes = dir.read("dl/alpha/two.bin");
  // Flips the lowest bit of one byte in the middle, 'w' to 'v'; the same operation further down
  // turns it back.
  bytes[2500] ^= 1;
  dir.write("dl/alpha/two.bin", bytes);
  set_file_times(dl / "alpha/two.bin", 1700000000);
  fs::resize_file(dl / "beta/one.bin", 4000);
  fs::remove(dl / "beta/three.bin");
  // Taken after the damage: the verification must report the files as they are and not touch them.
  const auto before = contents(dl);

  EXPECT_EQ(verify_library(dl.string(), log, now + 10), 1);
  EXPECT_EQ(contents(dl), before);
  const std::string lines = without_stamps(out.str());
  const std::string red = "\x1b[31m[ERROR]\x1b[0m ";
  EXPECT_NE(lines.find(red + "alpha: 2 intact; changed: two.bin\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(red + "beta: 1 intact; changed: one.bin; missing: three.bin\n"),
            std::string::npos)
      << lines;
  // Intact are two files of alpha and one of beta; the truncated file counts as changed, which
  // with the missing one adds up to 6.
  EXPECT_NE(lines.find("3 intact, 2 changed, 1 missing, 0 unfingerprinted\n"), std::string::npos);

  Library library = data();
  std::string attention;
  for (const LibraryItem& item : library.items) {
    for (const Attention& a : item.attention) attention += item.gamedirectory + ": " + a.text + "\n";
  }
  // One entry for each damaged file, in the order of the items, with beta's changed file before
  // its missing one.
  EXPECT_EQ(attention, "alpha: changed: two.bin\nbeta: changed: one.bin\nbeta: missing: three.bin\n");
  // A removed file keeps its entry in the library data, marked as missing.
  EXPECT_EQ(library.items[1].files[2].fingerprint.state, VerifyState::kMissing);  // three.bin
  const std::string html = dir.read("dl/hoardwick-library.html");
  // The page counts items, not files: three damaged files lie in two items.
  EXPECT_NE(html.find("Needs attention: 2 items"), std::string::npos);
  EXPECT_NE(html.find(">changed</td>"), std::string::npos);

  // Put right, the next verification clears the entries.
  dir.write("dl/beta/one.bin", std::string(5000, 'n'));
  // The restored files get their old bytes but not their old times, so the status 0 below also
  // shows that a new time alone is no change.
  dir.write("dl/beta/three.bin", std::string(5000, 'h'));
  bytes[2500] ^= 1;
  dir.write("dl/alpha/two.bin", bytes);
  out.str("");
  EXPECT_EQ(verify_library(dl.string(), log, now + 20), 0) << out.str();
  for (const LibraryItem& item : data().items) EXPECT_TRUE(item.attention.empty());
}

TEST_F(Verify, UnfingerprintedFilesAndAMissingLibraryAreStatusOne) {
  Library library = data();
  // Only the record loses its fingerprint; the file on disk is unharmed, yet a file that cannot be
  // checked is enough for status 1.
  library.items[0].files[0].fingerprint = {};
  write_file_replacing(dl / kLibraryJson, library_json(library));
  EXPECT_EQ(verify_library(dl.string(), log, now), 1);
  EXPECT_NE(without_stamps(out.str()).find("alpha: 2 intact; unfingerprinted: one.bin\n"),
            std::string::npos)
      << out.str();

  TempDir empty;
  out.str("");
  EXPECT_EQ(verify_library(empty.path().string(), log, now), 1);
  EXPECT_NE(out.str().find("No library data " + (empty.path() / kLibraryJson).string()),
            std::string::npos)
      << out.str();
  // Checked directly and not with contents(), which would hide a run lock or library data left
  // behind by the failed call.
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace hw
