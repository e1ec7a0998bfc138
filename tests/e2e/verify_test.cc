// hoardwick --verify on a library whose record it cannot check whole.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

using nlohmann::json;

// An item whose directory cannot be read (a file in its place, a name too
// long for the system) is never passed as sound, also when its record
// lists no file, as a run that could not read the directory leaves it: it
// counts as unreadable, the line says so and the status is 1. An item that
// never got a file and has no directory (its download page failed) is no
// fault, and a readable item beside them is verified.
TEST(Verify, AnItemThatCannotBeReadIsNeverReportedSound) {
  TempDir dir;
  const fs::path downloads = dir / "Downloads";
  const std::string too_long(300, 'x');
  write_file(downloads / "sound" / "a.bin", "abc");
  write_file(downloads / "flat", "a file where the item's directory belongs");
  const json sound_file = {
      {"name", "a.bin"},
      {"size", 3},
      {"modified", "2024-01-01T00:00:00Z"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"fingerprinted", "2024-01-01T00:00:00Z"}};
  json items = {{{"gamedirectory", "sound"}, {"files", {sound_file}}}};
  for (const std::string& name : {std::string("never-fetched"), std::string("flat"), too_long}) {
    items.push_back({{"gamedirectory", name}, {"files", json::array()}});
  }
  write_file(downloads / "hoardwick-library.json", json{{"format", 1}, {"items", items}}.dump());
  RunOptions options;
  options.argv.push_back("--verify");
  const RunResult r = run_program(dir.path(), options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string out = std::regex_replace(r.out, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_NE(out.find("[INFO] sound: 1 intact\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] never-fetched: 0 intact\n"), std::string::npos) << out;
  for (const std::string& item : {std::string("flat"), too_long}) {
    EXPECT_NE(out.find("[ERROR] " + item + ": unreadable: cannot list Downloads/" + item),
              std::string::npos)
        << out;
  }
  EXPECT_NE(out.find("Verified 1 files of 4 items: 1 intact, 0 changed, 0 missing, "
                     "0 unfingerprinted; 2 items could not be read\n"),
            std::string::npos)
      << out;
  const json after = json::parse(read_file(downloads / "hoardwick-library.json"));
  EXPECT_EQ(after["last_verify"]["unreadable"], 2) << after["last_verify"];
  EXPECT_NE(read_file(downloads / "hoardwick-library.html").find("2 items unreadable"),
            std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
