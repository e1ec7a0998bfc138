/*
 * Checks how DriverManager matches a chromedriver to the browser found. The first tests use
 * installed drivers whose --version answers are scripted; the DriverFetch tests take the driver
 * from an index served over TLS, or from a cache on disk. In both, settle() gives the matched pair
 * or throws ProcessError, and refit() looks again after the browser may have changed. The
 * fixture's serve() has to run before an address is built, because the port is known only once the
 * storefront has started.
 */
#include "browser/driver_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "console/log.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "tests/fake_storefront/fake_storefront.h"
#include "tests/fake_storefront/zip_writer.h"
#include "tests/unit/browser/fake_browser_system.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Major version 120 and build 120.0.6099 are what the drivers in these tests are measured against.
const char* kBrowser = "Chromium 120.0.6099.224 built on Debian";

// Gives the message of a failed settle(). Success yields "no error", which contains none of the
// expected phrases and so fails the caller's check; an exception of another type passes through
// and fails the test.
std::string error_of(DriverManager& m) {
  try {
    m.settle();
  } catch (const ProcessError& e) {
    return e.what();
  }
  return "no error";
}

TEST(DriverManagerTest, InstalledDriverOfTheSameBuildWinsOverOneOfTheSameMajor) {
  FakeBrowserSystem sys;
  sys.env["PATH"] = "/a:/b";
  sys.executables = {"/b/chromium", "/a/chromedriver", "/b/chromedriver",
                     "/usr/lib/chromium/chromedriver"};
  sys.links["/b/chromium"] = "/usr/lib/chromium/chromium";
  // Search order is /a, /b, then beside the browser's link target. The first shares only major
  // 120, the second has another major although its last two numbers are equal, and the third
  // shares build 120.0.6099. The third must win although it is looked at last and its patch number
  // differs.
  sys.answers = {{"/b/chromium", kBrowser},
                 {"/a/chromedriver", "ChromeDriver 120.0.6000.1 (x)"},
                 {"/b/chromedriver", "ChromeDriver 121.0.6099.224 (x)"},
                 {"/usr/lib/chromium/chromedriver", "ChromeDriver 120.0.6099.100 (x)"}};
  {
    DriverManager m(sys, {});
    const BrowserTools& t = m.settle();
    EXPECT_EQ(t.browser, "/b/chromium");
    EXPECT_EQ(t.browser_version, (ChromeVersion{120, 0, 6099, 224}));
    EXPECT_EQ(t.chromedriver, "/usr/lib/chromium/chromedriver");
    EXPECT_EQ(t.driver_version, (ChromeVersion{120, 0, 6099, 100}));
  }
  // With the same-build driver gone, sharing the major version is enough: 120.0.6000.1 is taken,
  // and 121.0.6099.224 is still no match. A new manager is used so that nothing settled above can
  // answer.
  sys.executables.erase("/usr/lib/chromium/chromedriver");
  DriverManager m(sys, {});
  EXPECT_EQ(m.settle().chromedriver, "/a/chromedriver");
}

TEST(DriverManagerTest, MissingPiecesAreNamedWithWhatToDo) {
  struct Case {
    const char* name;
    const char* browser_says;  // nullptr: no browser
    const char* driver_says;   // nullptr: no driver
    // Each of these pieces must occur in the message, in whatever order.
    std::vector<std::string> says;
  } cases[] = {
      {"no browser",
       nullptr,
       "ChromeDriver 120.0.6099.224",
       {"no Google Chrome or Chromium found", "Debian package chromium"}},
      {"browser without version",
       "Chromium",
       "ChromeDriver 120.0.6099.224",
       {"/b/chromium tells no version", "\"Chromium\""}},
      {"no driver",
       kBrowser,
       nullptr,
       {"no chromedriver of version 120 found on PATH or beside /b/chromium (version "
        "120.0.6099.224)",
        "chromium-driver", "https://googlechromelabs.github.io/chrome-for-testing/"}},
      {"older driver", kBrowser, "ChromeDriver 119.0.6045.105", {"no chromedriver of version 120"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowserSystem sys;
    sys.env["PATH"] = "/b";
    // A null answer leaves the program out of the fake altogether, which differs from one that
    // runs but tells no version. In the first case a driver is present, yet the message must be
    // about the browser.
    if (c.browser_says) {
      sys.executables.insert("/b/chromium");
      sys.answers["/b/chromium"] = c.browser_says;
    }
    if (c.driver_says) {
      sys.executables.insert("/b/chromedriver");
      sys.answers["/b/chromedriver"] = c.driver_says;
    }
    DriverManager m(sys, {});
    std::string what = error_of(m);
    for (const auto& s : c.says) EXPECT_NE(what.find(s), std::string::npos) << what;
  }
}

TEST(DriverManagerTest, RefitsOnceTheBrowserUpdatedItself) {
  FakeBrowserSystem sys;
  sys.env["PATH"] = "/a:/b";
  sys.executables = {"/b/chromium", "/a/chromedriver", "/b/chromedriver"};
  // One driver for each side of the update: /a fits the browser as it is now, /b fits it once it
  // answers 121.
  sys.answers = {{"/b/chromium", kBrowser},
                 {"/a/chromedriver", "ChromeDriver 120.0.6099.224"},
                 {"/b/chromedriver", "ChromeDriver 121.0.6167.85"}};
  DriverManager m(sys, {});
  EXPECT_EQ(m.settle().chromedriver, "/a/chromedriver");
  EXPECT_FALSE(m.refit());  // the same browser: the refusal stands
  // The path stays the same and only the answer changes, so refit() has to ask the browser for its
  // version again to notice.
  sys.answers["/b/chromium"] = "Chromium 121.0.6167.85 built on Debian";
  EXPECT_TRUE(m.refit());
  EXPECT_EQ(m.settle().chromedriver, "/b/chromedriver");
  EXPECT_EQ(m.settle().browser_version, (ChromeVersion{121, 0, 6167, 85}));

  // Both texts contain "session not created", so that phrase alone must not count. The second is a
  // browser that failed to start, which another driver version would not cure.
  EXPECT_TRUE(is_version_refusal(
      "WebDriver New Session: session not created: This version of ChromeDriver only supports "
      "Chrome version 120"));
  EXPECT_FALSE(is_version_refusal("session not created: Chrome failed to start: exited"));
}

// Fetching from a Chrome for Testing index served by the fake storefront,
// into a cache on disk. The drivers are small scripts that answer
// --version.
class DriverFetch : public ::testing::Test {
 protected:
  TempDir t;
  FakeClock clock{2026, 1, 2, 3, 4, 5};
  std::ostringstream out, err;
  // Holds on to the two streams and the clock, so they have to be declared before it: members are
  // built in the order of declaration.
  Log log{out, err, clock};
  // Null until the first serve(); paths() must not be called before that.
  std::unique_ptr<fake::FakeStorefront> store;
  FakeBrowserSystem sys;
  // Has to agree with the XDG_CACHE_HOME set in the constructor. If the two drifted apart,
  // cache_entries() would read a directory that is never filled, and the checks for an empty cache
  // would pass whatever happened.
  fs::path platform_dir = t / "cache/hoardwick/chromedriver/linux64";

  DriverFetch() {
    sys.real_files = true;
    // No chromedriver is set up in /b, so a driver can come only from the cache or the index.
    sys.env = {{"PATH", "/b"}, {"XDG_CACHE_HOME", (t / "cache").string()}};
    sys.executables = {"/b/chromium"};
    sys.answers["/b/chromium"] = kBrowser;
  }

  // One version as the index lists it. The chrome download for linux64 and the chromedriver for
  // mac-x64 are decoys placed first: choosing without regard to both product and platform would
  // lead to an address nobody serves.
  static json entry(const std::string& version, const std::string& zip) {
    return {{"version", version},
            {"revision", "1"},
            {"downloads",
             {{"chrome", json::array({{{"platform", "linux64"}, {"url", "https://x/c.zip"}}})},
              {"chromedriver", json::array({{{"platform", "mac-x64"}, {"url", "https://x/m.zip"}},
                                            {{"platform", "linux64"}, {"url", zip}}})}}}};
  }
  std::string zip_url(const std::string& name) const { return base() + name; }
  // The storefront picks its own port, so an address made before the first serve() would carry
  // port 0 and lead nowhere.
  std::string base() const {
    return "https://localhost:" + std::to_string(store ? store->port() : 0) + "/cft/";
  }
  // A zip of a driver script that answers `says`, at t/<name>.
  std::string driver_zip(const std::string& name, const std::string& says,
                         const std::string& entry_name = "chromedriver-linux64/chromedriver") {
    std::string path = (t / name).string();
    // The text goes between single quotes in the script, so it must not contain one itself.
    // Another entry name gives an archive whose driver is not where it is expected.
    fake::write_zip(path, {{entry_name, "#!/bin/sh\necho '" + says + "'\n"},
                           {"chromedriver-linux64/LICENSE.chromedriver", "licence"}});
    return path;
  }
  // Serves the three endpoints (null: not listed there) and `zips`.
  void serve(const json& known, const json& builds, const json& milestones,
             const std::vector<std::pair<std::string, std::string>>& zips, int zip_status = 200) {
    // The entries are filed under fixed keys, build "120.0.6099" and milestone "120", whatever
    // version they carry. An endpoint given null still answers, with an empty list, so "not
    // listed" is tested apart from "not reachable".
    json routes = json::array();
    auto add = [&](const std::string& file, const json& body) {
      routes.push_back({{"host", "localhost"}, {"path", "/cft/" + file}, {"json", body}});
    };
    add("known-good-versions-with-downloads.json",
        {{"timestamp", "x"}, {"versions", known.is_null() ? json::array() : json::array({known})}});
    add("latest-patch-versions-per-build-with-downloads.json",
        {{"timestamp", "x"},
         {"builds", builds.is_null() ? json::object() : json{{"120.0.6099", builds}}}});
    add("latest-versions-per-milestone-with-downloads.json",
        {{"timestamp", "x"},
         {"milestones", milestones.is_null() ? json::object() : json{{"120", milestones}}}});
    for (const auto& [name, file] : zips) {
      json r = {{"host", "localhost"}, {"path", "/cft/" + name}, {"status", zip_status}};
      // A failing status gets no body, which lets callers pass an empty file name with a 404.
      if (zip_status == 200) r["body_file"] = file;
      routes.push_back(r);
    }
    // The first call starts the server and later ones only swap its routes, so the port, and with
    // it every address already built from base(), stays valid for the whole test.
    if (!store) {
      store = std::make_unique<fake::FakeStorefront>(
          json{{"routes", routes}}, HW_SOURCE_DIR "/tests/fake_storefront/scenarios",
          HW_TEST_CA_DIR, 0, 0);
      store->start();
    } else {
      store->replace_scenario(json{{"routes", routes}},
                              HW_SOURCE_DIR "/tests/fake_storefront/scenarios");
    }
    // Forgets earlier requests, so that paths() shows only what was asked under the new routes.
    store->clear_requests();
  }
  DriverManager manager() { return manager(base()); }
  DriverManager manager(const std::string& index_url) {
    DriverManagerOptions o;
    o.index_url = index_url;
    // The storefront's certificate comes from the test authority, which the system's own trust
    // store does not know.
    o.http.ca_bundle = HW_TEST_CA_DIR "/ca.crt";
    return DriverManager(sys, o, &log);
  }
  // Paths in the order they were asked, which the tests compare as a sequence.
  std::vector<std::string> paths() const {
    std::vector<std::string> p;
    for (const auto& q : store->requests()) p.push_back(q.path);
    return p;
  }
  // A missing directory gives an empty list instead of an exception, since a refused fetch may
  // never create it. Names of any kind are returned, so a leftover partial directory would show,
  // and they are sorted because directory order is unspecified.
  std::vector<std::string> cache_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(platform_dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DriverFetch, AsksTheEndpointsFromTheExactVersionOnAndCachesTheDriver) {
  struct Case {
    const char* name;
    // Which endpoints list an entry. The manager should stop at the first that does: with only
    // build and milestone set, it asks the first two endpoints and then fetches build.zip.
    bool known, build, milestone;
    std::string driver_says;
    std::vector<std::string> asked;
  } cases[] = {
      {"exact version",
       true,
       true,
       true,
       "ChromeDriver 120.0.6099.224 (a)",
       {"known-good-versions-with-downloads.json", "exact.zip"}},
      {"newest of the build",
       false,
       true,
       true,
       "ChromeDriver 120.0.6099.230 (a)",
       {"known-good-versions-with-downloads.json",
        "latest-patch-versions-per-build-with-downloads.json", "build.zip"}},
      {"newest of the major",
       false,
       false,
       true,
       "ChromeDriver 120.0.6101.7 (a)",
       {"known-good-versions-with-downloads.json",
        "latest-patch-versions-per-build-with-downloads.json",
        "latest-versions-per-milestone-with-downloads.json", "milestone.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the driver cached by the case before would be found and nothing would be asked.
    fs::remove_all(t / "cache");
    serve(json(nullptr), json(nullptr), json(nullptr), {});  // the port, for the addresses
    std::string zip = driver_zip("d.zip", c.driver_says);
    // One archive is served under three names, so the name in the request log tells which entry
    // was chosen.
    serve(c.known ? entry("120.0.6099.224", zip_url("exact.zip")) : json(nullptr),
          c.build ? entry("120.0.6099.230", zip_url("build.zip")) : json(nullptr),
          c.milestone ? entry("120.0.6101.7", zip_url("milestone.zip")) : json(nullptr),
          {{"exact.zip", zip}, {"build.zip", zip}, {"milestone.zip", zip}});
    // The directory is named after the browser's version, not the driver's. In the second case
    // driver 120.0.6099.230 lies under 120.0.6099.224, which lets a later run find it from the
    // browser's version alone.
    std::string want = (platform_dir / "120.0.6099.224/chromedriver-linux64/chromedriver").string();
    {
      DriverManager m = manager();
      EXPECT_EQ(m.settle().chromedriver, want);
      EXPECT_EQ(m.settle().driver_version, parse_chrome_version(c.driver_says));
    }
    std::vector<std::string> asked;
    for (const auto& a : c.asked) asked.push_back("/cft/" + a);
    EXPECT_EQ(paths(), asked);
    // Exactly one entry: no download or half-unpacked directory stays beside it.
    EXPECT_EQ(cache_entries(), std::vector<std::string>{"120.0.6099.224"});
    // The next run finds it in the cache and asks nobody.
    store->clear_requests();
    // A fresh manager has no memory of the first, so its answer has to come from the disk.
    DriverManager again = manager();
    EXPECT_EQ(again.settle().chromedriver, want);
    EXPECT_TRUE(paths().empty());
  }
}

// The build's index address may lack its trailing "/" or carry two; the
// endpoints are asked under it all the same.
TEST_F(DriverFetch, EndpointsAreJoinedToTheIndexAddressWithOneSlash) {
  // Run only to start the storefront, so that the addresses below carry its real port.
  serve(json(nullptr), json(nullptr), json(nullptr), {});
  std::string zip = driver_zip("d.zip", "ChromeDriver 120.0.6099.224 (a)");
  // base() ends in one slash; cutting it gives the form without, and adding "//" to that gives the
  // form with two.
  std::string index = base().substr(0, base().size() - 1);  // ".../cft"
  for (const std::string& address : {index, index + "//"}) {
    SCOPED_TRACE(address);
    fs::remove_all(t / "cache");
    // Listed at the last endpoint alone, so that the addresses of all three are built and can be
    // checked.
    serve(json(nullptr), json(nullptr), entry("120.0.6099.224", zip_url("exact.zip")),
          {{"exact.zip", zip}});
    DriverManager m = manager(address);
    EXPECT_EQ(m.settle().driver_version, parse_chrome_version("ChromeDriver 120.0.6099.224 (a)"));
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/cft/known-good-versions-with-downloads.json",
                                        "/cft/latest-patch-versions-per-build-with-downloads.json",
                                        "/cft/latest-versions-per-milestone-with-downloads.json",
                                        "/cft/exact.zip"}));
  }
}

TEST_F(DriverFetch, RefusedOrFailedFetchesLeaveNothingInTheCache) {
  // The table below already builds addresses and expected messages from the port, so the server
  // must be running by then.
  serve(json(nullptr), json(nullptr), json(nullptr), {});
  struct Case {
    const char* name;
    std::string zip;  // the file served as the zip ("" with a 404)
    // When false the index answers but has no entry, so the failure comes before any zip is asked
    // for.
    bool listed;
    std::vector<std::string> says;
    std::string url = "";  // the address listed; empty: the served zip's
  } cases[] = {
      {"climbing entry",
       driver_zip("climb.zip", "ChromeDriver 120.0.6099.224", "chromedriver-linux64/../../x"),
       true,
       {"would be unpacked outside", "address tried: " + zip_url("d.zip")}},
      {"corrupt zip", "", true, {"is not a zip archive"}},
      {"404", "", true, {"answered HTTP 404", "address tried: " + zip_url("d.zip")}},
      {"not listed", "", false, {"lists no chromedriver for linux64 of version 120.0.6099.224"}},
      {"driver of another major",
       driver_zip("old.zip", "ChromeDriver 119.0.6045.105"),
       true,
       {"answers \"ChromeDriver 119.0.6045.105\" to --version"}},
      {"zip without a driver",
       driver_zip("none.zip", "x", "other/chromedriver"),
       true,
       {"holds no chromedriver-linux64/chromedriver"}},
      {"address without TLS",
       driver_zip("plain.zip", "ChromeDriver 120.0.6099.224"),
       true,
       {"names a chromedriver address that is not https: http://localhost/d.zip"},
       "http://localhost/d.zip"},
  };
  // Starts with the signature of a zip entry but has nothing of the rest, so looking at the first
  // four bytes would not be enough to refuse it.
  t.write("corrupt.zip", "PK\x03\x04 not a zip at all");
  // Filled in by position: the corrupt case has to stay second in the table.
  cases[1].zip = (t / "corrupt.zip").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.listed ? entry("120.0.6099.224", c.url.empty() ? zip_url("d.zip") : c.url)
                   : json(nullptr),
          json(nullptr), json(nullptr), {{"d.zip", c.zip}}, c.zip.empty() ? 404 : 200);
    DriverManager m = manager();
    std::string what = error_of(m);
    // Whatever went wrong, the message names the browser and its version first; the pieces checked
    // next give the particular reason.
    EXPECT_NE(what.find("no chromedriver fits /b/chromium (version 120.0.6099.224)"),
              std::string::npos)
        << what;
    for (const auto& s : c.says) EXPECT_NE(what.find(s), std::string::npos) << what;
    // The driver of another major has to be unpacked before it can be asked for its version, so
    // this also checks that a refused one is removed again. The call to front() is evaluated only
    // on failure, when the list is not empty.
    EXPECT_TRUE(cache_entries().empty()) << cache_entries().front();
  }
}

// An index nested past the bound of every JSON reply is refused before
// the parser sees it.
TEST_F(DriverFetch, AnIndexNestedPastTheJsonBoundIsRefused) {
  serve(json(nullptr), json(nullptr), json(nullptr), {});
  // Brackets are balanced, one level more than allowed, so this is valid JSON and depth is the
  // only ground for refusing it.
  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // Sent as raw text through "body" instead of "json", and only at the endpoint asked first; the
  // refusal there must already end the attempt with this message.
  store->replace_scenario(
      json{{"routes", json::array({{{"host", "localhost"},
                                    {"path", "/cft/known-good-versions-with-downloads.json"},
                                    {"body", deep}}})}},
      HW_SOURCE_DIR "/tests/fake_storefront/scenarios");
  DriverManager m = manager();
  const std::string what = error_of(m);
  EXPECT_NE(what.find("known-good-versions-with-downloads.json nests deeper than " +
                      std::to_string(kMaxJsonDepth) + " levels"),
            std::string::npos)
      << what;
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(DriverFetch, OfflineUsesACachedDriverOfTheSameMajorWithAWarning) {
  // Needed although it is stopped at once: the index address takes its port from the storefront.
  serve(json(nullptr), json(nullptr), json(nullptr), {});
  store->stop();  // nothing answers at the index address any more
  const fs::path older = platform_dir / "120.0.6000.5/chromedriver-linux64/chromedriver";
  // Neither cached version is the browser's own 120.0.6099.224, so the cache does not settle the
  // matter and a fetch is tried first. Once that fails, 120.0.6000.5 is good enough for its major
  // version, and 119.0.6045.105 must not be used.
  t.write("cache/hoardwick/chromedriver/linux64/120.0.6000.5/chromedriver-linux64/chromedriver",
          "#!/bin/sh\necho 'ChromeDriver 120.0.6000.5 (a)'\n");
  t.write("cache/hoardwick/chromedriver/linux64/119.0.6045.105/chromedriver-linux64/chromedriver",
          "#!/bin/sh\necho 'ChromeDriver 119.0.6045.105 (a)'\n");
  // The scripts are run to answer --version, so they need the execute permission.
  for (const auto& dir : {"120.0.6000.5", "119.0.6045.105"}) {
    fs::permissions(platform_dir / dir / "chromedriver-linux64/chromedriver", fs::perms::owner_all);
  }
  DriverManager m = manager();
  EXPECT_EQ(m.settle().chromedriver, older.string());
  // Stops at the opening bracket because the reason inside it depends on how the connection
  // failed.
  EXPECT_NE(out.str().find("Could not fetch a chromedriver for /b/chromium 120.0.6099.224 ("),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("using the cached chromedriver 120.0.6000.5 of the same major version"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace hw
