// What a user chooses for a run: the items and files it leaves out, the
// cap on each file's rate, and a quiet console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/three_items.h"

namespace hw::e2e {
namespace {

using nlohmann::json;

const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";

struct Choose : ::testing::Test {
  TempDir dir;
  fs::path downloads = dir / "Downloads";
  RunResult run(const fake::FakeStorefront& store, const std::string& extra,
                std::vector<std::string> args = {}) {
    write_file(dir / "hoardwick.ini", kSettings + extra);
    write_cookie_file(dir.path(), *store.session_cookie());
    RunOptions options;
    options.env = {{"HOARDWICK_TEST_COUNTERS", (dir / "counters.txt").string()}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return run_program(dir.path(), options);
  }
  json library() const { return json::parse(read_file(downloads / "hoardwick-library.json")); }
};

size_t requests_to(const fake::FakeStorefront& store, const std::string& host,
                   const std::string& path_start = "") {
  size_t n = 0;
  for (const auto& r : store.requests()) n += r.host == host && r.path.starts_with(path_start);
  return n;
}

const json* item_named(const json& data, const std::string& gamedirectory) {
  for (const json& item : data["items"]) {
    if (item["gamedirectory"] == gamedirectory) return &item;
  }
  return nullptr;
}

// only_items keeps two of the three items, skip_files leaves out the
// soundtrack: neither is asked for, the soundtrack's earlier copy stays,
// the library says what was left out, and a pattern that fits nothing is a
// warning at the end. Without the keys the next run fetches the rest.
TEST_F(Choose, LeftOutItemsAndFilesAreNotFetchedAndTheNextRunFetchesThem) {
  auto store = start_storefront("backup_three_items");
  const fs::path ost = downloads / "cafe-night" / "cafe_night_ost.zip";
  write_file(ost, "earlier copy");
  RunResult r = run(*store, "only_items = star-voyager CAFE*\nskip_files = *soundtrack* *.dmg\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = strip_timestamps(r.out);
  EXPECT_NE(out.find("[INFO] Leaving out 1 of 3 items by only_items and skip_items\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("skip_files: \"*.dmg\" matched nothing"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Left out 1 file by skip_files\n"), std::string::npos) << out;
  EXPECT_LT(out.find("matched nothing"), out.find("[INFO] Files: ")) << out;
  EXPECT_EQ(out.find("Analysing item 3"), std::string::npos) << out;
  EXPECT_EQ(requests_to(*store, "eu.objects.localhost"), 0u);
  EXPECT_EQ(requests_to(*store, "localhost", "/cafe-night/file/2201"), 0u);
  EXPECT_EQ(requests_to(*store, "localhost", "/hollow-deep"), 0u);
  EXPECT_EQ(requests_to(*store, "mirror.localhost"), 1u);
  EXPECT_EQ(read_file(ost), "earlier copy");
  EXPECT_FALSE(fs::exists(downloads / "hollow-deep"));

  const json data = library();
  ASSERT_NE(item_named(data, "cafe-night"), nullptr);
  EXPECT_EQ((*item_named(data, "cafe-night"))["left_out_by_skip_files"], json({"Soundtrack"}));
  EXPECT_FALSE(item_named(data, "star-voyager")->contains("left_out_by_skip_files"));
  EXPECT_NE(read_file(downloads / "hoardwick-library.html")
                .find("<code>Soundtrack</code>: left out by skip_files"),
            std::string::npos);

  store->clear_requests();
  r = run(*store, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(strip_timestamps(r.out).find("Leaving out"), std::string::npos);
  EXPECT_GT(requests_to(*store, "eu.objects.localhost"), 0u);
  EXPECT_GT(requests_to(*store, "localhost", "/hollow-deep"), 0u);
  EXPECT_NE(read_file(ost), "earlier copy");
  EXPECT_FALSE(fs::is_empty(downloads / "hollow-deep")) << tree(downloads);
  EXPECT_FALSE(item_named(library(), "cafe-night")->contains("left_out_by_skip_files"));
}

// skip_items by the title's slug; a pattern of only_items that fits no item
// is said at the end.
TEST_F(Choose, SkipItemsBySlugAndAnOnlyItemsPatternThatFitsNothing) {
  auto store = start_storefront("backup_three_items");
  RunResult r = run(*store, "only_items = *\n  no-such-item\nskip_items = cafe-nig?t hollow*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = strip_timestamps(r.out);
  EXPECT_NE(out.find("Leaving out 2 of 3 items"), std::string::npos) << out;
  EXPECT_NE(out.find("only_items: \"no-such-item\" matched nothing"), std::string::npos) << out;
  EXPECT_EQ(requests_to(*store, "localhost", "/cafe-night"), 0u);
  EXPECT_EQ(requests_to(*store, "localhost", "/hollow-deep"), 0u);
  EXPECT_TRUE(fs::exists(downloads / "star-voyager" / "StarVoyager-Windows.zip"));
}

// max_rate caps each file's body: 4 MiB at 2M takes two seconds more than
// the same run without the key. A malformed value ends the run before it
// signs in, naming the key and the line.
TEST_F(Choose, MaxRateCapsTheFileBodies) {
  json scenario = load_scenario("backup_three_items");
  for (auto& route : scenario["routes"]) {
    if (route.value("path", "") == "/b/1102/StarVoyager-Windows.zip" &&
        route.contains("body_bytes")) {
      route["body_bytes"]["size"] = uint64_t{4} * 1024 * 1024;
    }
  }
  auto store = start_storefront(scenario);
  auto timed = [&](const std::string& extra) {
    fs::remove_all(downloads);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run(*store, "only_items = star-voyager\n" + extra);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::file_size(downloads / "star-voyager" / "StarVoyager-Windows.zip"),
              4u * 1024 * 1024);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double free_run = timed("");
  const double capped = timed("max_rate = 2M\n");
  EXPECT_GT(capped - free_run, 1.5) << capped << " s capped, " << free_run << " s free";

  store->clear_requests();
  for (const char* bad : {"2Q", "0", "1.5M"}) {
    SCOPED_TRACE(bad);
    RunResult r = run(*store, std::string("max_rate = ") + bad + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("hoardwick.ini, line 5: max_rate = " + std::string(bad) + " is not a rate"),
        std::string::npos)
        << r.err;
  }
  EXPECT_EQ(store->requests().size(), 0u);
}

// --quiet on a run with failures: the warnings, the errors, the summary
// and the closing lines, nothing else; the error stream as without it.
TEST_F(Choose, QuietPrintsOnlyWarningsErrorsTheSummaryAndDone) {
  auto store = start_storefront("backup_page_404");
  RunResult r = run(*store, "", {"--quiet"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = strip_timestamps(r.out);
  std::istringstream lines(out);
  int errors = 0, warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    errors += line.find("[ERROR]") != std::string::npos;
    warnings += line.find("[WARNING]") != std::string::npos;
    EXPECT_TRUE(line.find("[ERROR]") != std::string::npos ||
                line.find("[WARNING]") != std::string::npos || line.starts_with("[INFO] Files: ") ||
                line.empty() || line == "Done")
        << line;
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(warnings, 0);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n\[INFO\] Files: [^\n]*\n(.*\n)*\nDone\n$)")))
      << out;
  EXPECT_EQ(library()["last_run"]["result"], "complete-with-failures");
}

// The lines of `--list` ("item/name  N bytes  what") other than the totals,
// sorted, for the file lines that name a file on disk.
std::vector<std::string> list_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" bytes  ") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The tree without the library data and page, which a list rewrites.
std::string files_tree(const fs::path& downloads) {
  return std::regex_replace(tree(downloads), std::regex("hoardwick-library\\.[a-z]+ [0-9]+\n"), "");
}

std::string counters(const fs::path& dir) { return read_file(dir / "counters.txt"); }

// --list on the three items, first on an empty directory and then with one
// file gone and one changed: each file's line, the totals, no body read and
// no file written but the library data; the run that follows fetches just
// what the list said.
TEST_F(Choose, ListSaysWhatTheRunThatFollowsDoes) {
  auto store = start_storefront("backup_three_items");
  RunResult r = run(*store, "", {"--list"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> expected;
  for (const ServedFile& f : kThreeItemFiles) {
    expected.push_back(f.path + "  " + std::to_string(f.size) + " bytes  new");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_lines(r.out), expected) << r.out;
  EXPECT_NE(r.out.find("https://drive.google.com/file/d/1CnArtbook/view  size unknown  "
                       "to fetch by hand\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex(R"(\nFiles: 9 \(7 to fetch, 0 already complete, )"
                                          R"(2 to fetch by hand\); 1150000 bytes to fetch; )"
                                          R"([0-9]+ bytes free on Downloads\n)")))
      << r.out;
  EXPECT_EQ(r.out.find("[INFO]"), std::string::npos) << r.out;
  for (const char* secret : {"pkStarVoyager01", "hw-sess-9c1e5b7d3f", "csrf-", "sig=", "token="}) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(counters(dir.path()), "streamed_body_bytes 0\n");
  for (const auto& e : fs::directory_iterator(downloads)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "hoardwick-library.json" || name == "hoardwick-library.html" ||
                name == "hoardwick.lock")
        << name;
  }
  EXPECT_EQ(library()["last_run"]["result"], "complete");

  ASSERT_EQ(run(*store, "").status, 0);
  for (const ServedFile& f : kThreeItemFiles) EXPECT_EQ(fs::file_size(downloads / f.path), f.size);

  // One file gone, one changed; the list says so and the run does so.
  fs::remove(downloads / kThreeItemFiles[0].path);
  write_file(downloads / kThreeItemFiles[3].path, "changed");
  const std::string before = files_tree(downloads);
  r = run(*store, "", {"--list", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> what;
  json totals;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    if (j.contains("totals")) {
      totals = j["totals"];
    } else {
      what[j["item"].get<std::string>() + "/" + j["name"].get<std::string>()] = j["what"];
    }
  }
  EXPECT_EQ(what[kThreeItemFiles[0].path], "new");
  EXPECT_EQ(what[kThreeItemFiles[3].path], "changed");
  EXPECT_EQ(what[kThreeItemFiles[1].path], "already complete");
  EXPECT_EQ(what.size(), 9u);
  EXPECT_EQ(totals["to_fetch"], 2);
  EXPECT_EQ(totals["complete"], 5);
  EXPECT_EQ(totals["bytes_to_fetch"], kThreeItemFiles[0].size + kThreeItemFiles[3].size);
  EXPECT_TRUE(totals["free_bytes"].is_number());
  EXPECT_EQ(files_tree(downloads), before);
  EXPECT_EQ(counters(dir.path()), "streamed_body_bytes 0\n");

  r = run(*store, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Files: 1 new, 1 updated, 5 skipped as complete, 0 failed"),
            std::string::npos)
      << r.out;
}

// On the demo library the run that follows a list writes the files the
// list named as new, with the sizes it gave, and streams the bytes it said.
TEST_F(Choose, ListOfTheDemoMatchesTheRunFileForFile) {
  auto store = start_storefront("demo");
  RunResult r = run(*store, "", {"--list", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(counters(dir.path()), "streamed_body_bytes 0\n");
  std::string listed;
  json totals;
  std::vector<std::string> files;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    if (j.contains("totals")) {
      totals = j["totals"];
    } else if (j["what"] == "new") {
      files.push_back(j["item"].get<std::string>() + "/" + j["name"].get<std::string>() + " " +
                      std::to_string(j["size"].get<long long>()));
    }
  }
  ASSERT_FALSE(files.empty()) << r.out;
  EXPECT_EQ(totals["to_fetch"], files.size());

  r = run(*store, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> written;
  std::istringstream entries(tree(downloads));
  for (std::string line; std::getline(entries, line);) {
    if (line.find('/') != std::string::npos && !line.ends_with("/")) written.push_back(line);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(written, files);
  EXPECT_EQ(
      counters(dir.path()),
      "streamed_body_bytes " + std::to_string(totals["bytes_to_fetch"].get<uint64_t>()) + "\n");
}

// A list that cannot sign in ends as a run does.
TEST_F(Choose, ListThatCannotSignInEndsWithStatusOne) {
  auto store = start_storefront("backup_three_items");
  write_file(dir / "hoardwick.ini", kSettings);
  write_cookie_file(dir.path(), {"tolvane_session", "expired-session"});
  RunOptions options;
  options.argv.push_back("--list");
  RunResult r = run_program(dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Not properly authenticated"), std::string::npos) << r.out;
  EXPECT_EQ(library()["last_run"]["result"], "not-signed-in");
}

TEST_F(Choose, JsonGoesOnlyWithList) {
  auto store = start_storefront("backup_three_items");
  RunResult r = run(*store, "", {"--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "hoardwick: --json goes only with --list\n"
            "Try 'hoardwick --help' for more information.\n");
  EXPECT_TRUE(store->requests().empty());
}

}  // namespace
}  // namespace hw::e2e
