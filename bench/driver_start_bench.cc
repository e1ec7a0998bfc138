// The driver manager's start-up cost: settling the browser and driver with
// the installed chromedriver on PATH (as before the cache existed) and with
// a driver from hoardwick's cache (PATH holding only a Chromium launcher).
// Prints the median of several settles of each; nothing is fetched.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/browser_finder.h"
#include "browser/driver_manager.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(const std::string& path_value, const std::string& index) {
  setenv("PATH", path_value.c_str(), 1);
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) {
    auto start = Clock::now();
    hw::DriverManager m(hw::this_system(), {index, {}});
    m.settle();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/hw-driver-bench-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin/chromium")
      << "#!/bin/sh\nPATH=/usr/bin:/bin exec /usr/bin/chromium \"$@\"\n";
  fs::permissions(root / "bin/chromium", fs::perms::owner_all);
  std::string version =
      hw::browser_version(hw::this_system(), (root / "bin/chromium").string())->text();
  fs::path cached =
      root / "cache/hoardwick/chromedriver/linux64" / version / "chromedriver-linux64";
  fs::create_directories(cached);
  fs::copy_file("/usr/bin/chromedriver", cached / "chromedriver");
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

  double installed = median_ms("/usr/bin", "");
  // An index address nobody answers: a request would show as a failure.
  double from_cache = median_ms((root / "bin").string(), "https://127.0.0.1:9/");
  std::printf("settle, installed driver on PATH: %.1f ms (median of 7)\n", installed);
  std::printf("settle, driver from the cache:    %.1f ms (median of 7)\n", from_cache);
  fs::remove_all(root);
  return 0;
}
