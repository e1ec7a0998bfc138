#include "browser/driver_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "console/log.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "formats/zip_archive.h"
#include "platform/files.h"

namespace hw {
namespace fs = std::filesystem;
namespace {

std::string what_to_do(const BrowserSystem& sys, int major, const std::string& index_url) {
  std::string install = "install a chromedriver of version " + std::to_string(major);
  if (sys.os() == OsKind::kLinux) install += " (Debian: the package chromium-driver)";
  std::string by_hand =
      index_url.empty() ? "https://googlechromelabs.github.io/chrome-for-testing/" : index_url;
  return install + " on PATH or beside the browser, or download it by hand from " + by_hand +
         " and put it there";
}

// A name no other run picks: the partial download and the unpacking
// directory of each run are its own.
std::string unique_suffix() {
  static std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Removes what a fetch left behind unless it was kept.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A run killed while fetching (SIGKILL, power cut) leaves its partial
// download or unpacking directory behind; no run takes them for a driver,
// and a day later they are removed.
void remove_stale_leftovers(const fs::path& platform_dir) {
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  std::error_code ec;
  for (fs::directory_iterator it(platform_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    if (name.rfind(".download-", 0) != 0 && name.rfind(".unpack-", 0) != 0) continue;
    std::error_code time_ec;
    auto when = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && when < day_ago) fs::remove_all(it->path(), time_ec);
  }
}

// The address of endpoint `name` under the index address `base`: joined
// with exactly one "/", whether or not the build's address ends in one.
std::string endpoint_address(const std::string& base, const std::string& name) {
  size_t end = base.find_last_not_of('/');
  return (end == std::string::npos ? std::string() : base.substr(0, end + 1)) + "/" + name;
}

// The chromedriver download of `platform` in one entry of an index.
std::optional<std::string> driver_url(const nlohmann::json& entry, const std::string& platform) {
  if (!entry.is_object()) return std::nullopt;
  auto downloads = entry.find("downloads");
  if (downloads == entry.end() || !downloads->is_object()) return std::nullopt;
  auto drivers = downloads->find("chromedriver");
  if (drivers == downloads->end() || !drivers->is_array()) return std::nullopt;
  for (const auto& d : *drivers) {
    if (d.is_object() && d.value("platform", "") == platform && d.contains("url") &&
        d["url"].is_string()) {
      return d["url"].get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_version_refusal(const std::string& error_text) {
  return error_text.find("session not created") != std::string::npos &&
         (error_text.find("only supports Chrome version") != std::string::npos ||
          error_text.find("Current browser version") != std::string::npos);
}

DriverManager::DriverManager(const BrowserSystem& sys, DriverManagerOptions options, Log* log)
    : sys_(sys), options_(std::move(options)), log_(log) {
  options_.http.cookie_engine = false;
}

std::optional<BrowserTools> DriverManager::installed_driver(const std::string& browser,
                                                            const ChromeVersion& version) {
  std::optional<BrowserTools> same_major;
  for (const auto& candidate : driver_candidates(sys_, browser)) {
    if (!sys_.is_executable_file(candidate)) continue;
    auto v = parse_chrome_version(sys_.version_answer(candidate));
    if (!v || v->major != version.major) continue;
    BrowserTools tools{browser, version, candidate, *v};
    if (v->build_text() == version.build_text()) return tools;
    if (!same_major) same_major = tools;
  }
  return same_major;
}

namespace {

struct CacheLayout {
  fs::path platform_dir;  // <cache>/chromedriver/<platform>
  std::string platform;
  std::string file;  // chromedriver[.exe]

  // The directory of the driver fetched for `version`.
  fs::path entry_dir(const ChromeVersion& version) const { return platform_dir / version.text(); }
  fs::path driver_in(const fs::path& entry_dir) const {
    return entry_dir / ("chromedriver-" + platform) / file;
  }
};

// The version of `driver` when it is an executable chromedriver of the
// major version `major`.
std::optional<ChromeVersion> usable_driver(const BrowserSystem& sys, const fs::path& driver,
                                           int major) {
  std::string path = path_utf8(driver);
  if (!sys.is_executable_file(path)) return std::nullopt;
  auto v = parse_chrome_version(sys.version_answer(path));
  if (!v || v->major != major) return std::nullopt;
  return v;
}

// What a fetch asks, in order; `tried` holds the address asked last, for
// the error that says what failed.
struct DriverFetch {
  HttpSession& http;
  const std::string& index_url;
  const CacheLayout& layout;
  const ChromeVersion& version;
  std::string& tried;

  nlohmann::json index(const std::string& name) {
    tried = endpoint_address(index_url, name);
    HttpResponse r = http.get(tried);
    if (r.status != 200) {
      throw NetworkError("GET " + tried + " answered HTTP " + std::to_string(r.status));
    }
    // Nesting past the bound of every JSON reply would cost the parser
    // gigabytes.
    if (!json_depth_within(r.body)) {
      throw FormatError(tried + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
      return nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception&) {
      throw FormatError(tried + " is not valid JSON");
    }
  }

  // The download of the exact version, else of the newest of its build,
  // else of the newest of its major version. Throws FormatError when no
  // index lists one, or the one listed is not https.
  std::string download_url() {
    std::optional<std::string> url = exact_version();
    if (!url)
      url = newest_of(index("latest-patch-versions-per-build-with-downloads.json"), "builds",
                      version.build_text());
    if (!url)
      url = newest_of(index("latest-versions-per-milestone-with-downloads.json"), "milestones",
                      std::to_string(version.major));
    if (!url) {
      tried = index_url;
      throw FormatError("the Chrome for Testing index at " + index_url +
                        " lists no chromedriver for " + layout.platform + " of version " +
                        version.text() + ", of its build or of its major version");
    }
    tried = *url;
    // The file is a program this process will run: only over TLS.
    if (url->rfind("https://", 0) != 0) {
      throw FormatError("the index at " + index_url +
                        " names a chromedriver address that is not https: " + *url);
    }
    return *url;
  }

  std::optional<std::string> exact_version() {
    nlohmann::json known = index("known-good-versions-with-downloads.json");
    std::optional<std::string> url;
    if (known.is_object() && known.contains("versions") && known["versions"].is_array()) {
      for (const auto& entry : known["versions"]) {
        if (entry.is_object() && entry.value("version", "") == version.text()) {
          url = driver_url(entry, layout.platform);
        }
      }
    }
    return url;
  }

  // The download in `index[table][key]`.
  std::optional<std::string> newest_of(const nlohmann::json& index, const char* table,
                                       const std::string& key) const {
    if (index.is_object() && index.contains(table) && index[table].is_object() &&
        index[table].contains(key)) {
      return driver_url(index[table][key], layout.platform);
    }
    return std::nullopt;
  }

  // Streams `url` into `partial`, refused beyond the unzip limit.
  void download(const std::string& url, const fs::path& partial) {
    std::ofstream out(partial, std::ios::binary);
    if (!out) throw FileError("cannot create " + path_utf8(partial));
    uint64_t received = 0;
    const uint64_t limit = UnzipLimits{}.max_total_bytes;
    HttpResponse r = http.get_streamed(
        url, {}, "", [](const HttpResponse& head) { return head.status == 200; },
        [&](const char* data, size_t n) {
          received += n;
          if (received > limit) {
            throw FormatError(url + " refused: the download exceeds " + std::to_string(limit) +
                              " bytes");
          }
          out.write(data, static_cast<std::streamsize>(n));
        });
    if (r.status != 200) {
      throw NetworkError("GET " + url + " answered HTTP " + std::to_string(r.status));
    }
    out.close();
    if (!out) throw FileError("cannot write " + path_utf8(partial));
  }
};

// Unpacks the zip `partial` into `staging` and checks that it holds a
// chromedriver of the wanted major version. Throws FormatError otherwise.
void unpack_and_check(const BrowserSystem& sys, const fs::path& partial, const fs::path& staging,
                      const CacheLayout& layout, const ChromeVersion& version,
                      const std::string& url) {
  fs::create_directory(staging);
  unzip_into(partial, staging);
  fs::path driver = layout.driver_in(staging);
  if (!fs::is_regular_file(driver)) {
    throw FormatError(url + " holds no chromedriver-" + layout.platform + "/" + layout.file);
  }
  fs::permissions(driver, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  std::string said = sys.version_answer(path_utf8(driver));
  auto v = parse_chrome_version(said);
  if (!v || v->major != version.major) {
    throw FormatError("the chromedriver from " + url + " answers \"" + said +
                      "\" to --version, not a version " + std::to_string(version.major));
  }
}

// The cached drivers of `version`'s major version, newest first.
std::vector<fs::path> cached_same_major(const CacheLayout& layout, const ChromeVersion& version) {
  std::vector<std::pair<ChromeVersion, fs::path>> cached;
  std::error_code ec;
  for (fs::directory_iterator it(layout.platform_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto v = parse_chrome_version(path_utf8(it->path().filename()));
    if (v && v->major == version.major && path_utf8(it->path().filename()) == v->text()) {
      cached.emplace_back(*v, it->path());
    }
  }
  std::sort(cached.begin(), cached.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<fs::path> dirs;
  for (auto& [dir_version, dir] : cached) dirs.push_back(std::move(dir));
  return dirs;
}

// Where the cache keeps drivers of this system. Throws ProcessError when
// nothing may be fetched (no index address, no cache directory).
CacheLayout cache_layout(const BrowserSystem& sys, const std::string& index_url,
                         const std::string& browser, const ChromeVersion& version) {
  auto cache = cache_directory(sys);
  if (index_url.empty() || !cache) {
    throw ProcessError("no chromedriver of version " + std::to_string(version.major) +
                       " found on PATH or beside " + browser + " (version " + version.text() +
                       "); " + what_to_do(sys, version.major, index_url));
  }
  return {utf8_path(*cache) / "chromedriver" / driver_platform(sys), driver_platform(sys),
          driver_file_name(sys)};
}

// Fetches the driver that the index names, unpacks and checks it, and moves
// it into its place in the cache. Throws Error for each way this fails.
BrowserTools fetch_driver(const BrowserSystem& sys, Log* log, DriverFetch& fetch,
                          const std::string& browser) {
  const CacheLayout& layout = fetch.layout;
  const ChromeVersion& version = fetch.version;
  const std::string url = fetch.download_url();
  // The download: a partial file, then a directory of its own.
  make_directories(layout.platform_dir);
  remove_stale_leftovers(layout.platform_dir);
  std::string suffix = unique_suffix();
  RemoveOnExit partial{layout.platform_dir / (".download-" + suffix + ".zip")};
  RemoveOnExit staging{layout.platform_dir / (".unpack-" + suffix)};
  if (log)
    log->info("Fetching chromedriver for " + browser + " " + version.text() + " from " + url);
  fetch.download(url, partial.path);
  unpack_and_check(sys, partial.path, staging.path, layout, version, url);
  // Into place; a run that got there first wins, and its driver is used.
  const fs::path entry_dir = layout.entry_dir(version);
  if (rename_no_replace(staging.path, entry_dir)) {
    staging.path.clear();
    sync_directory(layout.platform_dir);
  }
  if (auto placed = usable_driver(sys, layout.driver_in(entry_dir), version.major)) {
    if (log) log->info("chromedriver " + placed->text() + " is in " + path_utf8(entry_dir));
    return {browser, version, path_utf8(layout.driver_in(entry_dir)), *placed};
  }
  throw FileError(path_utf8(entry_dir) + " holds no usable chromedriver");
}

// The newest usable cached driver of `version`'s major version, with a
// warning line that says why (`why`) it stands in.
std::optional<BrowserTools> cached_fallback(const BrowserSystem& sys, Log* log,
                                            const CacheLayout& layout, const std::string& browser,
                                            const ChromeVersion& version, const std::string& why) {
  for (const fs::path& dir : cached_same_major(layout, version)) {
    if (auto v = usable_driver(sys, layout.driver_in(dir), version.major)) {
      if (log) {
        log->warning("Could not fetch a chromedriver for " + browser + " " + version.text() + " (" +
                     why + "); using the cached chromedriver " + v->text() +
                     " of the same major version");
      }
      return BrowserTools{browser, version, path_utf8(layout.driver_in(dir)), *v};
    }
  }
  return std::nullopt;
}

}  // namespace

BrowserTools DriverManager::find(const std::string& browser, const ChromeVersion& version) {
  // 1. On PATH or beside the browser.
  if (auto installed = installed_driver(browser, version)) return *installed;
  // 2. Fetched earlier for exactly this browser version.
  const CacheLayout layout = cache_layout(sys_, options_.index_url, browser, version);
  const fs::path entry_dir = layout.entry_dir(version);
  if (auto v = usable_driver(sys_, layout.driver_in(entry_dir), version.major)) {
    return {browser, version, path_utf8(layout.driver_in(entry_dir)), *v};
  }
  // 3. Fetched now.
  std::string tried = options_.index_url;
  try {
    HttpSession http(options_.http);
    DriverFetch fetch{http, options_.index_url, layout, version, tried};
    return fetch_driver(sys_, log_, fetch, browser);
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    // 4. Offline, or the index has no answer: a cached driver of the same
    // major version still fits.
    if (auto cached = cached_fallback(sys_, log_, layout, browser, version, e.what()))
      return *cached;
    throw ProcessError("no chromedriver fits " + browser + " (version " + version.text() +
                       "): none on PATH or beside it, none in the cache " +
                       path_utf8(layout.platform_dir) + ", and fetching one failed: " + e.what() +
                       " (address tried: " + tried + "); " +
                       what_to_do(sys_, version.major, options_.index_url));
  }
}

const BrowserTools& DriverManager::settle() {
  if (settled_) return *settled_;
  auto browser = find_browser(sys_);
  if (!browser) {
    throw ProcessError(
        "no Google Chrome or Chromium found on PATH (google-chrome, google-chrome-stable, "
        "chromium, chromium-browser, chrome) or where Google Chrome installs itself; install "
        "Google Chrome" +
        std::string(sys_.os() == OsKind::kLinux ? " or the Debian package chromium" : ""));
  }
  std::string said;
  auto version = browser_version(sys_, *browser, &said);
  if (!version) {
    throw ProcessError("the browser " + *browser + " tells no version (it answered \"" + said +
                       "\" to --version); install Google Chrome or Chromium anew");
  }
  settled_ = find(*browser, *version);
  return *settled_;
}

bool DriverManager::refit() {
  if (!settled_) {
    settle();
    return true;
  }
  auto now = browser_version(sys_, settled_->browser);
  if (!now || *now == settled_->browser_version) return false;
  if (log_) {
    log_->info("The browser changed from version " + settled_->browser_version.text() + " to " +
               now->text() + "; looking for a chromedriver that fits it");
  }
  settled_.reset();
  settle();
  return true;
}

bool DriverManager::refetch() {
  if (!settled_ || refetched_ || options_.index_url.empty()) return false;
  auto cache = cache_directory(sys_);
  if (!cache) return false;
  const fs::path platform_dir = utf8_path(*cache) / "chromedriver" / driver_platform(sys_);
  // <platform_dir>/<version>/chromedriver-<platform>/<file>
  const fs::path entry = utf8_path(settled_->chromedriver).parent_path().parent_path();
  if (entry.parent_path() != platform_dir) return false;
  refetched_ = true;
  if (log_) {
    log_->warning("The chromedriver " + settled_->chromedriver +
                  " did not start a session; fetching it once more");
  }
  std::error_code ec;
  fs::remove_all(entry, ec);
  if (ec) return false;
  settled_.reset();
  settle();
  return true;
}

namespace {

const BrowserTools& default_tools() {
  // The installed programs do not change during a run; asking them for
  // their versions costs the better part of a second.
  static DriverManager manager(this_system(), {});
  return manager.settle();
}

}  // namespace

std::string chromedriver_path() { return default_tools().chromedriver; }

std::string browser_path() { return default_tools().browser; }

}  // namespace hw
