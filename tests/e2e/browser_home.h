// A temporary HOME for a browser under test, removed when the object goes:
// its NSS database trusts the test certificate authority, so Chromium
// accepts the test servers' certificates without any browser argument. Give
// it to chromedriver (or to hoardwick, whose chromedriver inherits it) as
// HOME.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hw {

class BrowserHome {
 public:
  // Makes the directory and the database trusting the test CA
  // (e2e::make_chrome_home). Throws std::runtime_error when certutil fails.
  BrowserHome();
  // Removes the directory.
  ~BrowserHome();
  BrowserHome(const BrowserHome&) = delete;
  BrowserHome& operator=(const BrowserHome&) = delete;

  const std::string& path() const { return path_; }
  // {{"HOME", path()}}, for SpawnOptions::env and ChromeDriverService.
  std::vector<std::pair<std::string, std::string>> env() const { return {{"HOME", path_}}; }

 private:
  std::string path_;
};

}  // namespace hw
