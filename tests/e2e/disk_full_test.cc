// A download directory on a small file system that fills during a
// transfer, end to end: the run ends with an error naming the file and
// status 1, the earlier copy survives whole under its name, the resume
// marker stays at the item; once space is freed the next run completes
// with every file correct. The file system is a 4 MiB tmpfs, which only
// root may mount; elsewhere the test is skipped and says why.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/small_disk.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

struct Expected {
  std::string path;  // under Downloads/
  uint64_t size, seed;
};
// A complete backup of the disk_full scenario.
const Expected kFiles[] = {
    {"star-voyager/1_star-voyager-linuxtar_20240115.gz", 300000, 1101},
    {"star-voyager/StarVoyager-Windows.zip", 1500000, 1112},
    {"cafe-night/cafe_night_ost.zip", 150000, 2201},
    {"cafe-night/CafeNight-1.0.apk", 120000, 2202},
    {"hollow-deep/2_hollow20deep20manual_20231201.pdf", 80000, 3302},
    {"hollow-deep/3_hollow-deep-12_20240302.zip", 250000, 3303},
    {"hollow-deep/deep-extras.zip", 50000, 3304},
};

// The one ".old" file beside `file`; empty when there is none or several.
fs::path old_copy_of(const fs::path& file) {
  fs::path found;
  int n = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    std::string name = e.path().filename().string();
    if (name.rfind(file.filename().string() + "_", 0) == 0 && e.path().extension() == ".old") {
      found = e.path();
      ++n;
    }
  }
  return n == 1 ? found : fs::path();
}

TEST(DiskFull, RunEndsKeepingTheEarlierCopyAndARerunCompletes) {
  struct Case {
    const char* what;
    const Expected& fills;                // the file whose transfer fills the disk
    uint64_t earlier_seed, earlier_size;  // the earlier copy of it on disk
    size_t ballast;                       // bytes taken before the run; freed before the rerun
    std::string error_lines;              // what the run prints about the failure
  } cases[] = {
      {"object storage, stream-first", kFiles[1], 1102, 200000, 3000000, ""},
      {"the CDN, three attempts", kFiles[0], 1199, 300000, 3784704,
       "Cannot recover from connection error. Quitting ..."},
  };
  const std::string settings =
      "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";
  auto store = start_storefront("disk_full");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path downloads = dir / "Downloads";
    SmallDisk disk(downloads, "4m");
    if (!disk.mounted()) {
      GTEST_SKIP() << "cannot mount a 4 MiB tmpfs on " << downloads << " (" << disk.why_not()
                   << "); the disk-full test needs root";
    }
    const fs::path target = downloads / c.fills.path;
    const std::string earlier = fake::synthetic_bytes(c.earlier_seed, 0, c.earlier_size);
    write_file(target, earlier);
    write_file(downloads / "ballast.bin", std::string(c.ballast, 'b'));
    write_file(dir / "hoardwick.ini", settings);
    write_cookie_file(dir.path(), *store->session_cookie());
    make_chrome_home(dir / "home");
    const Env env = {{"HOME", (dir / "home").string()}};

    RunResult r = run_hoardwick(dir.path(), env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("Downloads/" + c.fills.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.error_lines), std::string::npos) << r.out;
    EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "1");
    // The earlier copy is whole under its name, no old copy beside it.
    EXPECT_TRUE(old_copy_of(target).empty()) << tree(downloads);
    EXPECT_EQ(read_file(target), earlier);

    fs::remove(downloads / "ballast.bin");
    RunResult again = run_hoardwick(dir.path(), env);
    EXPECT_EQ(again.status, 0) << again.err;
    for (const Expected& f : kFiles) {
      EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed)) << f.path;
      EXPECT_FALSE(fs::exists(downloads / (f.path + ".incomplete"))) << f.path;
    }
    const fs::path old = old_copy_of(target);
    ASSERT_FALSE(old.empty()) << tree(downloads);
    EXPECT_EQ(read_file(old), earlier);
    EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "0");
  }
}

}  // namespace
}  // namespace hw::e2e
