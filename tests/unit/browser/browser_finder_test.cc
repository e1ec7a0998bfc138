/*
 * Checks the search for a browser and its chromedriver, the reading of versions and the choice of
 * cache directory and platform name for Linux, macOS and Windows, all on one machine. Each test
 * fills a FakeBrowserSystem with environment variables, executables, links, registry values or
 * scripted answers and passes it to the functions under test. Several tests alter the fake between
 * two calls and expect the second answer to follow, so a result remembered from an earlier call
 * would fail them.
 */
#include "browser/browser_finder.h"

#include <gtest/gtest.h>

#include "tests/unit/browser/fake_browser_system.h"

namespace hw {
namespace {

// The registry entries below are keyed by root, view, key path and value name, so these hold the
// key path alone.
const std::string kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
const std::string kBeacon = "Software\\Google\\Chrome\\BLBeacon";

TEST(BrowserFinderTest, ParsesVersionsOutOfAnswers) {
  // A version needs four dotted numbers: "12.3" and "12.0" in one text yield nothing, singly or
  // joined. A first number of 99999999999 does not fit 32 bits and must give no version rather
  // than a wrapped one.
  struct Case {
    const char* text;
    std::optional<ChromeVersion> version;
  } cases[] = {
      {"Chromium 120.0.6099.224 built on Debian GNU/Linux 12 (bookworm)",
       ChromeVersion{120, 0, 6099, 224}},
      {"ChromeDriver 156.0.8078.149 (9f3bdf99-refs/branch-heads/8078@{#2633})",
       ChromeVersion{156, 0, 8078, 149}},
      {"Google Chrome 120.0.6099.224 ", ChromeVersion{120, 0, 6099, 224}},
      {"120.0.6099.5", ChromeVersion{120, 0, 6099, 5}},
      {"Chromium 12.3 built on Debian 12.0", std::nullopt},
      {"Chrome 99999999999.0.1.2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chrome_version(c.text), c.version) << c.text;
  EXPECT_EQ((ChromeVersion{120, 0, 6099, 224}).text(), "120.0.6099.224");
  // The build is the first three numbers; the patch number 224 is dropped.
  EXPECT_EQ((ChromeVersion{120, 0, 6099, 224}).build_text(), "120.0.6099");
}

TEST(BrowserFinderTest, LinuxSearchesPathNameByNameThenOpt) {
  FakeBrowserSystem sys(OsKind::kLinux);
  // The empty entry between the two colons means the current directory on POSIX systems, hence the
  // "." among the directories expected below.
  sys.env["PATH"] = "/usr/local/bin::/usr/bin";
  std::vector<std::string> expected;
  // Names form the outer loop: a preferred name in the last directory comes before a lesser name
  // in the first. That makes 5 x 3 = 15 candidates ahead of the one in /opt.
  for (const char* name :
       {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "chrome"}) {
    for (const char* dir : {"/usr/local/bin", ".", "/usr/bin"}) {
      expected.push_back(std::string(dir) + "/" + name);
    }
  }
  expected.push_back("/opt/google/chrome/chrome");
  EXPECT_EQ(browser_candidates(sys), expected);

  EXPECT_EQ(find_browser(sys), std::nullopt);
  sys.executables = {"/opt/google/chrome/chrome", "/usr/bin/chromium"};
  EXPECT_EQ(find_browser(sys), "/usr/bin/chromium");
  sys.executables.insert("/usr/bin/google-chrome-stable");
  EXPECT_EQ(find_browser(sys), "/usr/bin/google-chrome-stable");
  // Without PATH the two browsers in /usr/bin are no longer reached, though they still exist; the
  // fixed /opt path remains.
  sys.env.erase("PATH");
  EXPECT_EQ(find_browser(sys), "/opt/google/chrome/chrome");
}

TEST(BrowserFinderTest, MacLooksInBothApplicationsFolders) {
  FakeBrowserSystem sys(OsKind::kMac);
  sys.home = "/Users/ann";
  const std::string app = "Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
  sys.executables = {"/Users/ann/" + app};
  EXPECT_EQ(find_browser(sys), "/Users/ann/" + app);
  // With a copy in both folders the system-wide one wins over the one in the home directory.
  sys.executables.insert("/" + app);
  EXPECT_EQ(find_browser(sys), "/" + app);
  sys.answers["/" + app] = "Google Chrome 121.0.6167.85 ";
  EXPECT_EQ(browser_version(sys, "/" + app), (ChromeVersion{121, 0, 6167, 85}));
}

TEST(BrowserFinderTest, WindowsAsksTheRegistryThenTheInstallFolders) {
  FakeBrowserSystem sys(OsKind::kWindows);
  sys.env = {{"PATH", "C:\\Tools;;C:\\Windows"},
             {"ProgramFiles", "C:\\Program Files"},
             {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
             {"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}};
  // This path is stored in quotes, as a command line may be; the candidate expected below has them
  // stripped.
  sys.registry[{RegistryRoot::kLocalMachine, RegistryView::k32, kAppPaths, ""}] =
      "\"D:\\Chrome\\chrome.exe\"";
  // The current user's entry is added after the machine's but must come first among the
  // candidates.
  sys.registry[{RegistryRoot::kCurrentUser, RegistryView::k64, kAppPaths, ""}] =
      "E:\\Mine\\chrome.exe";
  auto candidates = browser_candidates(sys);
  std::vector<std::string> tail(candidates.end() - 5, candidates.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "E:\\Mine\\chrome.exe", "D:\\Chrome\\chrome.exe",
                      "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                      "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                      "C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}));
  EXPECT_EQ(candidates.front(), "C:\\Tools\\google-chrome.exe");
  // Ten candidates come from PATH, five names in each of two directories, and the other five are
  // the tail compared above.
  EXPECT_EQ(candidates.size(), 5u * 2 + 5);  // the empty PATH entry is skipped

  // The registry's E: path is not an executable here, so the search passes on to D:, which still
  // precedes the install folders.
  sys.executables = {"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                     "D:\\Chrome\\chrome.exe"};
  EXPECT_EQ(find_browser(sys), "D:\\Chrome\\chrome.exe");
}

TEST(BrowserFinderTest, WindowsReadsTheVersionResourceThenTheBeacon) {
  const std::string chrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  FakeBrowserSystem sys(OsKind::kWindows);
  sys.answers[chrome] = "Google Chrome 1.2.3.4";  // never asked: chrome.exe prints nothing
  EXPECT_EQ(browser_version(sys, chrome), std::nullopt);
  // The machine's beacon is used only while the user has none; the next step adds the user's, and
  // 120.0.6099.130 replaces 119.0.6045.160.
  sys.registry[{RegistryRoot::kLocalMachine, RegistryView::k64, kBeacon, "version"}] =
      "119.0.6045.160";
  EXPECT_EQ(browser_version(sys, chrome), (ChromeVersion{119, 0, 6045, 160}));
  sys.registry[{RegistryRoot::kCurrentUser, RegistryView::k64, kBeacon, "version"}] =
      "120.0.6099.130";
  EXPECT_EQ(browser_version(sys, chrome), (ChromeVersion{120, 0, 6099, 130}));
  sys.versions[chrome] = "120.0.6099.217";
  // Receives the text the version was read from, so that a caller can quote it.
  std::string said;
  EXPECT_EQ(browser_version(sys, chrome, &said), (ChromeVersion{120, 0, 6099, 217}));
  EXPECT_EQ(said, "120.0.6099.217");
  // Covers every call above: none of them ran the browser to learn its version.
  EXPECT_TRUE(sys.asked.empty());
}

TEST(BrowserFinderTest, DriverIsLookedForOnPathThenBesideTheBrowserAndItsTarget) {
  FakeBrowserSystem sys(OsKind::kLinux);
  sys.env["PATH"] = "/usr/bin";
  // The driver sits beside the link's target, not beside the link. The directory of the link is
  // also the PATH entry, so /usr/bin/chromedriver is expected once, not twice.
  sys.links["/usr/bin/google-chrome"] = "/opt/google/chrome/chrome";
  EXPECT_EQ(driver_candidates(sys, "/usr/bin/google-chrome"),
            (std::vector<std::string>{"/usr/bin/chromedriver", "/opt/google/chrome/chromedriver"}));

  FakeBrowserSystem win(OsKind::kWindows);
  EXPECT_EQ(driver_candidates(win, "C:\\Chrome\\chrome.exe"),
            (std::vector<std::string>{"C:\\Chrome\\chromedriver.exe"}));
}

TEST(BrowserFinderTest, CacheDirectoryAndPlatformOfEachSystem) {
  // A relative XDG_CACHE_HOME such as "rel" is ignored in favour of .cache under the home
  // directory. With neither a variable nor a home there is no cache directory, while the platform
  // name is still known.
  struct Case {
    OsKind os;
    CpuKind cpu;
    std::map<std::string, std::string> env;
    std::optional<std::string> home;
    std::optional<std::string> cache;
    const char* platform;
  } cases[] = {
      {OsKind::kLinux,
       CpuKind::kX64,
       {{"XDG_CACHE_HOME", "/tmp/c"}},
       "/home/a",
       "/tmp/c/hoardwick",
       "linux64"},
      {OsKind::kLinux,
       CpuKind::kX64,
       {{"XDG_CACHE_HOME", "rel"}},
       "/home/a",
       "/home/a/.cache/hoardwick",
       "linux64"},
      {OsKind::kLinux, CpuKind::kX64, {}, std::nullopt, std::nullopt, "linux64"},
      {OsKind::kMac,
       CpuKind::kArm64,
       {},
       "/Users/a",
       "/Users/a/Library/Caches/hoardwick",
       "mac-arm64"},
      {OsKind::kMac, CpuKind::kX64, {}, "/Users/a", "/Users/a/Library/Caches/hoardwick", "mac-x64"},
      {OsKind::kWindows,
       CpuKind::kX64,
       {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}},
       std::nullopt,
       "C:\\Users\\a\\AppData\\Local\\hoardwick",
       "win64"},
  };
  for (const auto& c : cases) {
    FakeBrowserSystem sys(c.os);
    sys.cpu_kind = c.cpu;
    sys.env = c.env;
    sys.home = c.home;
    EXPECT_EQ(cache_directory(sys), c.cache) << c.platform;
    EXPECT_EQ(driver_platform(sys), c.platform);
  }
}

}  // namespace
}  // namespace hw
