// Names at the destination, end to end: an item path segment with a drive
// prefix never leads outside the download directory, and uploads whose
// names differ only in case, or take the program's own SHA256SUMS, are kept
// under names of their own that a second run finds again. The real binary
// against the fake storefront (scenario names_drive_and_case.json).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/e2e/harness.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";

// Every entry under `dir`, as paths relative to it.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    found.insert(fs::relative(e.path(), dir).generic_string());
  }
  return found;
}

TEST(Names, DriveSegmentsAreSkippedAndCaseTwinsKeptApart) {
  auto store = start_storefront("names_drive_and_case");
  TempDir dir;
  write_file(dir / "hoardwick.ini", kSettings);
  write_cookie_file(dir.path(), *store->session_cookie());
  make_chrome_home(dir / "home");
  auto run = [&] { return run_hoardwick(dir.path(), {{"HOME", (dir / "home").string()}}); };

  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Done"), std::string::npos);
  EXPECT_NE(r.out.find("Skipped item https://localhost:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"C:users\" cannot name a directory inside the download directory"),
            std::string::npos)
      << r.out;
  for (const auto& q : store->requests()) EXPECT_EQ(q.path.find("C:users"), std::string::npos);
  // Nothing beside the download directory, and no item directory for it.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"Downloads", "cookies-tolvane.txt", "hoardwick.ini",
                                        "home"}));
  EXPECT_FALSE(fs::exists(dir / "Downloads/C:users"));

  // Game.zip keeps its name; game.zip and SHA256SUMS get names of their own.
  const fs::path item = dir / "Downloads/case-item";
  EXPECT_TRUE(fake::file_matches_synthetic(item / "Game.zip", 30000, 9601)) << r.out;
  std::string twin, sums;
  for (const auto& e : fs::directory_iterator(item)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("game~") && name.ends_with(".zip")) twin = name;
    if (name.starts_with("SHA256SUMS~")) sums = name;
  }
  ASSERT_FALSE(twin.empty()) << tree(item);
  ASSERT_FALSE(sums.empty()) << tree(item);
  EXPECT_TRUE(fake::file_matches_synthetic(item / twin, 30001, 9602));
  EXPECT_TRUE(fake::file_matches_synthetic(item / sums, 30002, 9603));
  EXPECT_NE(r.out.find("Name game.zip is taken in "), std::string::npos) << r.out;
  // The program's own list stays the list, and sha256sum reads it.
  const std::string sums_text = read_file(item / "SHA256SUMS");
  EXPECT_NE(sums_text.find(twin), std::string::npos) << sums_text;
  EXPECT_NE(sums_text.find(sums), std::string::npos) << sums_text;
  EXPECT_EQ(std::system(("cd '" + item.string() + "' && sha256sum -c --quiet SHA256SUMS").c_str()),
            0);

  // A second run finds every name again: nothing fetched, no old copy.
  const std::set<std::string> before = entries(dir / "Downloads");
  store->clear_requests();
  RunResult again = run();
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_EQ(entries(dir / "Downloads"), before);
  for (const auto& q : store->requests()) {
    EXPECT_FALSE(q.method == "GET" && q.host == "eu.objects.localhost") << q.path;
  }
  EXPECT_EQ(again.out.find("Renaming"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace hw::e2e
