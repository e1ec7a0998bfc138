// Standard output into a pipe (as into a file or a mail) and at a terminal:
// a log of a few whole lines per file, or a line redrawn after every chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

using nlohmann::json;

// The three items, the two files of the first 40 MiB each.
json big_files() {
  json scenario = load_scenario("backup_three_items");
  for (auto& route : scenario["routes"]) {
    if (!route.contains("body_bytes")) continue;
    const std::string path = route.value("path", "");
    if (path == "/files/1101/sv-linux.tar.gz" || path == "/b/1102/StarVoyager-Windows.zip") {
      route["body_bytes"]["size"] = uint64_t{40} * 1024 * 1024;
    }
  }
  return scenario;
}

TEST(Output, IntoAPipeAFewWholeLinesPerFileAtATerminalARedrawPerChunk) {
  auto store = start_storefront(big_files());
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TempDir dir;
    write_file(dir / "hoardwick.ini",
               "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n");
    write_cookie_file(dir.path(), *store->session_cookie());
    RunOptions options;
    // script(1) gives the program a pseudo terminal of its own.
    if (terminal) options.argv = {"script", "-qec", HW_FAKESTORE_BIN, "/dev/null"};
    RunResult r = run_program(dir.path(), options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex progress(
        R"(\[INFO\] ([0-9]+\.[0-9])/([0-9]+\.[0-9]) MB \([^)]*\) \|[X-]*\| (.*))");
    if (terminal) {
      EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\r'), 2000) << r.out.size();
      continue;
    }
    EXPECT_LT(r.out.size(), 40u * 1024) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // Each file's last drawing shows its total.
    std::map<std::string, std::pair<std::string, std::string>> last;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, progress)) last[m[3]] = {m[1], m[2]};
    }
    EXPECT_EQ(last.size(), 7u) << r.out;
    int big = 0;
    for (const auto& [file, counts] : last) {
      EXPECT_EQ(counts.first, counts.second) << file;
      big += counts.second == "40.0";
    }
    EXPECT_EQ(big, 2) << r.out;
  }
}

}  // namespace
}  // namespace hw::e2e
