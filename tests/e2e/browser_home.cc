/*
 * Ties a uniquely named directory under /tmp to one object's lifetime.
 */
#include "tests/e2e/browser_home.h"

#include <stdlib.h>

#include <filesystem>

#include "tests/e2e/harness.h"

namespace hw {

BrowserHome::BrowserHome() {
  char pattern[] = "/tmp/hwhome.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a browser HOME");
  path_ = pattern;
  // The destructor does not run for a constructor that throws, so the directory is removed here.
  try {
    e2e::make_chrome_home(path_);
  } catch (...) {
    std::filesystem::remove_all(path_);
    throw;
  }
}

BrowserHome::~BrowserHome() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace hw
