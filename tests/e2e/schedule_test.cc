// The cron line that README.md gives, run as cron runs it: by the shell,
// from the home directory, with the test build in place of the installed
// program.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/harness.h"
#include "tests/e2e/three_items.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

// The command of the crontab line in README.md's "Running it every night".
std::string documented_cron_command() {
  const std::string readme = read_file(fs::path(HW_SOURCE_DIR) / "README.md");
  const size_t section = readme.find("\n## Running it every night\n");
  EXPECT_NE(section, std::string::npos);
  std::smatch m;
  const std::string rest = readme.substr(section);
  if (!std::regex_search(rest, m, std::regex("\n[0-9*]+ [0-9*]+ \\* \\* \\* ([^\n]+)\n"))) {
    ADD_FAILURE() << "no crontab line in the section";
    return "";
  }
  return m[1];
}

TEST(Schedule, TheDocumentedCronLineBacksUpIntoItsLog) {
  std::string command = documented_cron_command();
  const std::string installed = "/usr/local/bin/hoardwick";
  const size_t program = command.find(installed);
  ASSERT_NE(program, std::string::npos) << command;
  command.replace(program, installed.size(), HW_FAKESTORE_BIN);
  auto store = start_storefront("backup_three_items");
  TempDir home;
  const fs::path backup = home / "backup";
  write_file(backup / "hoardwick.ini",
             "[DEFAULT]\ncreate_png = OFF\ncreate_pdf = OFF\ndownload_videos = OFF\n");
  write_cookie_file(backup, *store->session_cookie());
  RunOptions cron;
  cron.argv = {"/bin/sh", "-c", command};
  cron.env = {{"HOME", home.path().string()}};
  for (int night = 1; night <= 2; ++night) {
    const RunResult r = run_program(home.path(), cron);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");  // cron would mail anything it is given
  }
  for (const ServedFile& f : kThreeItemFiles) {
    EXPECT_TRUE(fake::file_matches_synthetic(backup / "Downloads" / f.path, f.size, f.seed))
        << f.path;
  }
  // Two nights appended to one log, each ending with Done; lines only.
  const std::string log = read_file(backup / "hoardwick.log");
  size_t nights = 0;
  for (size_t at = log.find("\nDone\n"); at != std::string::npos;
       at = log.find("\nDone\n", at + 1)) {
    ++nights;
  }
  EXPECT_EQ(nights, 2u) << log;
  EXPECT_TRUE(log.ends_with("\nDone\n")) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_NE(log.find("already fully downloaded - skipping"), std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
