// A hostile storefront and a second run in the same directory, end to end:
// every input is read within bounds (nesting, size, time), signals end a
// long loop at once, server text never drives the terminal, and a second
// run never shares the first one's files. None of it crashes or hangs; the
// earlier copies survive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/three_items.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";
const std::string kKey = "pkRelicRun0001";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Relic Run's download page with `uploads` as the content of its upload
// list.
std::string download_page(const std::string& uploads) {
  return "<!DOCTYPE html><html><head><meta name=\"csrf_token\" value=\"csrf-Rr0123456789\">"
         "</head><body><div class=\"upload_list_widget\">" +
         uploads + "</div></body></html>";
}

std::string upload(int id) {
  return "<div class=\"upload\"><a class=\"button\" data-upload_id=\"" + std::to_string(id) +
         "\" href=\"javascript:void(0)\">Download</a></div>";
}

// The file endpoint of upload `id`, answering with `answer` (route keys).
nlohmann::json endpoint(int id, nlohmann::json answer) {
  answer["method"] = "POST";
  answer["path"] = "/relic-run/file/" + std::to_string(id);
  answer["query"] = "*";
  answer["auth"] = true;
  return answer;
}

nlohmann::json page_route(const std::string& body) {
  return {{"path", "/relic-run/download/" + kKey}, {"auth", true}, {"body", body}};
}

// One item, Relic Run, with `routes` in front of its listing and public page.
nlohmann::json relic_run(nlohmann::json routes) {
  return {{"include", {"rules_one_item.json"}}, {"routes", std::move(routes)}};
}

struct Bounds : ::testing::Test {
  TempDir dir;
  fs::path downloads = dir / "Downloads";
  Env prepare(const fake::FakeStorefront& store) {
    write_file(dir / "hoardwick.ini", kSettings);
    write_cookie_file(dir.path(), *store.session_cookie());
    return {};
  }
  std::string marker() { return read_file(downloads / "hoardwick-track.txt"); }
};

// Two runs started a second apart on one directory: the second stops at
// once naming the directory and the first run's process id; the first
// completes with the server's bytes and no old copy.
TEST_F(Bounds, SecondRunInTheSameDirectoryIsRefused) {
  auto scenario = load_scenario("backup_three_items");
  // Item 1's first file takes a few seconds, so that the runs overlap.
  scenario["routes"].insert(scenario["routes"].begin(), R"({"host": "cdn.localhost",
      "path": "/files/1101/sv-linux.tar.gz", "query": "*",
      "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT",
                  "Content-Disposition": "attachment; filename=\"Star Voyager (Linux).tar.gz\""},
      "body_bytes": {"size": 300000, "seed": 1101}, "bytes_per_second": 100000})"_json);
  auto store = start_storefront(scenario);
  prepare(*store);
  BackgroundRun first(dir.path());
  std::this_thread::sleep_for(1s);
  RunResult second = run_hoardwick(dir.path());
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.err.find("the download directory Downloads is in use by another run of "
                            "hoardwick (process id " +
                            std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("Analysing item"), std::string::npos) << second.out;
  RunResult r = first.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  for (const ServedFile& f : kThreeItemFiles) {
    EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed)) << f.path;
  }
  const std::string files = tree(downloads);
  EXPECT_EQ(files.find(".old"), std::string::npos) << files;
  EXPECT_EQ(files.find(".incomplete"), std::string::npos) << files;
  EXPECT_EQ(marker(), "0");
}

// --verify while a run holds the directory stops at once with the second
// run's message and leaves the library data and page as they were.
TEST_F(Bounds, VerifyWhileARunHoldsTheDirectoryIsRefused) {
  auto scenario = load_scenario("backup_three_items");
  scenario["routes"].insert(scenario["routes"].begin(), R"({"host": "cdn.localhost",
      "path": "/files/1101/sv-linux.tar.gz", "query": "*",
      "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT",
                  "Content-Disposition": "attachment; filename=\"Star Voyager (Linux).tar.gz\""},
      "body_bytes": {"size": 300000, "seed": 1101}, "bytes_per_second": 100000})"_json);
  auto store = start_storefront(scenario);
  prepare(*store);
  const std::string data = "{\"format\": 1, \"items\": []}\n";
  write_file(downloads / "hoardwick-library.json", data);
  write_file(downloads / "hoardwick-library.html", "<html></html>\n");
  BackgroundRun first(dir.path());
  ASSERT_TRUE(first.wait_for_stdout("Analysing item", 20s)) << first.out() << first.err();
  RunOptions options;
  options.argv.push_back("--verify");
  RunResult verify = run_program(dir.path(), options);
  const std::string data_after = read_file(downloads / "hoardwick-library.json");
  const std::string page_after = read_file(downloads / "hoardwick-library.html");
  // Read before the run's own end, which writes both.
  ASSERT_FALSE(first.finished());
  EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
  EXPECT_NE(verify.err.find("the download directory Downloads is in use by another run of "
                            "hoardwick (process id " +
                            std::to_string(first.pid()) + ")"),
            std::string::npos)
      << verify.err;
  EXPECT_EQ(verify.out.find("Verif"), std::string::npos) << verify.out;
  EXPECT_EQ(data_after, data);
  EXPECT_EQ(page_after, "<html></html>\n");
  EXPECT_EQ(first.wait().status, 0);
}

// Inputs nested a hundred thousand deep end the run with a short, clear
// error and no crash: pages are refused unparsed (the parser would take
// minutes), a marker nested past the limit is refused. The marker then
// holds the item (the run reached it), stays as it was (the marker itself),
// or is absent (the listing failed before the loop). A file endpoint's
// JSON reply nested past the limit is refused too, but only its upload is
// skipped: the run goes on and ends with status 0.
TEST_F(Bounds, DeepNesting) {
  const std::string deep_json = repeat("[", 100000) + repeat("]", 100000);
  const std::string port = std::to_string(HW_FAKE_PORT);
  const std::string listing = read_file(scenarios_dir() + "/rules/purchases.html");
  const size_t grid = listing.find("<div class=\"game_grid_widget\">");
  ASSERT_NE(grid, std::string::npos);
  struct Case {
    const char* what;
    nlohmann::json routes;
    std::string marker_before;  // empty: none
    std::string error;          // the whole error stream, or the line that says it
    std::optional<std::string> marker_after;
    int status = 1;
  } cases[] = {
      {"file endpoint JSON",
       {page_route(download_page(upload(901))),
        endpoint(901, {{"body", deep_json}, {"headers", {{"Content-Type", "application/json"}}}})},
       "",
       "Could not fetch upload 901: the file endpoint https://localhost:" + port +
           "/relic-run/file/901 answered HTTP 200 with JSON nested deeper than 512 levels: " +
           repeat("[", 200) + "... (200000 bytes)\n",
       "0", 0},
      {"download page",
       {page_route(download_page(repeat("<div>", 80000) + upload(901)))},
       "",
       "FormatError: download page https://localhost:" + port +
           "/relic-run/download/******** nests elements deeper than 1024 levels; refused\n",
       "1"},
      {"purchases page",
       {{{"path", "/my-purchases"},
         {"auth", true},
         {"body", listing.substr(0, grid) + repeat("<div>", 100000) + listing.substr(grid)}}},
       "",
       "FormatError: https://localhost:" + port +
           "/my-purchases: the page nests elements deeper than 1024 levels; refused\n",
       std::nullopt},
      {"resume marker",
       {page_route(download_page(""))},
       deep_json,
       "FormatError: the resume marker Downloads/hoardwick-track.txt is larger than 64 bytes, not "
       "a number; correct or remove it\n",
       deep_json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    auto store = start_storefront(relic_run(c.routes));
    write_file(d / "hoardwick.ini", kSettings);
    write_cookie_file(d.path(), *store->session_cookie());
    if (!c.marker_before.empty()) write_file(d / "Downloads/hoardwick-track.txt", c.marker_before);
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, c.error);
    }
    const fs::path marker = d / "Downloads/hoardwick-track.txt";
    EXPECT_EQ(fs::exists(marker), c.marker_after.has_value());
    if (c.marker_after) {
      EXPECT_EQ(read_file(marker), *c.marker_after);
    }
  }
}

// A download page and a JSON reply that never end are refused at the size
// limit, naming the address (the key withheld). The page ends the run with
// the marker at the item; the file endpoint's reply is a failed attempt,
// tried three times, and then, as the storefront's download page answers,
// its upload is listed and the run goes on to marker 0.
TEST_F(Bounds, EndlessPageAndJsonReply) {
  const nlohmann::json endless = {{"body_bytes", {{"size", 1000000000u}, {"seed", 5u}}},
                                  {"fault", "no_content_length"}};
  nlohmann::json page = endless;
  page["path"] = "/relic-run/download/" + kKey;
  page["auth"] = true;
  struct Case {
    const char* what;
    nlohmann::json routes;
    std::string error;
    int attempts = 1;
    int status = 1;
    const char* marker = "1";
  } cases[] = {
      {"download page", {page},
       "NetworkError: GET https://localhost:" + std::to_string(HW_FAKE_PORT) +
           "/relic-run/download/********: the reply is larger than 32 MiB; refused"},
      {"file endpoint", {page_route(download_page(upload(901))), endpoint(901, endless)},
       "NetworkError: POST https://localhost:" + std::to_string(HW_FAKE_PORT) +
           "/relic-run/file/901?source=game_download&key=********: the reply is larger than 32 MiB; "
           "refused",
       3, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    auto store = start_storefront(relic_run(c.routes));
    write_file(d / "hoardwick.ini", kSettings);
    write_cookie_file(d.path(), *store->session_cookie());
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string errors;
    for (int n = 0; n < c.attempts; ++n) errors += c.error + "\n";
    EXPECT_EQ(r.err, errors);
    EXPECT_EQ(read_file(d / "Downloads/hoardwick-track.txt"), c.marker);
  }
}

// Relic Run with one upload, 901, whose file the mirror serves as `file`
// (route keys) at /relic.zip.
nlohmann::json one_mirror_file(nlohmann::json file) {
  file["host"] = "mirror.localhost";
  file["path"] = "/relic.zip";
  return relic_run(
      {page_route(download_page(upload(901))),
       endpoint(901, {{"json", {{"url", "https://mirror.localhost:{{PORT}}/relic.zip"}}}}), file});
}

// A body that trickles at 2 bytes a second is ended by the stall guard
// (the test build's window is 15 s, the production build's 120 s) at each
// of its three attempts; the file is listed and the run goes on. The
// earlier copy survives and, without a validator, no partial file stays.
TEST_F(Bounds, TrickleIsEndedByTheStallGuard) {
  auto store = start_storefront(one_mirror_file(
      {{"body_bytes", {{"size", 100000u}, {"seed", 7u}}}, {"bytes_per_second", 2u}}));
  prepare(*store);
  write_file(downloads / "relic-run/relic.zip", "earlier");
  RunResult r = run_hoardwick(dir.path(), {}, 180s);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.err.find("NetworkError: GET https://mirror.localhost:" +
                       std::to_string(HW_FAKE_PORT) + "/relic.zip: Operation too slow"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(downloads / "relic-run/relic.zip.incomplete"));
  const std::string files = tree(downloads / "relic-run");
  EXPECT_EQ(files, "relic.zip 7\n");  // the earlier copy, under its name
  EXPECT_EQ(marker(), "0");
}

// Space before bytes: a Content-Length beyond the free space is refused
// before a partial file is made; the earlier copy survives.
TEST_F(Bounds, BodyLargerThanTheFreeSpaceIsRefused) {
  auto store = start_storefront(one_mirror_file(
      {{"body", "small"},
       {"headers", {{"Content-Length", "1000000000000000"}}},
       {"fault", "no_content_length"}}));
  prepare(*store);
  write_file(downloads / "relic-run/relic.zip", "earlier");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("FileError: cannot write Downloads/relic-run/relic.zip.incomplete: No "
                       "space left on device (1000000000000000 bytes to come, "),
            std::string::npos)
      << r.err;
  const std::string files = tree(downloads / "relic-run");
  EXPECT_EQ(files, "relic.zip 7\n");  // the earlier copy, under its name
}

// A body without end on a small file system is stopped before the disk is
// full; its partial file (which no attempt could continue) goes, the
// earlier copy survives. Needs root for the tmpfs; skipped elsewhere.
TEST_F(Bounds, EndlessBodyStopsBeforeTheDiskIsFull) {
  fs::create_directories(downloads);
  if (mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs (" << strerror(errno) << "); the test needs root";
  }
  struct Unmount {
    fs::path dir;
    ~Unmount() {
      if (umount(dir.c_str()) != 0) umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{downloads};
  auto store = start_storefront(one_mirror_file({{"body_bytes", {{"size", 1000000000u}, {"seed", 8u}}},
                                                 {"fault", "no_content_length"}}));
  prepare(*store);
  write_file(downloads / "relic-run/relic.zip", "earlier");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("Downloads/relic-run/relic.zip.incomplete: No space left on device"),
            std::string::npos)
      << r.err;
  const std::string files = tree(downloads / "relic-run");
  EXPECT_EQ(files, "relic.zip 7\n");  // the earlier copy, under its name
  EXPECT_EQ(marker(), "1");
}

// SIGTERM while a page's uploads are handed over one by one ends the run
// within a second, status 1, the marker at the item.
TEST_F(Bounds, SigtermInALongUploadLoop) {
  // Uploads without an id or a link: each is only reported as skipped.
  const std::string skipped = "<div class=\"upload\"><strong>no link</strong></div>";
  auto store = start_storefront(relic_run({page_route(download_page(repeat(skipped, 200000)))}));
  prepare(*store);
  BackgroundRun run(dir.path());
  ASSERT_TRUE(run.wait_for_stdout("Skipped a file (no download button found)", 60s)) << run.err();
  run.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  RunResult r = run.wait(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Interrupted: interrupted by signal"), std::string::npos) << r.err;
  EXPECT_EQ(marker(), "1");
}

// A file name the server offers with escape sequences: the file is named
// with them replaced, and no line on the console carries them.
TEST_F(Bounds, ServerTextDoesNotReachTheTerminalRaw) {
  auto store = start_storefront(one_mirror_file(
      {{"body", "relic"},
       {"headers", {{"Content-Disposition", "attachment; filename=\"\u001b[31mred\u001b]0;x\u0007.zip\""}}}}));
  prepare(*store);
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(downloads / "relic-run/_[31mred_]0;x_.zip"), "relic");
  EXPECT_NE(r.out.find("Name \\x1b[31mred\\x1b]0;x\\x07.zip holds control characters; replaced by "
                       "_[31mred_]0;x_.zip"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\x1b[31mred"), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
