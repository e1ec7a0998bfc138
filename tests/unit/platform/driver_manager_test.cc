/*
 * Checks how a browser and its matching chromedriver are found and how their versions are read.
 * Small shell scripts stand in for both programs: a test places them in folders of a ToolsDir,
 * passes those folders to find_browser_tools as a search path, and compares the paths and major
 * version returned, or the text of the ProcessError.
 */
#include "platform/driver_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

TEST(DriverManagerTest, ReadsTheMajorVersionOfEitherProgram) {
  // The result is the first part of the four-part number, so the 12 of "Linux 12" is passed over.
  // "12.3" and "12.0" have two parts and give no version.
  struct Case {
    const char* text;
    std::optional<int> major;
  } cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)", 156},
      {"ChromeDriver 156.0.8078.149 (9f3bdf990179fe1c34dbeb23fef51d8b854c6410-refs/"
       "branch-heads/8078@{#2633})",
       156},
      {"Google Chrome 120.0.6099.224 ", 120},
      {"Chromium 12.3 built on Debian 12.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(major_version_of(c.text), c.major) << c.text;
}

// Directories of stand-in programs that answer --version as told.
class ToolsDir {
 public:
  ToolsDir() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/hwdm.XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~ToolsDir() { fs::remove_all(root_); }
  // Creates the folder when it is not there yet, so it serves both to add programs to one folder
  // and to make an empty one.
  std::string dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }
  std::string program(const std::string& dir_name, const std::string& name,
                      const std::string& says) {
    std::string path = dir(dir_name) + "/" + name;
    // The stream is a temporary that closes at the end of this statement, before the script can be
    // run. `says` stands inside single quotes in the script and so must contain none.
    std::ofstream(path) << "#!/bin/sh\necho 'noise on stderr' >&2\necho '" << says << "'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

 private:
  fs::path root_;
};

TEST(DriverManagerTest, FindsADriverOfTheBrowsersMajorVersion) {
  ToolsDir t;
  std::string browser = t.program("bin", "chromium", "Chromium 120.0.6099.224 built on Debian");
  std::string driver = t.program("bin", "chromedriver", "ChromeDriver 120.0.6099.224 (abc)");
  // The folder without programs comes first, so the search has to go on to the second.
  BrowserTools tools = find_browser_tools(t.dir("empty") + ":" + t.dir("bin"));
  EXPECT_EQ(tools.browser, browser);
  EXPECT_EQ(tools.chromedriver, driver);
  EXPECT_EQ(tools.major_version, 120);
}

TEST(DriverManagerTest, FindsTheDriverBesideTheProgramTheBrowserLinksTo) {
  ToolsDir t;
  std::string real = t.program("lib", "chromium", "Chromium 120.0.6099.224");
  std::string driver = t.program("lib", "chromedriver", "ChromeDriver 120.0.6099.224");
  // Only bin is searched and it holds just this link; the driver can be found only by following it
  // to lib.
  fs::create_symlink(real, t.dir("bin") + "/chromium");
  EXPECT_EQ(find_browser_tools(t.dir("bin")).chromedriver, driver);
}

TEST(DriverManagerTest, MissingOrMismatchedToolsNameTheDebianPackages) {
  struct Case {
    const char* name;
    const char* browser_says;  // nullptr: no browser
    const char* driver_says;   // nullptr: no driver
    const char* also_says;
  } cases[] = {
      {"no browser", nullptr, "ChromeDriver 120.0.6099.224", "no Chromium"},
      {"no driver", "Chromium 120.0.6099.224", nullptr, "no chromedriver"},
      {"older driver", "Chromium 121.0.6167.85", "ChromeDriver 120.0.6099.224",
       "is version 120 but"},
      {"browser without version", "Chromium", "ChromeDriver 120.0.6099.224", "reported no version"},
  };
  // A fresh ToolsDir for each case keeps one case's programs out of the next one's search.
  for (const auto& c : cases) {
    ToolsDir t;
    if (c.browser_says) t.program("bin", "chromium", c.browser_says);
    if (c.driver_says) t.program("bin", "chromedriver", c.driver_says);
    try {
      find_browser_tools(t.dir("bin"));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ProcessError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("chromium and chromium-driver"), std::string::npos) << c.name << what;
      EXPECT_NE(what.find(c.also_says), std::string::npos) << c.name << ": " << what;
    }
  }
}

}  // namespace
}  // namespace hw
