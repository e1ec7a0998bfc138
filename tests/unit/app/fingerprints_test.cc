// Fingerprints in the library: taken in this run or kept from the earlier
// data while the file is unchanged, files from before fingerprinted within
// a byte budget, captures fingerprinted when written, and SHA256SUMS files
// that sha256sum -c accepts.
#include "app/fingerprints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/files.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/sha256sum.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

struct Fingerprints : ::testing::Test {
  TempDir dir;
  fs::path dl = dir / "dl";
  std::ostringstream out, err;
  FakeClock clock{2026, 12, 16, 3, 12, 7};
  Log log{out, err, clock};
  RunRecord record{log, clock};
  const int64_t now = std::chrono::system_clock::to_time_t(clock.now());

  void file(const std::string& path, const std::string& content, int64_t mtime = 1700000000) {
    dir.write("dl/" + path, content);
    set_file_times(dl / path, mtime);
  }
  static Item listed(const std::string& name) {
    return {name, "https://store.example/" + name + "/download/pk" + name + "Key"};
  }
  // "name sha256-or-dash taken" per file of the item.
  static std::string shown(const LibraryItem& item) {
    std::string s;
    for (const LibraryFile& f : item.files) {
      s += f.name + " " + (f.fingerprint.sha256.empty() ? "-" : f.fingerprint.sha256.substr(0, 8)) +
           " " + std::to_string(f.fingerprint.taken) + "\n";
    }
    return s;
  }
  // The exit status of `sha256sum -c --strict SHA256SUMS` in `item`.
  int check_sums(const std::string& item) const {
    std::string cmd = "cd '" + (dl / item).string() + "' && sha256sum --quiet --strict -c " +
                      kChecksumFile + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
};

// A fingerprint noted in this run holds while the file keeps its size and
// time; one of the earlier data likewise; any other file has none.
TEST_F(Fingerprints, TakenOrKeptOnlyForTheSameFile) {
  file("alpha/new.zip", "new bytes");
  file("alpha/kept.zip", "kept");
  file("alpha/touched.zip", "touched", 1700000500);
  file("alpha/rewritten.zip", "rewritten");
  file("alpha/partial.zip.incomplete", "par");
  file("alpha/moved.zip_20261216031207.old", "moved");  // kept as an old copy in this run
  record.begin_item(listed("alpha").dlurl);
  record.note_fingerprint(dl / "alpha/new.zip", sha256sum(dl / "alpha/new.zip"), now);
  record.note_fingerprint(dl / "alpha/rewritten.zip", std::string(64, 'a'), now);
  file("alpha/rewritten.zip", "rewritten later", 1700000000);  // after the note: another file
  record.note_fingerprint(dl / "alpha/never-there.zip", std::string(64, 'b'), now);

  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), h4(64, '4');
  Library earlier;
  earlier.items = {{"alpha",
                    "alpha",
                    "",
                    1,
                    {{"kept.zip", 4, 1700000000, FileKind::kFile, false, {h1, 100, 200, VerifyState::kIntact}},
                     {"touched.zip", 7, 1700000000, FileKind::kFile, false, {h2, 100, {}, {}}},
                     {"new.zip", 9, 1700000000, FileKind::kFile, false, {h3, 100, {}, {}}},
                     {"moved.zip", 5, 1700000000, FileKind::kFile, false, {h4, 100, {}, {}}}},
                    {}}};
  Library library = gather_library(dl, {listed("alpha")}, record, &earlier, now);
  ASSERT_EQ(library.items.size(), 1u);
  const LibraryItem& alpha = library.items[0];
  EXPECT_EQ(shown(alpha), "kept.zip 11111111 100\n"
                         "moved.zip_20261216031207.old 44444444 100\n" +
                              ("new.zip " + sha256sum(dl / "alpha/new.zip").substr(0, 8) + " " +
                               std::to_string(now) + "\n") +
                              "partial.zip.incomplete - 0\n"
                              "rewritten.zip - 0\n"
                              "touched.zip - 0\n");
  // What a verification found stays with a file kept from before.
  EXPECT_EQ(alpha.files[0].fingerprint.verified, 200);
  EXPECT_EQ(alpha.files[0].fingerprint.state, VerifyState::kIntact);
}

// Files without a fingerprint are read in the library's order until the
// budget is spent (the file begun below it is finished); the next run goes
// on. Each file's fingerprint is sha256sum's, and every item directory's
// SHA256SUMS passes sha256sum -c.
TEST_F(Fingerprints, FilesFromBeforeWithinABudgetThenChecksumFiles) {
  file("alpha/a1.bin", std::string(3000, 'x'));
  file("alpha/a2.bin", "second");
  file("alpha/a2.bin_20250101000000.old", "first");
  file("beta/odd\\name\nwith line end.bin", "odd");
  file("beta/b.bin.incomplete", "never");
  const std::vector<Item> gamelist = {listed("alpha"), listed("beta")};

  write_library(dl.string(), gamelist, record, log, now, 2000);
  Library first = parse_library_json(dir.read("dl/hoardwick-library.json"));
  EXPECT_EQ(shown(first.items[0]), "a1.bin " + sha256sum(dl / "alpha/a1.bin").substr(0, 8) + " " +
                                       std::to_string(now) + "\na2.bin - 0\n"
                                       "a2.bin_20250101000000.old - 0\n");
  std::string lines = without_stamps(out.str());
  EXPECT_NE(lines.find("[INFO] Fingerprinted 1 file from before in alpha (2.93 KiB)\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[INFO] 3 files (14 B) still without a fingerprint; later runs go on "
                       "with them\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(check_sums("alpha"), 0);
  EXPECT_FALSE(fs::exists(dl / "beta" / kChecksumFile));

  out.str("");
  write_library(dl.string(), gamelist, record, log, now + 60, 1000);
  Library second = parse_library_json(dir.read("dl/hoardwick-library.json"));
  for (const LibraryItem& item : second.items) {
    for (const LibraryFile& f : item.files) {
      if (f.kind == FileKind::kPartial) {
        EXPECT_EQ(f.fingerprint.sha256, "") << f.name;
      } else {
        EXPECT_EQ(f.fingerprint.sha256, sha256sum(dl / item.gamedirectory / f.name)) << f.name;
      }
    }
    EXPECT_EQ(check_sums(item.gamedirectory), 0) << item.gamedirectory;
  }
  // The program's own file is no file of the item.
  EXPECT_EQ(second.items[0].files.size(), 3u);
  EXPECT_NE(dir.read("dl/beta/SHA256SUMS").find("\\" + sha256sum(dl / "beta/odd\\name\nwith line end.bin") +
                                                "  odd\\\\name\\nwith line end.bin\n"),
            std::string::npos);
}

// An upload that happens to be called SHA256SUMS is kept as an old copy
// before the program writes its own.
TEST_F(Fingerprints, AForeignChecksumFileIsKeptAsAnOldCopy) {
  file("alpha/a.bin", "a");
  file("alpha/SHA256SUMS", "not a checksum list\n");
  write_library(dl.string(), {listed("alpha")}, record, log, now, 1 << 20);
  EXPECT_EQ(check_sums("alpha"), 0);
  EXPECT_EQ(dir.read("dl/alpha/SHA256SUMS_20261216031207.old"), "not a checksum list\n");
}

// The capture stage's files are fingerprinted once written: new or changed
// screenshots, prints and videos, not uploads nor unchanged captures.
TEST_F(Fingerprints, NewCapturesAreFingerprinted) {
  file("alpha/alpha_webpage_screenshot_20260101.png", "old png");
  file("alpha/alpha_webpage_screenshot_20261216.pdf", "pdf v1");
  DirectorySnapshot before = snapshot_directory(dl / "alpha");
  file("alpha/alpha_webpage_screenshot_20261216.png", "new png");
  file("alpha/alpha_webpage_screenshot_20261216.pdf", "pdf v2", 1700000001);
  file("alpha/alpha_clip1.mp4", "video");
  file("alpha/upload.zip", "upload");
  fingerprint_new_captures(&record, dl / "alpha", "alpha", before, log);
  std::string noted;
  for (const auto& [name, n] : record.fingerprints().at("alpha")) {
    EXPECT_EQ(n.sha256, sha256sum(dl / "alpha" / name)) << name;
    noted += name + "\n";
  }
  EXPECT_EQ(noted,
            "alpha_clip1.mp4\nalpha_webpage_screenshot_20261216.pdf\n"
            "alpha_webpage_screenshot_20261216.png\n");
}

}  // namespace
}  // namespace hw
