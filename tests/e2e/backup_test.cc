// The backup of the purchased files, end to end: the real binary against the
// fake storefront (scenarios backup_*.json), checked by its lines, the
// files on disk with their contents and times, and the resume marker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "net/http_session.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/three_items.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

const std::string kPort = std::to_string(HW_FAKE_PORT);
const std::string kRed = "\x1b[31m[ERROR]\x1b[0m ";
const std::string kYellow = "\x1b[33m[WARNING]\x1b[0m ";
const std::string kSeparator = kRed + "=====================================\n";
// A run that completes its loop writes the library page and its summary
// line (shown() makes the figures constant) before it ends.
const std::string kDone =
    "[INFO] Library page written to Downloads/hoardwick-library.html\n"
    "[INFO] Files: SUMMARY\n\nDone\n";
const std::string kRedLine = "\x1b[31m[ERROR]\x1b[0m ";
// The same with the closing lines that name the files not fetched, each
// "item: address".
std::string done_naming(const std::vector<std::string>& failed) {
  std::string out =
      "[INFO] Library page written to Downloads/hoardwick-library.html\n"
      "[INFO] Files: SUMMARY\n";
  for (const std::string& f : failed) out += kRedLine + "Not fetched: " + f + "\n";
  return out + "\nDone\n";
}

// What a complete backup of backup_three_items holds.
using File = ServedFile;
const auto& kFiles = kThreeItemFiles;
const std::string kTree =
    "cafe-night/\n"
    "cafe-night/CafeNight-1.0.apk 120000\n"
    "cafe-night/cafe_night_ost.zip 150000\n"
    "hoardwick-track.txt 1\n"
    "hollow-deep/\n"
    "hollow-deep/2_hollow20deep20manual_20231201.pdf 80000\n"
    "hollow-deep/3_hollow-deep-12_20240302.zip 250000\n"
    "hollow-deep/deep-extras.zip 50000\n"
    "star-voyager/\n"
    "star-voyager/1_star-voyager-linuxtar_20240115.gz 300000\n"
    "star-voyager/StarVoyager-Windows.zip 200000\n";

const std::string kListing =
    "hoardwick 0.1.1\n\n"
    "[INFO] Download directory is 'Downloads'\n"
    "[INFO] Loading and parsing my claimed purchases: \n"
    "[INFO] 3 items found.\n";

// Of each run of progress drawings of one file only the last, since how a
// body is cut into chunks is up to the network: into a file (these runs
// write into a pipe) each drawing is a line of its own.
std::string last_redraws(const std::string& s) {
  static const std::regex progress(R"(^\[INFO\] [0-9]+\.[0-9]/[0-9]+\.[0-9] MB \()");
  std::vector<std::string> lines;
  for (size_t i = 0; i < s.size();) {
    size_t end = s.find('\n', i);
    end = end == std::string::npos ? s.size() : end + 1;
    lines.push_back(s.substr(i, end - i));
    i = end;
  }
  auto file_of = [](const std::string& line) { return line.substr(line.rfind("| ") + 2); };
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool drawn_over = i + 1 < lines.size() && std::regex_search(lines[i], progress) &&
                            std::regex_search(lines[i + 1], progress) &&
                            file_of(lines[i]) == file_of(lines[i + 1]);
    if (!drawn_over) out += lines[i];
  }
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Output without stamps, with the speed, the bar, old-copy stamps and the
// port made constant.
std::string shown(const std::string& text) {
  std::string s = last_redraws(strip_timestamps(text));
  s = std::regex_replace(s, std::regex(R"(\([0-9]+\.[0-9] KB/s\))"), "(S KB/s)");
  s = std::regex_replace(s, std::regex(R"( \|X*-*\| )"), " |bar| ");
  s = std::regex_replace(s, std::regex(R"(_[0-9]{14}\.old)"), "_STAMP.old");
  s = std::regex_replace(s, std::regex(R"(\[INFO\] Files: [^\n]*\n)"), "[INFO] Files: SUMMARY\n");
  for (size_t at; (at = s.find(":" + kPort)) != std::string::npos;)
    s.replace(at, kPort.size() + 1, ":P");
  return s;
}

// The closing summary's file counts and items needing attention ("7 new,
// 0 updated, 0 skipped as complete, 0 failed; 2 items needing attention"),
// checked for the form of its bytes and wall time; "" when there is none.
std::string summary(const std::string& out) {
  std::smatch m;
  static const std::regex line(
      R"(\n\[INFO\] Files: ([^;\n]*); [0-9.]+ (B|KiB|MiB|GiB) received; ([^;\n]*); )"
      R"(wall time [0-9]+:[0-9]{2}:[0-9]{2}\n(.*\n)*\nDone\n$)");
  std::string text = strip_timestamps(out);
  if (!std::regex_search(text, m, line)) return "";
  return m[1].str() + "; " + m[3].str();
}

// Seconds between the stamps of the first line that holds `first` and the
// next line after it that holds `then`; -1 when there are no such lines.
long long seconds_between(const std::string& out, const std::string& first,
                          const std::string& then) {
  auto stamp = [](const std::string& line) -> long long {
    std::tm tm{};
    if (!strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
  };
  std::istringstream in(out);
  long long from = -1;
  for (std::string line; std::getline(in, line);) {
    if (from < 0 && line.find(first) != std::string::npos) {
      from = stamp(line);
    } else if (from >= 0 && line.find(then) != std::string::npos) {
      return stamp(line) - from;
    }
  }
  return -1;
}

// The download tree without the library page and its data, whose sizes
// follow the clock, and without the run's empty lock file.
std::string files_tree(const fs::path& downloads) {
  return std::regex_replace(tree(downloads),
                            std::regex("hoardwick-library\\.(html|json) [0-9]+\n|hoardwick\\.lock 0\n"), "");
}

std::string marker(const fs::path& dir) { return read_file(dir / "Downloads/hoardwick-track.txt"); }

long long mtime(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Every file of a complete backup, whole and with the server's time.
void expect_complete(const fs::path& downloads) {
  for (const File& f : kFiles) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed));
    EXPECT_EQ(mtime(downloads / f.path), parse_http_date(f.last_modified));
  }
}

// The requests of one method to one host.
size_t count(const fake::FakeStorefront& store, const std::string& method,
             const std::string& host) {
  size_t n = 0;
  for (const auto& r : store.requests()) n += r.method == method && r.host == host;
  return n;
}

std::string started(const std::string& path, const std::string& progress) {
  std::string name = path.substr(path.rfind('/') + 1);
  return "[INFO] Starting download of Downloads/" + path + "\n[INFO] " + progress +
         " MB (S KB/s) |bar| " + name + "\n";
}

std::string skipped_line(const File& f) {
  return "[INFO] File Downloads/" + f.path + " already fully downloaded - skipping\n";
}

const std::string kItem1 = "\n[INFO] Analysing item 1 of 3. Title: Star Voyager\n";
const std::string kItem2 = "\n[INFO] Analysing item 2 of 3. Title: Cafe Night\n";
const std::string kItem3 = "\n[INFO] Analysing item 3 of 3. Title: Hollow Deep\n";
const std::string kDrive = kYellow +
                           "Download from Google Drive is UNSUPPORTED: "
                           "https://drive.google.com/file/d/1CnArtbook/view?usp=sharing\n";
const std::string kOther =
    kYellow + "Skipped a file: https://other.localhost:P/hollow-deep/presskit.zip\n";

// The capture stage after an item's last upload, with its three settings
// off (the browser still loads the page).
const std::string kCapture =
    "[INFO] Screenshot creation disabled as config setting not equal to ON\n"
    "[INFO] Video downloads disabled as config setting not equal to ON\n";
const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";

const std::string kFirstRunItem1 =
    kItem1 + started(kFiles[0].path, "0.3/0.3") + started(kFiles[1].path, "0.2/0.2") + kCapture;
const std::string kFirstRunItem2 = kItem2 + started(kFiles[2].path, "0.1/0.1") +
                                   started(kFiles[3].path, "0.1/0.1") + kDrive + kCapture;
const std::string kFirstRunItem3 = kItem3 + kOther + started(kFiles[4].path, "0.1/0.1") +
                                   started(kFiles[5].path, "0.2/0.2") +
                                   started(kFiles[6].path, "0.0/0.0") + kCapture;

// A working directory for hoardwick: the settings above, the store's cookie
// file, and a HOME whose browser trusts the test CA. Returns the
// environment to run it with.
Env prepare(const fs::path& dir, const fake::FakeStorefront& store, const std::string& extra = "") {
  write_file(dir / "hoardwick.ini", kSettings + extra);
  write_cookie_file(dir, *store.session_cookie());
  const fs::path home = dir / "home";
  if (!fs::exists(home)) make_chrome_home(home);  // a second run keeps the first one's
  return {{"HOME", home.string()}};
}

RunResult run_in(const fs::path& dir, const fake::FakeStorefront& store,
                 const std::string& extra = "") {
  return run_hoardwick(dir, prepare(dir, store, extra));
}

struct Backup : ::testing::Test {
  TempDir dir;
  fs::path downloads = dir / "Downloads";
  RunResult run(const fake::FakeStorefront& store, const std::string& extra = "") {
    return run_in(dir.path(), store, extra);
  }
};

// A backup of three items, then a second run on the unchanged library:
// every file is found complete and skipped, probe-first ones after a HEAD,
// stream-first ones after the GET's headers; nothing on disk changes.
TEST_F(Backup, ThreeItemsThenASecondRun) {
  auto store = start_storefront("backup_three_items");
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown(r.out), kListing + kFirstRunItem1 + kFirstRunItem2 + kFirstRunItem3 + kDone);
  EXPECT_EQ(files_tree(downloads), kTree);
  EXPECT_EQ(marker(dir.path()), "0");
  expect_complete(downloads);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(summary(r.out),
            "7 new, 0 updated, 0 skipped as complete, 0 failed; 2 items needing attention");
  // Files left on other hosts are the user's to fetch, no failure of the run.
  EXPECT_EQ(
      nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"))["last_run"]["result"],
      "complete");

  store->clear_requests();
  r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary(r.out),
            "0 new, 0 updated, 7 skipped as complete, 0 failed; 2 items needing attention");
  const auto& f = kFiles;
  EXPECT_EQ(shown(r.out), kListing + kItem1 + skipped_line(f[0]) + skipped_line(f[1]) + kCapture +
                              kItem2 + skipped_line(f[2]) + skipped_line(f[3]) + kDrive + kCapture +
                              kItem3 + kOther + skipped_line(f[4]) + skipped_line(f[5]) +
                              skipped_line(f[6]) + kCapture + kDone);
  EXPECT_EQ(count(*store, "GET", "eu.objects.localhost") + count(*store, "GET", "cdn.localhost"),
            0u);
  EXPECT_EQ(
      count(*store, "GET", "files.objects.localhost") + count(*store, "GET", "mirror.localhost"),
      2u);
  EXPECT_EQ(files_tree(downloads), kTree);
  expect_complete(downloads);
}

// The fake storefront closes a connection that idles for a second, as a
// server with a short keep-alive does. With every file's body taking longer
// than that, most requests of the run find their host's connection closed
// by the server; each is sent again on a fresh connection and the backup
// ends as a quick one does. (The run used to end at the sixth such request
// with "Connection died, tried 5 times before giving up".)
TEST_F(Backup, ServerClosesConnectionsThatIdle) {
  auto scenario = load_scenario("backup_three_items");
  for (auto& route : scenario["routes"]) {
    if (route.contains("body_bytes") && route.value("host", "") != "other.localhost") {
      route["bytes_per_second"] = route["body_bytes"]["size"].get<uint64_t>() * 10 / 13;
    }
  }
  auto store = start_storefront(scenario);
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(shown(r.out), kListing + kFirstRunItem1 + kFirstRunItem2 + kFirstRunItem3 + kDone);
  EXPECT_EQ(files_tree(downloads), kTree);
  expect_complete(downloads);
}

// Reruns of stream-first files. Unchanged, a file is skipped once the GET's
// headers have come: the program closes the connection and the server
// cannot send the whole body. Changed on the server, it is downloaded
// again; its old copy stays when the bytes differ and goes when they turn
// out the same (only the date changed).
TEST_F(Backup, RerunOfStreamFirstFiles) {
  const File& zip = kFiles[1];     // files.objects.localhost
  const File& apk = kFiles[3];     // mirror.localhost
  const uint64_t kBig = 32 << 20;  // well beyond what socket buffers hold
  auto scenario = load_scenario("backup_three_items");
  auto override_route = [&](const char* host, const char* path, const std::string& date,
                            uint64_t size, uint64_t seed, const char* disposition) {
    nlohmann::json route = {{"host", host},
                            {"path", path},
                            {"query", "*"},
                            {"headers", {{"Last-Modified", date}}},
                            {"body_bytes", {{"size", size}, {"seed", seed}}}};
    if (disposition) route["headers"]["Content-Disposition"] = disposition;
    scenario["routes"].insert(scenario["routes"].begin(), route);
  };
  const char* zip_disposition = "attachment; filename=\"StarVoyager-Windows.zip\"";
  override_route("files.objects.localhost", "/b/1102/StarVoyager-Windows.zip", zip.last_modified,
                 kBig, zip.seed, zip_disposition);
  auto store = start_storefront(scenario);
  ASSERT_EQ(run(*store).status, 0);
  ASSERT_TRUE(fake::file_matches_synthetic(downloads / zip.path, kBig, zip.seed));
  const std::string first_tree = files_tree(downloads);

  store->clear_requests();
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = shown(r.out);
  for (const File* f : {&zip, &apk}) {
    EXPECT_NE(out.find(skipped_line(*f)), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("Renaming"), std::string::npos) << out;
  EXPECT_EQ(out.find("Starting download"), std::string::npos) << out;
  EXPECT_EQ(files_tree(downloads), first_tree);
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / zip.path, kBig, zip.seed));
  EXPECT_EQ(mtime(downloads / zip.path), parse_http_date(zip.last_modified));
  for (const auto& q : store->requests()) {
    if (q.method == "GET" && q.host == "files.objects.localhost") {
      EXPECT_FALSE(q.body_complete) << q.line();
      EXPECT_LT(q.body_sent, kBig / 2) << q.line();
    }
  }

  // The zip changes its bytes and date; the apk only its date.
  const std::string new_date = "Thu, 04 Apr 2024 04:04:04 GMT";
  override_route("files.objects.localhost", "/b/1102/StarVoyager-Windows.zip", new_date, zip.size,
                 zip.seed + 1, zip_disposition);
  override_route("mirror.localhost", "/cafe-night/CafeNight-1.0.apk", new_date, apk.size, apk.seed,
                 nullptr);
  store->replace_scenario(scenario, scenarios_dir());
  r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  out = shown(r.out);
  auto renamed = [](const File& f) {
    return "[INFO] Renaming Downloads/" + f.path + " \u2192 Downloads/" + f.path + "_STAMP.old\n";
  };
  EXPECT_NE(out.find(kItem1 + skipped_line(kFiles[0]) + renamed(zip) +
                     started(zip.path, "0.2/0.2") + kCapture),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(renamed(apk) + started(apk.path, "0.1/0.1") + "[INFO] Removed Downloads/" +
                     apk.path + "_STAMP.old: the same bytes as Downloads/" + apk.path + "\n"),
            std::string::npos)
      << out;
  const std::string old_zip = std::regex_replace(tree(downloads / "star-voyager"),
                                                 std::regex(R"(_[0-9]{14}\.old)"), "_STAMP.old");
  EXPECT_EQ(old_zip,
            "1_star-voyager-linuxtar_20240115.gz 300000\n"
            "StarVoyager-Windows.zip 200000\n"
            "StarVoyager-Windows.zip_STAMP.old " +
                std::to_string(kBig) + "\n");
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / zip.path, zip.size, zip.seed + 1));
  EXPECT_EQ(tree(downloads / "cafe-night"),
            "CafeNight-1.0.apk 120000\ncafe_night_ost.zip 150000\n");
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / apk.path, apk.size, apk.seed));
  EXPECT_EQ(mtime(downloads / apk.path), parse_http_date(new_date));
  for (const auto& e : fs::directory_iterator(downloads / "star-voyager")) {
    if (e.path().extension() == ".old") {
      EXPECT_TRUE(fake::file_matches_synthetic(e.path(), kBig, zip.seed));
    }
  }
}

// The marker says where the run begins; one that is not JSON ends the run
// and stays as it is.
TEST_F(Backup, ResumeMarker) {
  auto store = start_storefront("backup_three_items");
  struct Case {
    std::string marker;
    int status;
    std::string out, marker_after;
  } cases[] = {
      {"2", 0, kListing + kFirstRunItem2 + kFirstRunItem3 + kDone, "0"},
      {"5", 0, kListing + kDone, "0"},
      {"abc", 1, kListing, "abc"},
      {"", 1, kListing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("marker \"" + c.marker + "\"");
    TempDir d;
    write_file(d / "Downloads/hoardwick-track.txt", c.marker);
    RunResult r = run_in(d.path(), *store);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(shown(r.out), c.out);
    EXPECT_EQ(marker(d.path()), c.marker_after);
    EXPECT_FALSE(fs::exists(d / "Downloads/star-voyager"));
    if (c.status != 0) {
      EXPECT_NE(r.err.find("Downloads/hoardwick-track.txt"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("holds \"" + c.marker + "\""), std::string::npos) << r.err;
    }
  }
}

// A download page answering 404: an error line, no directory, and the loop
// goes on with the next item.
TEST_F(Backup, DownloadPageAnswering404) {
  auto store = start_storefront("backup_page_404");
  RunResult r = run(*store);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      shown(r.out),
      kListing + kFirstRunItem1 + kItem2 + kRed +
          "Could not access download page https://localhost:P/cafe-night/download/********\n" +
          kFirstRunItem3 + kDone);
  EXPECT_FALSE(fs::exists(downloads / "cafe-night"));
  EXPECT_EQ(marker(dir.path()), "0");
}

// Killed inside item 2 (its first body stalls halfway), the next run starts
// at item 2 and ends with every file complete.
TEST_F(Backup, KilledDuringItemTwoGoesOnThere) {
  auto store = start_storefront("backup_stalled_item2");
  const Env env = prepare(dir.path(), *store);
  const fs::path partial = downloads / (kFiles[2].path + ".incomplete");
  {
    BackgroundRun first(dir.path(), RunOptions{.env = env});
    ASSERT_TRUE(store->wait_for_request(
        [](const fake::LoggedRequest& r) { return r.method == "GET" && r.path == "/blobs/2201"; },
        60s));
    // The body stalls after one whole block, which is then on disk.
    for (int i = 0; i < 600 && !(fs::exists(partial) && fs::file_size(partial) == 65536); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(fs::file_size(partial), 65536u);
    EXPECT_EQ(marker(dir.path()), "2");
    first.signal(SIGKILL);
    RunResult r = first.wait(30s);
    EXPECT_EQ(r.status, 128 + SIGKILL);
  }
  EXPECT_EQ(marker(dir.path()), "2");
  const std::string item1_files = tree(downloads / "star-voyager");

  store->replace_scenario(load_scenario("backup_three_items"), scenarios_dir());
  store->clear_requests();
  RunResult r = run_hoardwick(dir.path(), env);
  ASSERT_EQ(r.status, 0) << r.err;
  // Item 1's files of the killed run got their fingerprints from this one.
  EXPECT_EQ(shown(r.out), kListing + kFirstRunItem2 + kFirstRunItem3 +
                              "[INFO] Fingerprinted 2 files from before in star-voyager (488 KiB)\n" +
                              kDone);
  EXPECT_EQ(files_tree(downloads), kTree);
  EXPECT_EQ(tree(downloads / "star-voyager"), item1_files);
  expect_complete(downloads);
  for (const auto& req : store->requests())
    EXPECT_EQ(req.path.find("star-voyager"), std::string::npos);
}

// The CDN's transfer attempts: two failures are reported and repeated; the
// third attempt brings the file, or fails too and ends the run.
TEST_F(Backup, CdnTransferFailsTwice) {
  const File& f = kFiles[0];
  const std::string url = "https://cdn.localhost:P/files/1101/sv-linux.tar.gz";
  auto failure = [&](int n, const std::string& progress, const std::string& lines) {
    return started(f.path, progress) + lines + kRed + "Error while downloading - url: " + url +
           ", filename: Downloads/" + f.path + "\n" + kSeparator + kSeparator + kRed + "Retry " +
           std::to_string(n) + " of 3\n";
  };
  struct Case {
    const char* scenario;
    std::string third;  // the third attempt
    size_t errors;      // NetworkError descriptions of the CDN's GET
    bool complete;
  } cases[] = {
      {"backup_cdn_fails_twice", started(f.path, "0.3/0.3"), 2, true},
      // A body that does not keep its length is a failed attempt as well:
      // it never takes the final name, and here it is the third failure.
      // The storefront still answers, so the file is listed and the run
      // goes on.
      {"backup_cdn_fails_twice_then_short",
       failure(3, "0.3/1.0", "[INFO] Size on Disk differs from HTTP\n"), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir d;
    auto store = start_storefront(c.scenario);
    RunResult r = run_in(d.path(), *store);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = shown(r.out);
    const std::string begin =
        kListing + kItem1 + failure(1, "0.1/0.3", "") + failure(2, "0.1/0.3", "") + c.third;
    EXPECT_EQ(out.substr(0, begin.size()), begin) << out;
    const std::string end =
        started(kFiles[1].path, "0.2/0.2") + kCapture + kFirstRunItem2 + kFirstRunItem3 +
        (c.complete ? kDone : done_naming({"star-voyager: " + url}));
    ASSERT_GE(out.size(), end.size()) << out;
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
    EXPECT_EQ(out.find("Could not fetch " + url + " after 3 attempts: NetworkError: ") !=
                  std::string::npos,
              !c.complete)
        << out;
    EXPECT_EQ(occurrences(r.err, "NetworkError: GET https://cdn.localhost"), c.errors) << r.err;
    EXPECT_EQ(fake::file_matches_synthetic(d / "Downloads" / f.path, f.size, f.seed), c.complete);
    if (c.complete) {
      EXPECT_EQ(mtime(d / "Downloads" / f.path), parse_http_date(f.last_modified));
    }
    EXPECT_FALSE(fs::exists(d / "Downloads" / (f.path + ".incomplete")));
    EXPECT_EQ(marker(d.path()), "0");
    EXPECT_EQ(count(*store, "GET", "cdn.localhost"), 3u + 2u);  // + item 3's two CDN files
    // 2 s before the second attempt, 10 s before the third.
    const std::string start = "[INFO] Starting download of Downloads/" + f.path;
    EXPECT_GE(seconds_between(r.out, "Retry 1 of 3", start), 2) << r.out;
    EXPECT_GE(seconds_between(r.out, "Retry 2 of 3", start), 10) << r.out;
  }
}

// A third failure on either CDN loop, while the storefront still answers:
// the file is reported and the run goes on with the item's next file, the
// next items and "Done", the marker at 0.
TEST_F(Backup, CdnFileThatKeepsFailingIsSkippedWhileTheStorefrontAnswers) {
  auto kept_failing = [](const std::string& url, const std::string& error) {
    return kRed + "Could not fetch " + url + " after 3 attempts: " + error +
           "; the storefront answers, so it is listed under \"Needs attention\" and the run "
           "goes on\n";
  };
  {
    SCOPED_TRACE("transfer attempts");
    auto store = start_storefront("backup_cdn_fails_always");
    RunResult r = run(*store);
    EXPECT_EQ(r.status, 0) << r.err;
    const File& f = kFiles[5];
    const std::string url = "https://cdn.localhost:P/files/3303/hollow-deep-1.2.zip";
    std::string item3 = kItem3 + kOther + started(kFiles[4].path, "0.1/0.1");
    for (int n = 1; n <= 3; ++n) {
      item3 += started(f.path, "0.1/0.2") + kRed + "Error while downloading - url: " + url +
               ", filename: Downloads/" + f.path + "\n" + kSeparator + kSeparator + kRed +
               "Retry " + std::to_string(n) + " of 3\n";
    }
    item3 += kept_failing(url, "NetworkError: GET " + url +
                                   ": transfer closed with 125000 bytes remaining to read") +
             started(kFiles[6].path, "0.0/0.0") + kCapture;
    EXPECT_EQ(shown(r.out), kListing + kFirstRunItem1 + kFirstRunItem2 + item3 +
                                done_naming({"hollow-deep: " + url}));
    EXPECT_EQ(marker(dir.path()), "0");
    EXPECT_EQ(summary(r.out),
              "6 new, 0 updated, 0 skipped as complete, 1 failed; 2 items needing attention");
    // The storefront was asked once more, for the item's download page.
    size_t pages = 0;
    for (const auto& q : store->requests())
      pages += q.path == "/hollow-deep/download/pkHollowDeep003";
    EXPECT_EQ(pages, 2u);
  }
  {
    SCOPED_TRACE("header attempts");
    TempDir d;
    auto store = start_storefront("backup_cdn_head_no_length");
    RunResult r = run_in(d.path(), *store);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string item1 = kItem1;
    for (int n = 1; n <= 3; ++n) {
      item1 += kRed + "Connection error. Retry " + std::to_string(n) + " of 3\n" + kSeparator +
               kSeparator;
    }
    const std::string url = "https://cdn.localhost:P/files/1101/sv-linux.tar.gz";
    item1 += kept_failing(url, "FormatError: HEAD " + url + ": no Content-Length header") +
             started(kFiles[1].path, "0.2/0.2") + kCapture;
    EXPECT_EQ(shown(r.out), kListing + item1 + kFirstRunItem2 + kFirstRunItem3 +
                                done_naming({"star-voyager: " + url}));
    EXPECT_EQ(marker(d.path()), "0");
    EXPECT_FALSE(fs::exists(d / "Downloads" / kFiles[0].path));
    // + two for each of item 3's CDN files: the name's and the transfer's
    EXPECT_EQ(count(*store, "HEAD", "cdn.localhost"), 3u + 4u);
  }
}

// Secrets of backup_three_items and backup_four_items_cdn_fails: purchase
// keys, CSRF tokens, the session cookie, the signatures of file addresses.
const char* const kScenarioSecrets[] = {
    "pkStarVoyager01",    "pkCafeNight0002",    "pkHollowDeep003",    "pkDunePost00004",
    "csrf-Sv1a2b3c4d5e6f", "csrf-Cn7f6e5d4c3b2a", "csrf-Hd9e8d7c6b5a4f", "csrf-Dp4a4b4c4d4e4f",
    "hw-sess-9c1e5b7d3f", "sig=",               "token=",             "X-Amz-Signature"};

// Neither the library page nor its data holds a secret or a signature.
void expect_no_secret_in_library(const fs::path& downloads) {
  for (const char* name : {"hoardwick-library.html", "hoardwick-library.json"}) {
    const std::string text = read_file(downloads / name);
    for (const char* secret : kScenarioSecrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << ": " << secret;
    }
  }
}

nlohmann::json library_data(const fs::path& downloads) {
  return nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"));
}

// The entries of one item in the library data.
nlohmann::json attention_of(const nlohmann::json& data, const std::string& gamedirectory) {
  for (const auto& item : data["items"]) {
    if (item["gamedirectory"] == gamedirectory) return item["needs_attention"];
  }
  return nullptr;
}

// Four items, the second of which has a CDN file that always breaks off
// while everything else answers: the run backs up every other file of all
// four items and their screenshots, lists the file under "Needs attention"
// and ends with "Done" and the marker at 0. A second run counts a second
// failing run; once the server is mended the next run fetches the file and
// its entry goes.
TEST_F(Backup, NoItemStopsTheLibrary) {
  auto scenario = load_scenario("backup_four_items_cdn_fails");
  auto store = start_storefront(scenario);
  const Env env = prepare(dir.path(), *store);
  write_file(dir / "hoardwick.ini", "[DEFAULT]\ncreate_pdf = OFF\ndownload_videos = OFF\n");
  const std::string failing = "https://cdn.localhost:" + kPort + "/files/3303/hollow-deep-1.2.zip";

  RunResult r = run_hoardwick(dir.path(), env, 300s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\n\nDone\n")) << r.out;
  EXPECT_EQ(marker(dir.path()), "0");
  EXPECT_EQ(summary(r.out),
            "7 new, 0 updated, 0 skipped as complete, 1 failed; 2 items needing attention");
  for (const File& f : kFiles) {
    if (&f == &kFiles[5]) continue;
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed));
  }
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / "dune-post/dune-post.zip", 60000, 4401));
  EXPECT_FALSE(fs::exists(downloads / kFiles[5].path));
  for (const char* item : {"star-voyager", "hollow-deep", "cafe-night", "dune-post"}) {
    size_t screenshots = 0;
    for (const auto& e : fs::directory_iterator(downloads / item)) {
      screenshots += e.path().filename().string().starts_with(std::string(item) +
                                                              "_webpage_screenshot_");
    }
    EXPECT_EQ(screenshots, 1u) << item;
  }
  nlohmann::json entries = attention_of(library_data(downloads), "hollow-deep");
  ASSERT_EQ(entries.size(), 2u) << entries;  // the other host's file, and this one
  const nlohmann::json first = entries[1];
  EXPECT_EQ(first["kind"], "file failed");
  EXPECT_EQ(first["address"], failing);
  EXPECT_EQ(first["runs"], 1);
  EXPECT_NE(first["text"].get<std::string>().find("NetworkError"), std::string::npos) << first;
  const std::string html = read_file(downloads / "hoardwick-library.html");
  EXPECT_NE(html.find("File could not be fetched: NetworkError"), std::string::npos);
  EXPECT_NE(html.find("<code>" + failing + "</code> (failing since "), std::string::npos);
  EXPECT_NE(html.find(": completed. Files: 7 new, "), std::string::npos);
  expect_no_secret_in_library(downloads);

  r = run_hoardwick(dir.path(), env, 300s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  entries = attention_of(library_data(downloads), "hollow-deep");
  ASSERT_EQ(entries.size(), 2u) << entries;
  EXPECT_EQ(entries[1]["runs"], 2);
  EXPECT_EQ(entries[1]["since"], first["since"]);
  expect_no_secret_in_library(downloads);

  scenario["routes"].erase(scenario["routes"].end() - 1);  // the breaking route
  store->replace_scenario(scenario, scenarios_dir());
  r = run_hoardwick(dir.path(), env, 300s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / kFiles[5].path, kFiles[5].size,
                                           kFiles[5].seed));
  entries = attention_of(library_data(downloads), "hollow-deep");
  ASSERT_EQ(entries.size(), 1u) << entries;
  EXPECT_EQ(entries[0]["kind"], "other host");
  EXPECT_EQ(summary(r.out),
            "1 new, 0 updated, 7 skipped as complete, 0 failed; 2 items needing attention");
}

// A failing file or upload on every path (backup_failures): a file
// endpoint that refuses three uploads (403 with an error list, a 404 page,
// 200 without an address), object storage answering 500 to every GET, a
// mirror cutting its body after 1000 bytes, a body always one byte short,
// each of the three files with an earlier copy on disk. One run backs up
// every good file, names each failure where it happens and again at the
// end, keeps every earlier copy, lists each failure in both library files,
// shows no query value of a failing address, and ends with "Done", status
// 0 and marker 0.
TEST_F(Backup, FailingFilesAreNamedListedAndTheRunGoesOn) {
  auto store = start_storefront("backup_failures");
  const std::string earlier[] = {"star-voyager/StarVoyager-Windows.zip",
                                 "cafe-night/cafe_night_ost.zip", "cafe-night/CafeNight-1.0.apk"};
  for (const std::string& f : earlier) write_file(downloads / f, "earlier copy of " + f);
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(marker(dir.path()), "0");
  const std::string out = shown(r.out);

  const std::string p = "https://localhost:P";
  const std::string files = "https://files.objects.localhost:P/b/1102/StarVoyager-Windows.zip";
  const std::string ost = "https://eu.objects.localhost:P/blobs/2201";
  const std::string apk = "https://mirror.localhost:P/cafe-night/CafeNight-1.0.apk";
  const std::string after = " after 3 attempts: NetworkError: GET ";
  const std::string said[] = {
      kRed + "Could not fetch " + files + after + files + ": HTTP 500; the storefront answers",
      kRed + "Could not fetch " + ost + after + ost + ": transfer closed with 1 bytes remaining "
             "to read; the storefront answers",
      kRed + "Could not fetch " + apk + after + apk + ": transfer closed with 119000 bytes "
             "remaining to read; the storefront answers",
      kRed + "Could not fetch upload 4402: the file endpoint " + p +
          "/dune-post/file/4402 answered HTTP 403 without a file address: "
          "{\"errors\":[\"invalid download key\"]}\n",
      kRed + "Could not fetch upload 4403: the file endpoint " + p +
          "/dune-post/file/4403 answered HTTP 404 with a body that is not JSON: "
          "<html><body><h1>Page not found</h1></body></html>\n",
      kRed + "Could not fetch upload 4404: the file endpoint " + p +
          "/dune-post/file/4404 answered HTTP 200 without a file address: {\"errors\":[]}\n",
  };
  for (const std::string& line : said) EXPECT_EQ(occurrences(out, line), 1u) << line << "\n" << out;
  EXPECT_TRUE(out.ends_with(done_naming(
      {"star-voyager: " + files, "cafe-night: " + ost, "cafe-night: " + apk,
       "dune-post: " + p + "/dune-post/file/4402", "dune-post: " + p + "/dune-post/file/4403",
       "dune-post: " + p + "/dune-post/file/4404"})))
      << out;
  EXPECT_EQ(summary(r.out),
            "5 new, 0 updated, 0 skipped as complete, 6 failed; 4 items needing attention");
  // 1 + 3 + 3 + 1 GETs of the failing files: the refusals are not tried again.
  EXPECT_EQ(count(*store, "GET", "files.objects.localhost"), 3u);
  EXPECT_EQ(count(*store, "GET", "mirror.localhost"), 3u);

  for (const File& f : kFiles) {
    if (f.path.starts_with("cafe-night/") || f.path == kFiles[1].path) continue;
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed));
  }
  EXPECT_TRUE(fake::file_matches_synthetic(downloads / "dune-post/dune-post.zip", 60000, 4401));
  // Every earlier copy stays whole under its name, whether the server
  // refused before a byte came or a body began and broke off, and no old
  // copy of it is left beside it.
  for (const std::string& f : earlier) {
    size_t copies = 0;
    const fs::path at = downloads / f;
    for (const auto& e : fs::directory_iterator(at.parent_path())) {
      copies += e.path().filename().string().starts_with(at.filename().string() + "_");
    }
    EXPECT_EQ(copies, 0u) << f << "\n" << tree(downloads);
    EXPECT_EQ(read_file(at), "earlier copy of " + f) << tree(downloads);
  }

  const nlohmann::json data = library_data(downloads);
  EXPECT_EQ(data["last_run"]["result"], "complete-with-failures");
  const std::string html = read_file(downloads / "hoardwick-library.html");
  const std::pair<std::string, std::string> listed[] = {
      {"star-voyager", files}, {"cafe-night", ost}, {"cafe-night", apk},
      {"dune-post", p + "/dune-post/file/4402"}, {"dune-post", p + "/dune-post/file/4403"},
      {"dune-post", p + "/dune-post/file/4404"}};
  for (const auto& [item, address] : listed) {
    std::string real = address;
    real.replace(real.find(":P"), 2, ":" + kPort);
    size_t found = 0;
    for (const auto& e : attention_of(data, item)) {
      found += e["kind"] == "file failed" && e["address"] == real;
    }
    EXPECT_EQ(found, 1u) << item << " " << real << "\n" << attention_of(data, item);
    EXPECT_NE(html.find("<code>" + real + "</code>"), std::string::npos) << real;
  }
  EXPECT_NE(attention_of(data, "star-voyager").dump().find("HTTP 500"), std::string::npos);
  EXPECT_NE(attention_of(data, "dune-post").dump().find("HTTP 403"), std::string::npos);
  for (const char* value : {"X-Amz-Signature=9f", "token=e5", "=9f", "=e5"}) {
    EXPECT_EQ(r.out.find(value), std::string::npos) << value;
    EXPECT_EQ(r.err.find(value), std::string::npos) << value;
  }
  expect_no_secret_in_library(downloads);
}

// A fault that passes and one that does not: object storage failing twice
// and then answering gives the file in the same run; a storefront whose
// every host answers 503 once item 3's download page is served (its
// second request, the check, too) ends the run there, status 1, marker 3.
TEST_F(Backup, PassingFaultsAndOutages) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    int status;
    std::string marker;
  } cases[] = {
      {"fails twice, then answers",
       [](nlohmann::json& s) {
         s["routes"].insert(s["routes"].begin(), R"({"host": "files.objects.localhost",
             "path": "/b/1102/StarVoyager-Windows.zip", "query": "*",
             "responses": [{"status": 500}, {"status": 503},
               {"headers": {"Last-Modified": "Tue, 20 Feb 2024 10:00:00 GMT",
                            "Content-Disposition": "attachment; filename=StarVoyager-Windows.zip"},
                "body_bytes": {"size": 200000, "seed": 1102}}]})"_json);
       },
       0, "0"},
      {"every host 503 from item 3",
       [](nlohmann::json& s) {
         nlohmann::json outage = R"([{"path": "/cafe-night/download/pkCafeNight0002", "auth": true,
             "responses": [{"body_file": "backup/download-cafe-night.html"}, {"status": 503}]}])"_json;
         for (const char* id : {"2201", "2202", "2203"}) {
           nlohmann::json post = R"({"method": "POST", "query": "*", "status": 503})"_json;
           post["path"] = std::string("/cafe-night/file/") + id;
           outage.push_back(post);
         }
         for (auto& r : outage) s["routes"].insert(s["routes"].begin(), r);
       },
       1, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    auto scenario = load_scenario("backup_four_items_cdn_fails");
    scenario["routes"].erase(scenario["routes"].end() - 1);  // its CDN file whole
    c.change(scenario);
    auto store = start_storefront(scenario);
    RunResult r = run_in(d.path(), *store);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(marker(d.path()), c.marker);
    if (c.status == 0) {
      EXPECT_TRUE(fake::file_matches_synthetic(d / "Downloads" / kFiles[1].path, kFiles[1].size,
                                               kFiles[1].seed));
      EXPECT_EQ(count(*store, "GET", "files.objects.localhost"), 3u);
      EXPECT_EQ(summary(r.out),
                "8 new, 0 updated, 0 skipped as complete, 0 failed; 2 items needing attention");
    } else {
      EXPECT_TRUE(
          r.out.ends_with(kRed + "Cannot recover from connection error. Quitting ...\n"))
          << r.out;
      size_t posts = 0;
      for (const auto& q : store->requests()) posts += q.path == "/cafe-night/file/2201";
      EXPECT_EQ(posts, 3u);
    }
  }
}

// The closing lines name at most 20 files that were not fetched, and
// count the rest: item 1 with 22 uploads that the file endpoint does not
// know (404, said at once).
TEST_F(Backup, ClosingLinesNameTwentyFailuresAndCountTheRest) {
  auto scenario = load_scenario("backup_three_items");
  std::string uploads;
  for (int id = 1; id <= 22; ++id) {
    uploads += "<div class=\"upload\"><a data-upload_id=\"" + std::to_string(9000 + id) +
               "\">x</a></div>";
  }
  nlohmann::json page = {{"path", "/star-voyager/download/pkStarVoyager01"}, {"auth", true}};
  page["body"] = "<html><head><meta name=\"csrf_token\" value=\"csrf-Sv1a2b3c4d5e6f\"></head>"
                 "<body><div class=\"upload_list_widget\">" + uploads + "</div></body></html>";
  scenario["routes"].insert(scenario["routes"].begin(), page);
  auto store = start_storefront(scenario);
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> named;
  for (int id = 1; id <= 20; ++id) {
    named.push_back("star-voyager: https://localhost:P/star-voyager/file/" +
                    std::to_string(9000 + id));
  }
  std::string end = done_naming(named);
  end.insert(end.size() - std::string("\nDone\n").size(),
             kRed + "... and 2 more files not fetched, listed under \"Needs attention\" on the "
                    "library page\n");
  EXPECT_TRUE(shown(r.out).ends_with(end)) << shown(r.out);
}

// The same library with the whole storefront gone during item 2: the file
// fails, the storefront does not answer either, and the run quits at item
// 2 as an outage must, status 1 and the marker at 2; the page says so.
TEST_F(Backup, StorefrontGoneDuringItemTwoQuitsThere) {
  auto store = start_storefront("backup_four_items_cdn_fails");
  BackgroundRun run(dir.path(), RunOptions{.env = prepare(dir.path(), *store)});
  ASSERT_TRUE(store->wait_for_request(
      [](const fake::LoggedRequest& q) {
        return q.host == "cdn.localhost" && q.path.starts_with("/files/3302/");
      },
      120s));
  store->stop();
  RunResult r = run.wait(120s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(
      r.out.ends_with(kRed + "Cannot recover from connection error. Quitting ...\n"))
      << r.out;
  EXPECT_EQ(r.out.find("the storefront answers"), std::string::npos) << r.out;
  EXPECT_EQ(marker(dir.path()), "2");
  EXPECT_EQ(library_data(downloads)["last_run"]["outcome"], "ended at item 2 of 4 (exit status 1)");
  EXPECT_EQ(library_data(downloads)["last_run"]["result"], "error");
  expect_no_secret_in_library(downloads);
}

// A run that cannot sign in says so on the library page's top and keeps
// everything else of it.
TEST_F(Backup, SignInFailureLeavesItsMarkOnThePage) {
  auto store = start_storefront("backup_three_items");
  ASSERT_EQ(run(*store).status, 0);
  const nlohmann::json before = library_data(downloads);
  const Env env = prepare(dir.path(), *store);
  write_cookie_file(dir.path(), {"tolvane_session", "expired-session"});
  RunResult r = run_hoardwick(dir.path(), env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Not properly authenticated, please provide cookies."), std::string::npos);
  const nlohmann::json after = library_data(downloads);
  EXPECT_EQ(after["items"], before["items"]);
  EXPECT_EQ(after["last_run"]["outcome"],
            "could not sign in: Not properly authenticated, please provide cookies.");
  EXPECT_EQ(after["last_run"]["completed"], false);
  EXPECT_EQ(after["last_run"]["result"], "not-signed-in");
  EXPECT_NE(read_file(downloads / "hoardwick-library.html")
                .find(": could not sign in: Not properly authenticated, please provide cookies. "
                      "Files: 0 new,"),
            std::string::npos);
  expect_no_secret_in_library(downloads);
}

// Ctrl+C during a CDN attempt ends the run at once: no retry, the partial
// file left as it is, the marker at the item.
TEST_F(Backup, CtrlCDuringACdnAttemptEndsTheRun) {
  auto scenario = load_scenario("backup_three_items");
  scenario["routes"].insert(scenario["routes"].begin(), R"({"host": "cdn.localhost",
      "path": "/files/1101/sv-linux.tar.gz", "query": "*",
      "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT",
                  "Content-Disposition": "attachment; filename=\"Star Voyager (Linux).tar.gz\""},
      "body_bytes": {"size": 300000, "seed": 1101}, "fault": "stall", "fault_after": 131072})"_json);
  auto store = start_storefront(scenario);
  const fs::path partial = downloads / (kFiles[0].path + ".incomplete");
  BackgroundRun run(dir.path(), RunOptions{.env = prepare(dir.path(), *store)});
  // The body stalls after two whole blocks, which are then on disk.
  for (int i = 0; i < 600 && !(fs::exists(partial) && fs::file_size(partial) == 131072); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(fs::file_size(partial), 131072u);
  run.signal(SIGINT);
  RunResult r = run.wait(60s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(shown(r.out), kListing + kItem1 + started(kFiles[0].path, "0.1/0.3"));
  EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                        "Interrupted; the next run will continue at item 1 of 3\n")))
      << r.err;
  EXPECT_EQ(library_data(downloads)["last_run"]["outcome"], "interrupted at item 1 of 3");
  EXPECT_EQ(library_data(downloads)["last_run"]["result"], "interrupted");
  EXPECT_NE(read_file(downloads / "hoardwick-library.html").find(": interrupted at item 1 of 3. "),
            std::string::npos);
  expect_no_secret_in_library(downloads);
  EXPECT_EQ(marker(dir.path()), "1");
  // The partial file stays with its record, for the next run to continue.
  EXPECT_EQ(std::regex_replace(tree(downloads / "star-voyager"), std::regex(R"(\.part [0-9]+)"),
                               ".part SIZE"),
            "1_star-voyager-linuxtar_20240115.gz.incomplete 131072\n"
            "1_star-voyager-linuxtar_20240115.gz.incomplete.part SIZE\n");
  EXPECT_EQ(count(*store, "GET", "cdn.localhost"), 1u);
}

// A copy that an earlier run stored under the undated name takes the dated
// name before the transfer, which then finds it complete; what stood under
// the dated name is kept as an old copy.
TEST_F(Backup, UndatedCopyTakesTheDatedName) {
  auto store = start_storefront("backup_three_items");
  const File& f = kFiles[0];
  const fs::path undated = downloads / "star-voyager/1_star-voyager-linuxtar.gz";
  write_file(undated, fake::synthetic_bytes(f.seed, 0, f.size));
  struct timespec t[2] = {{parse_http_date(f.last_modified).value(), 0}, {}};
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, undated.c_str(), t, 0), 0);
  write_file(downloads / f.path, "stale dated copy");
  RunResult r = run(*store);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = shown(r.out);
  EXPECT_NE(out.find(kItem1 + "[INFO] Renaming Downloads/" + f.path + " \u2192 Downloads/" +
                     f.path + "_STAMP.old\n[INFO] File Downloads/" + f.path +
                     " already fully downloaded - skipping\n"),
            std::string::npos)
      << out;
  std::string with_old = kTree;
  with_old.insert(with_old.find("star-voyager/StarVoyager"), f.path + "_STAMP.old 16\n");
  EXPECT_EQ(
      std::regex_replace(files_tree(downloads), std::regex(R"(_[0-9]{14}\.old)"), "_STAMP.old"),
      with_old);
  expect_complete(downloads);
}

// A connection dropped on the object-storage path at every attempt: the
// file is tried three times, named and listed, and the run goes on to
// "Done"; the partial file stays, and the earlier copy, moved to its old
// copy while the body came, is back under its name. (The earlier file's
// time no longer matches the server's, so the second run does not skip it.)
TEST_F(Backup, DroppedConnectionOnObjectStorage) {
  auto store = start_storefront("backup_object_store_drop");
  ASSERT_EQ(run(*store).status, 0);
  const File& f = kFiles[1];
  struct timespec t[2] = {{parse_http_date(f.last_modified).value() - 1, 0}, {}};
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, (downloads / f.path).c_str(), t, 0), 0);
  RunResult r = run(*store);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = shown(r.out);
  const std::string url = "https://files.objects.localhost:P/b/1102/StarVoyager-Windows.zip";
  EXPECT_NE(out.find("[INFO] Renaming Downloads/" + f.path + " \u2192 Downloads/" + f.path +
                     "_STAMP.old\n" + started(f.path, "0.1/0.2")),
            std::string::npos)
      << out;
  EXPECT_EQ(occurrences(out, "Error while downloading - url: " + url + ", "), 3u) << out;
  EXPECT_NE(out.find(kRed + "Could not fetch " + url + " after 3 attempts: NetworkError: GET " +
                     url + ": "),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with(done_naming({"star-voyager: " + url}))) << out;
  EXPECT_EQ(occurrences(r.err, "NetworkError: GET https://files.objects.localhost:" + kPort), 3u)
      << r.err;
  EXPECT_EQ(std::regex_replace(std::regex_replace(tree(downloads / "star-voyager"),
                                                  std::regex(R"(_[0-9]{14}\.old)"), "_STAMP.old"),
                               std::regex(R"(\.part [0-9]+)"), ".part SIZE"),
            "1_star-voyager-linuxtar_20240115.gz 300000\n"
            "StarVoyager-Windows.zip 200000\n"
            "StarVoyager-Windows.zip.incomplete 100000\n"
            "StarVoyager-Windows.zip.incomplete.part SIZE\n");
  EXPECT_EQ(marker(dir.path()), "0");
}

// A transfer cut off part-way is continued by the next run: the partial
// file's record names the body, the GET asks for the rest only, and the
// bytes on disk stay. Whatever does not fit the record (a body changed on
// the server, a server that ignores ranges, a record of another address)
// starts afresh. Every case ends byte-identical.
TEST_F(Backup, CutTransferResumedByTheNextRun) {
  const File& zip = kFiles[1];  // files.objects.localhost: one GET
  const char* path = "/b/1102/StarVoyager-Windows.zip";
  const std::string etag = "\"zip-v1\"";
  struct Case {
    std::string name;
    uint64_t size;
    bool ranges;         // the second run's server serves ranges
    std::string etag2;   // the second run's ETag
    uint64_t seed2;      // and its bytes
    std::string record;  // replaces the record's address line before the second run
    bool resumed;
    bool earlier = false;  // the same bytes already on disk under an older date
  } cases[] = {
      {"resumed", 64ull << 20, true, etag, zip.seed, "", true},
      {"changed on the server", 4 << 20, true, "\"zip-v2\"", zip.seed + 1, "", false},
      {"ranges ignored", 4 << 20, false, etag, zip.seed, "", false},
      {"record of another address", 4 << 20, true, etag, zip.seed, "address https://elsewhere/x",
       false},
      {"resumed over an identical earlier copy", 4 << 20, true, etag, zip.seed, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path file = d / "Downloads" / zip.path;
    const uint64_t cut = c.size * 6 / 10;
    auto scenario = load_scenario("backup_three_items");
    auto route = [&](uint64_t seed, const std::string& tag, bool ranges) {
      return nlohmann::json{{"host", "files.objects.localhost"},
                            {"path", path},
                            {"query", "*"},
                            {"ranges", ranges},
                            {"headers", {{"Last-Modified", zip.last_modified}, {"ETag", tag}}},
                            {"body_bytes", {{"size", c.size}, {"seed", seed}}}};
    };
    nlohmann::json dropped = route(zip.seed, etag, true);
    dropped["fault"] = "drop_mid_body";
    dropped["fault_after"] = cut;
    scenario["routes"].insert(scenario["routes"].begin(), dropped);
    auto store = start_storefront(scenario);
    if (c.earlier) {
      write_file(file, fake::synthetic_bytes(zip.seed, 0, c.size));
      set_file_times(file, 1000000000);
    }
    // The cut file fails its three attempts and is listed; its partial
    // file stays for the next run.
    RunResult r = run_in(d.path(), *store);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(fs::file_size(file.string() + ".incomplete"), cut);
    const fs::path record = file.string() + ".incomplete.part";
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(read_file(record).find("sig="), std::string::npos);  // no query, no secret
    if (!c.record.empty()) {
      write_file(record,
                 std::regex_replace(read_file(record), std::regex("address [^\n]+"), c.record));
    }

    scenario["routes"][0] = route(c.seed2, c.etag2, c.ranges);
    store->replace_scenario(scenario, scenarios_dir());
    store->clear_requests();
    r = run_in(d.path(), *store);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fake::file_matches_synthetic(file, c.size, c.seed2));
    EXPECT_EQ(mtime(file), parse_http_date(zip.last_modified));
    EXPECT_FALSE(fs::exists(file.string() + ".incomplete"));
    EXPECT_FALSE(fs::exists(record));
    std::vector<fake::LoggedRequest> gets;
    for (const auto& q : store->requests()) {
      if (q.host == "files.objects.localhost") gets.push_back(q);
    }
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].status, c.resumed ? 206 : 200);
    EXPECT_EQ(gets[0].body_sent, c.resumed ? c.size - cut : c.size);
    EXPECT_EQ(gets[0].header("Range").has_value(), c.record.empty());
    if (c.resumed) {
      EXPECT_EQ(gets[0].header("Range").value_or(""), "bytes=" + std::to_string(cut) + "-");
      EXPECT_EQ(gets[0].header("If-Range").value_or(""), etag);
      // The progress line counts the whole file, the bytes on disk included.
      const std::string whole = c.size == 64ull << 20 ? "64.0/64.0" : "4.0/4.0";
      EXPECT_NE(shown(r.out).find(started(zip.path, whole)), std::string::npos) << r.out;
    }
    // The old copy the cut attempt made is dropped by the attempt that
    // completes the body, when the bytes are the same.
    size_t old_copies = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      old_copies += e.path().extension() == ".old";
    }
    EXPECT_EQ(old_copies, 0u) << tree(d / "Downloads");
    EXPECT_EQ(r.out.find("the same bytes as Downloads/" + zip.path) != std::string::npos, c.earlier)
        << r.out;
  }
}

// A CDN body that breaks off twice: each attempt continues the last one's
// partial file (If-Range with the Last-Modified date, no ETag), and the
// third completes it.
TEST_F(Backup, CdnAttemptsContinueThePartialFile) {
  const File& f = kFiles[0];
  auto store = start_storefront("backup_cdn_resumes");
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "NetworkError: GET https://cdn.localhost"), 2u) << r.err;
  const std::string out = shown(r.out);
  for (const char* progress : {"0.1/0.3", "0.2/0.3", "0.3/0.3"}) {
    EXPECT_NE(out.find(started(f.path, progress)), std::string::npos) << out;
  }
  expect_complete(downloads);
  EXPECT_EQ(files_tree(downloads), kTree);
  std::string ranges;
  for (const auto& q : store->requests()) {
    if (q.method != "GET" || q.path != "/files/1101/sv-linux.tar.gz") continue;
    ranges += std::to_string(q.status) + " " + q.header("Range").value_or("-") + " " +
              q.header("If-Range").value_or("-") + " " + std::to_string(q.body_sent) + "\n";
  }
  EXPECT_EQ(ranges,
            "200 - - 100000\n"
            "206 bytes=100000- " +
                f.last_modified +
                " 100000\n"
                "206 bytes=200000- " +
                f.last_modified + " 100000\n");
}

// With debug lines on, neither output stream shows a CSRF token, a purchase
// key or the session cookie, not even in the description of an error whose
// address carries the key.
TEST_F(Backup, DebugLinesWithholdSecrets) {
  auto scenario = load_scenario("backup_three_items");
  scenario["routes"].insert(scenario["routes"].begin(), R"({"path": "/hollow-deep/download/manual",
      "query": "*", "body": "{\"url\": \"https://cdn.localhost:{{PORT}}/files/3302/x.pdf\"}",
      "fault": "drop_mid_body", "fault_after": 10})"_json);
  auto store = start_storefront(scenario);
  RunResult r = run(*store, "debug_logs = ON\n");
  EXPECT_EQ(r.status, 0);
  for (const char* secret :
       {"csrf-Sv1a2b3c4d5e6f", "csrf-Cn7f6e5d4c3b2a", "csrf-Hd9e8d7c6b5a4f", "pkStarVoyager01",
        "pkCafeNight0002", "pkHollowDeep003", "hw-sess-9c1e5b7d3f"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
  std::string out = shown(r.out);
  EXPECT_EQ(occurrences(out, "[DEBUG] fetch_upload - u: "), 9u);  // 2 + 3 + 4: the cut reply is listed
  EXPECT_NE(out.find("paramPost: source=game_download&key=********. csfrToken: ********. "
                     "gamedirectory: hollow-deep. fileNr: 2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(r.err.find("/hollow-deep/download/manual?source=game_download&key=********"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace hw::e2e
