// A temporary HOME for a browser under test: its NSS database trusts the
// test certificate authority, so Chromium accepts the test servers'
// certificates without any browser argument. Give it to chromedriver (or to
// hoardwick, whose chromedriver inherits it) as HOME.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hw {

class BrowserHome {
 public:
  // Makes the directory and the database (certutil) trusting `ca_file`.
  // Throws ProcessError when certutil fails.
  explicit BrowserHome(const std::string& ca_file = std::string(HW_TEST_CA_DIR) + "/ca.crt");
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
