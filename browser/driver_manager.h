// The driver manager: finds the installed Google Chrome (or Chromium) and
// provides a chromedriver that fits it, without prompts:
//   1. a chromedriver on PATH or beside the browser of the same major
//      version (one of the same build preferred);
//   2. else the one in hoardwick's cache fetched for this browser version:
//      <cache>/chromedriver/<platform>/<browser version>/chromedriver-<platform>/;
//   3. else fetched from the Chrome for Testing endpoints under the index
//      address: the exact version in known-good-versions-with-downloads.json,
//      else the newest of the same build in
//      latest-patch-versions-per-build-with-downloads.json, else the newest
//      of the same major in latest-versions-per-milestone-with-downloads.json.
//      The zip is downloaded into a partial file in the cache, unpacked into
//      a directory of its own, checked with --version and only then renamed
//      into place, so no run ever sees a half-unpacked or refused driver;
//   4. when fetching fails, a cached driver of the same major version, with
//      a warning line.
// Otherwise a ProcessError names the browser and its version, the address
// tried and what to install or download by hand.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "browser/browser_finder.h"
#include "net/http_session.h"

namespace hw {

class Log;

struct BrowserTools {
  std::string browser;  // path of the browser executable
  ChromeVersion browser_version;
  std::string chromedriver;  // path of a chromedriver that fits it
  ChromeVersion driver_version;
};

struct DriverManagerOptions {
  // Base address of the Chrome for Testing endpoints, with or without a
  // trailing "/"; empty: nothing is fetched and the cache is not consulted.
  std::string index_url;
  // The HTTP client's options for the endpoints and the download (its own
  // session, without cookies).
  HttpOptions http;
};

class DriverManager {
 public:
  // `log` (may be null) gets the lines about fetching and the warnings.
  DriverManager(const BrowserSystem& sys, DriverManagerOptions options, Log* log = nullptr);

  // Finds the browser and a driver as described above, once; later calls
  // return the same answer. Throws ProcessError naming what is missing and
  // what to do; Interrupted on Ctrl+C.
  const BrowserTools& settle();

  // After chromedriver refused to open a session: when the browser's
  // version has changed since settle() (it updated itself during the run),
  // settles again for the new version (fetching a driver if need be) and
  // returns true; false when nothing changed, so the refusal stands.
  // Throws as settle() does.
  bool refit();

  // After the driver of settle() answered its version but did not start a
  // session: a driver of the cache is removed from it and settled anew
  // (fetched once more), and true returned. False when the driver is not
  // the cache's or was fetched once more in this run already: the failure
  // stands. Throws as settle() does.
  bool refetch();

  // Captures cannot have a browser in this run (said once, by the caller).
  void give_up(std::string why) { given_up_ = std::move(why); }
  const std::optional<std::string>& given_up() const { return given_up_; }

 private:
  BrowserTools find(const std::string& browser, const ChromeVersion& version);
  std::optional<BrowserTools> installed_driver(const std::string& browser,
                                               const ChromeVersion& version);

  const BrowserSystem& sys_;
  DriverManagerOptions options_;
  Log* log_;
  std::optional<BrowserTools> settled_;
  bool refetched_ = false;
  std::optional<std::string> given_up_;
};

// True when a WebDriver error's text is chromedriver refusing a session
// because the browser's version does not fit it ("session not created: This
// version of ChromeDriver only supports Chrome version 120").
bool is_version_refusal(const std::string& error_text);

// A chromedriver found as in step 1 above on this system (nothing
// fetched), for a browser started without a driver manager; kept for the
// rest of the process.
std::string chromedriver_path();

// The browser that goes with chromedriver_path() (its "binary" option).
std::string browser_path();

}  // namespace hw
