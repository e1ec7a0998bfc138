// What no run may do, end to end: show a user name and password that an
// address carries (on either stream, in the library files, in a partial
// file's record); follow a redirect from https to plain http; or end with
// "Done" and status 0 when a signal came while the run's end fingerprinted
// files from before.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPort = std::to_string(HW_FAKE_PORT);

Env prepare(const fs::path& dir, const fake::FakeStorefront& store) {
  write_file(dir / "hoardwick.ini",
             "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n");
  write_cookie_file(dir, *store.session_cookie());
  make_chrome_home(dir / "home");
  return {{"HOME", (dir / "home").string()}};
}

// The route of `method` `path` (on `host`, when given) in `scenario`.
nlohmann::json& route(nlohmann::json& scenario, const std::string& method, const std::string& path,
                      const std::string& host = "") {
  for (auto& r : scenario["routes"]) {
    if (r.value("method", "GET") == method && r.value("path", "") == path &&
        (host.empty() || r.value("host", "") == host)) {
      return r;
    }
  }
  throw std::runtime_error("no route " + method + " " + path);
}

// Every file under `dir` that holds `what`, by path.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& what) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && read_file(e.path()).find(what) != std::string::npos) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

nlohmann::json attention_of(const fs::path& downloads, const std::string& gamedirectory) {
  const auto data = nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"));
  for (const auto& item : data["items"]) {
    if (item["gamedirectory"] == gamedirectory) return item["needs_attention"];
  }
  return nullptr;
}

// A file address with a user name and password, whose body breaks off at
// every GET after its first 60000 bytes (a partial file and its record
// stay): the file is listed under its address with the credentials
// masked, and neither the name nor the password reaches an output or a
// file.
TEST(RunGuards, CredentialsInAnAddressReachNoOutputOrFile) {
  auto scenario = load_scenario("backup_three_items");
  route(scenario, "POST", "/cafe-night/file/2201")["json"]["url"] =
      "https://hwuser:pw-Secret77@eu.objects.localhost:{{PORT}}/blobs/2201?token=e5";
  auto& blob = route(scenario, "GET", "/blobs/2201", "eu.objects.localhost");
  blob["headers"]["ETag"] = "\"b1\"";
  blob["fault"] = "drop_mid_body";
  blob["fault_after"] = 60000u;
  auto store = start_storefront(scenario);
  TempDir dir;
  RunResult r = run_hoardwick(dir.path(), prepare(dir.path(), *store), 180s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path downloads = dir / "Downloads";
  EXPECT_TRUE(fs::exists(downloads / "cafe-night/cafe_night_ost.zip.incomplete.part"));
  for (const char* secret : {"pw-Secret77", "hwuser"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " in\n" << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in\n" << r.err;
    EXPECT_EQ(files_holding(dir.path() / "Downloads", secret), std::vector<std::string>{})
        << secret;
  }
  const std::string shown = "https://********@eu.objects.localhost:" + kPort + "/blobs/2201";
  EXPECT_NE(r.out.find("Could not fetch " + shown), std::string::npos) << r.out;
  size_t listed = 0;
  for (const auto& e : attention_of(downloads, "cafe-night")) listed += e["address"] == shown;
  EXPECT_EQ(listed, 1u) << attention_of(downloads, "cafe-night");
}

// A stream-first file whose address redirects to plain http (a local
// service): the redirect is not followed, nothing is written under the
// file's name, and the file is said and listed while the run goes on.
TEST(RunGuards, ARedirectFromHttpsToPlainHttpIsRefused) {
  auto scenario = load_scenario("backup_three_items");
  auto& blob = route(scenario, "GET", "/b/1102/StarVoyager-Windows.zip", "files.objects.localhost");
  blob.erase("body_bytes");
  blob["status"] = 302;
  blob["headers"] = {{"Location", "http://localhost:{{HTTP_PORT}}/local/1102?X-Amz-Signature=9f"}};
  scenario["routes"].push_back(R"({"scheme": "http", "host": "*", "path": "/local/1102",
      "query": "*", "headers": {"Content-Disposition": "attachment; filename=local.zip"},
      "body": "a local service's answer"})"_json);
  auto store = start_storefront(scenario);
  TempDir dir;
  RunResult r = run_hoardwick(dir.path(), prepare(dir.path(), *store), 180s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\n\nDone\n")) << r.out;
  const fs::path downloads = dir / "Downloads";
  EXPECT_FALSE(fs::exists(downloads / "star-voyager/local.zip"));
  EXPECT_FALSE(fs::exists(downloads / "star-voyager/StarVoyager-Windows.zip"));
  EXPECT_TRUE(fs::exists(downloads / "cafe-night/CafeNight-1.0.apk"));
  for (const auto& q : store->requests()) EXPECT_NE(q.scheme, "http") << q.path;
  EXPECT_NE(r.out.find("the redirect to http://localhost:" + std::to_string(HW_FAKE_HTTP_PORT) +
                       "/local/1102 is refused: it leaves https"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("=9f"), std::string::npos);
  const std::string address =
      "https://files.objects.localhost:" + kPort + "/b/1102/StarVoyager-Windows.zip";
  size_t listed = 0;
  for (const auto& e : attention_of(downloads, "star-voyager")) {
    listed += e["kind"] == "file failed" && e["address"] == address;
  }
  EXPECT_EQ(listed, 1u) << attention_of(downloads, "star-voyager");
}

// True once the process `pid` holds `path` open.
bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

// SIGTERM while the end of a complete run fingerprints a large file from
// before: the run ends with status 1 and no "Done", and the library data
// says it was interrupted after its last item (the marker stays 0: every
// item was worked through).
TEST(RunGuards, ASignalDuringTheRunsEndIsNoSuccess) {
  auto store = start_storefront("backup_three_items");
  TempDir dir;
  const Env env = prepare(dir.path(), *store);
  const fs::path big = fs::canonical(dir.path()) / "Downloads/star-voyager/from-before.bin";
  fs::create_directories(big.parent_path());
  {
    std::ofstream(big, std::ios::binary).put('x');
  }
  fs::resize_file(big, uint64_t{6} << 30);  // sparse: read fast, stored in no blocks
  RunOptions options;
  options.env = env;
  BackgroundRun run(dir.path(), options);
  bool seen = false;
  for (int i = 0; i < 24000 && !run.finished() && !seen; ++i) {
    seen = holds_open(run.pid(), big);
    if (!seen) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(seen) << run.out();
  run.signal(SIGTERM);
  RunResult r = run.wait(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Interrupted after the last item"), std::string::npos) << r.err;
  const auto data = nlohmann::json::parse(read_file(dir / "Downloads/hoardwick-library.json"));
  EXPECT_EQ(data["last_run"]["outcome"], "interrupted after the last item") << data["last_run"];
  EXPECT_EQ(read_file(dir / "Downloads/hoardwick-track.txt"), "0");
}

}  // namespace
}  // namespace hw::e2e
