// Whole runs whose PATH holds Chromium but no chromedriver: the driver
// manager fetches the machine's own chromedriver, zipped at test time as
// Chrome for Testing serves it, from the fake storefront's index, keeps it
// in the cache and captures with it; broken downloads and a missing browser
// end the run before the first item.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/e2e/capture_helpers.h"
#include "tests/fake_storefront/zip_writer.h"

namespace hw::e2e {
namespace {

using nlohmann::json;

// The installed Chromium's version, as its --version tells it.
std::string chromium_version() {
  RunOptions o;
  o.argv = {"/usr/bin/chromium", "--version"};
  RunResult r = run_program(fs::temp_directory_path(), o);
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) return "";
  return m[0];
}

struct DriverFetchRun : Capture {
  const std::string version = chromium_version();
  const std::string major = version.substr(0, version.find('.'));
  const fs::path bin = dir / "bin";
  const fs::path cache = dir / "cache";
  const fs::path platform_dir = cache / "hoardwick/chromedriver/linux64";
  const std::string index = "/chrome-for-testing/";

  DriverFetchRun() {
    // Chromium through a launcher of its own: beside it stands no driver.
    write_file(bin / "chromium", "#!/bin/sh\nPATH=/usr/bin:/bin exec /usr/bin/chromium \"$@\"\n");
    fs::permissions(bin / "chromium", fs::perms::owner_all);
  }

  // The capture scenario plus the three endpoints, which list the browser's
  // version when `listed`, and `zip` served as its driver (404 when empty).
  json scenario(const std::string& zip, bool listed = true) {
    json s = load_scenario("capture_two_items");
    std::string url = "https://localhost:{{PORT}}" + index + "chromedriver-linux64.zip";
    json entry = {
        {"version", version},
        {"revision", "1"},
        {"downloads", {{"chromedriver", json::array({{{"platform", "linux64"}, {"url", url}}})}}}};
    auto add = [&](const std::string& file, const json& body) {
      s["routes"].push_back({{"host", "localhost"}, {"path", index + file}, {"json", body}});
    };
    add("known-good-versions-with-downloads.json",
        {{"timestamp", "t"}, {"versions", listed ? json::array({entry}) : json::array()}});
    add("latest-patch-versions-per-build-with-downloads.json",
        {{"timestamp", "t"}, {"builds", json::object()}});
    add("latest-versions-per-milestone-with-downloads.json",
        {{"timestamp", "t"}, {"milestones", json::object()}});
    json z = {{"host", "localhost"}, {"path", index + "chromedriver-linux64.zip"}};
    if (zip.empty()) {
      z["status"] = 404;
    } else {
      z["body_file"] = zip;
    }
    s["routes"].push_back(z);
    return s;
  }
  std::string driver_zip() {
    std::string path = (dir / "chromedriver-linux64.zip").string();
    if (!fs::exists(path)) {
      fake::write_zip(path, {{"chromedriver-linux64/", ""},
                             {"chromedriver-linux64/chromedriver", "", "/usr/bin/chromedriver"},
                             {"chromedriver-linux64/LICENSE.chromedriver", "licence"}});
    }
    return path;
  }
  RunResult run_with(const fs::path& path_dir) {
    return run_hoardwick(
        dir.path(),
        {{"HOME", home.string()}, {"PATH", path_dir.string()}, {"XDG_CACHE_HOME", cache.string()}});
  }
  size_t index_requests(const fake::FakeStorefront& store) const {
    size_t n = 0;
    for (const auto& q : store.requests()) n += q.path.rfind(index, 0) == 0;
    return n;
  }
  // Every name in the platform directory of the cache.
  std::vector<std::string> cached() const {
    return fs::exists(platform_dir) ? names_in(platform_dir) : std::vector<std::string>{};
  }
};

TEST_F(DriverFetchRun, FetchesTheDriverThenUsesTheCacheThenWorksOffline) {
  ASSERT_FALSE(version.empty());
  auto store = start_storefront(scenario(driver_zip()));
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "OFF", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run_with(bin);
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Fetching chromedriver for " + (bin / "chromium").string() + " " + version),
            std::string::npos)
      << r.out;
  for (const char* item : {"sunrise", "tidepool"}) {
    EXPECT_TRUE(fs::exists(capture(item, stamp, ".png"))) << item;
    EXPECT_TRUE(fs::exists(capture(item, stamp, ".pdf"))) << item;
  }
  EXPECT_EQ(index_requests(*store), 2u);                   // the index, then the zip
  EXPECT_EQ(cached(), std::vector<std::string>{version});  // no partial file, no unpacking dir
  const fs::path driver = platform_dir / version / "chromedriver-linux64/chromedriver";
  EXPECT_EQ(read_file(driver), read_file("/usr/bin/chromedriver"));
  EXPECT_TRUE((fs::status(driver).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // The next run starts the cached driver and asks the index nothing.
  store->clear_requests();
  fs::remove(capture("sunrise", stamp, ".png"));
  r = run_with(bin);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(index_requests(*store), 0u);
  EXPECT_TRUE(fs::exists(capture("sunrise", stamp, ".png")));
  EXPECT_EQ(r.out.find("Fetching chromedriver"), std::string::npos) << r.out;

  // Offline, after the browser moved on within its major version: the
  // cached driver of that major version is used, with a warning.
  json offline = scenario(driver_zip());
  for (auto& route : offline["routes"]) {
    if (route["path"].get<std::string>().rfind(index, 0) == 0) {
      route["fault"] = "drop_mid_body";
      route["fault_after"] = 0u;
      route.erase("status");
      if (!route.contains("json")) route["json"] = json::object();
      route.erase("body_file");
    }
  }
  store->replace_scenario(offline, scenarios_dir());
  fs::rename(platform_dir / version, platform_dir / (major + ".0.1.2"));
  fs::remove(capture("tidepool", stamp, ".png"));
  r = run_with(bin);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("using the cached chromedriver " + version + " of the same major version"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(capture("tidepool", stamp, ".png")));
  EXPECT_EQ(cached(), std::vector<std::string>{major + ".0.1.2"});
}

// A cached driver that answers its version but starts no session is
// removed and fetched once more; when the one fetched anew fails too, the
// captures of the run are listed as failed and the files still backed up.
TEST_F(DriverFetchRun, ADriverThatStartsNoSessionIsFetchedOnceMoreThenGivenUp) {
  ASSERT_FALSE(version.empty());
  const std::string broken = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'ChromeDriver " +
                             version + " (x)'; exit 0; fi\necho 'no session today' >&2; exit 1\n";
  const fs::path driver = platform_dir / version / "chromedriver-linux64/chromedriver";
  write_file(driver, broken);
  fs::permissions(driver, fs::perms::owner_all);
  auto store = start_storefront(scenario(driver_zip()));
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "OFF", "OFF", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run_with(bin);
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "did not start a session; fetching it once more"), 1u) << r.out;
  for (const char* item : {"sunrise", "tidepool"}) {
    EXPECT_TRUE(fs::exists(capture(item, stamp, ".png"))) << item;
  }
  EXPECT_EQ(read_file(driver), read_file("/usr/bin/chromedriver"));

  // The index serves a driver that starts no session either.
  const std::string broken_zip = (dir / "broken.zip").string();
  fake::write_zip(broken_zip, {{"chromedriver-linux64/", ""},
                               {"chromedriver-linux64/chromedriver", broken, "", true},
                               {"chromedriver-linux64/LICENSE.chromedriver", "licence"}});
  store->replace_scenario(scenario(broken_zip), scenarios_dir());
  write_file(driver, broken);
  for (const char* item : {"sunrise", "tidepool"}) fs::remove(capture(item, stamp, ".png"));
  r = run_with(bin);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\nDone\n")) << r.out;
  EXPECT_EQ(count(r.out, "The browser could not be started; no screenshots or PDFs in this run"),
            1u)
      << r.out;
  auto data = json::parse(read_file(downloads / "hoardwick-library.json"));
  for (const auto& item : data["items"]) {
    SCOPED_TRACE(item["gamedirectory"].get<std::string>());
    EXPECT_FALSE(fs::exists(capture(item["gamedirectory"], stamp, ".png")));
    EXPECT_NE(item["needs_attention"].dump().find("no browser in this run"), std::string::npos)
        << item["needs_attention"];
  }
  EXPECT_TRUE(fs::exists(downloads / "sunrise" / "sunrise.zip"));
  EXPECT_TRUE(fs::exists(downloads / "tidepool"));
}

TEST_F(DriverFetchRun, BrokenDownloadsEndTheRunBeforeTheFirstItemAndLeaveNoDriver) {
  ASSERT_FALSE(version.empty());
  const std::string climbing = (dir / "climbing.zip").string();
  fake::write_zip(climbing, {{"chromedriver-linux64/chromedriver", "#!/bin/sh\n"},
                             {"chromedriver-linux64/../../../escaped", "x"}});
  const std::string corrupt = write_file(dir / "corrupt.zip", "PK\x03\x04 broken").string();
  struct Case {
    const char* name;
    std::string zip;
    bool listed;
    std::string says;
  } cases[] = {
      {"entry climbing out", climbing, true, "would be unpacked outside"},
      {"corrupt zip", corrupt, true, "is not a zip archive"},
      {"version not listed", "", false, "lists no chromedriver for linux64 of version " + version},
      {"404", "", true, "answered HTTP 404"},
  };
  // An earlier download that must survive.
  write_file(downloads / "sunrise/sunrise.zip", "an earlier copy");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = start_storefront(scenario(c.zip, c.listed));
    write_cookie_file(dir.path(), *store->session_cookie());
    settings("ON", "OFF", "OFF", "OFF");
    RunResult r = run_with(bin);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no chromedriver fits " + (bin / "chromium").string() + " (version " +
                         version + ")"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("address tried: https://localhost:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("create_png and create_pdf both OFF"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Analysing item"), std::string::npos) << r.out;
    EXPECT_TRUE(cached().empty()) << cached().front();
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(cache / "escaped"));
    EXPECT_EQ(read_file(downloads / "sunrise/sunrise.zip"), "an earlier copy");
    // Nothing but the earlier download and the run's mark on the library page.
    EXPECT_EQ(names_in(downloads), (std::vector<std::string>{"hoardwick-library.html",
                                                             "hoardwick-library.json", "sunrise"}));
  }
}

TEST_F(DriverFetchRun, WithoutABrowserCapturesStopTheRunAtOnceButFilesAloneComplete) {
  auto store = start_storefront(scenario(""));
  write_cookie_file(dir.path(), *store->session_cookie());
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  settings("OFF", "ON", "OFF", "OFF");
  RunResult r = run_with(empty);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no Google Chrome or Chromium found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("create_png and create_pdf both OFF"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(downloads / "sunrise"));
  EXPECT_EQ(index_requests(*store), 0u);

  settings("OFF", "OFF", "OFF", "OFF");
  r = run_with(empty);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(downloads / "sunrise/sunrise.zip"));
  EXPECT_TRUE(fs::exists(downloads / "tidepool/1_tidepool-10_20240220.zip"));
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
}  // namespace hw::e2e
