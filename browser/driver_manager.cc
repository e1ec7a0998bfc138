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

  fs::path driver_in(const fs::path& entry_dir) const {
    return entry_dir / ("chromedriver-" + platform) / file;
  }
};

}  // namespace

BrowserTools DriverManager::find(const std::string& browser, const ChromeVersion& version) {
  if (auto installed = installed_driver(browser, version)) return *installed;

  auto cache = cache_directory(sys_);
  if (options_.index_url.empty() || !cache) {
    throw ProcessError("no chromedriver of version " + std::to_string(version.major) +
                       " found on PATH or beside " + browser + " (version " + version.text() +
                       "); " + what_to_do(sys_, version.major, options_.index_url));
  }
  CacheLayout layout{utf8_path(*cache) / "chromedriver" / driver_platform(sys_),
                     driver_platform(sys_), driver_file_name(sys_)};
  auto usable = [&](const fs::path& driver) -> std::optional<ChromeVersion> {
    std::string path = path_utf8(driver);
    if (!sys_.is_executable_file(path)) return std::nullopt;
    auto v = parse_chrome_version(sys_.version_answer(path));
    if (!v || v->major != version.major) return std::nullopt;
    return v;
  };

  // The driver fetched earlier for exactly this browser version.
  fs::path entry_dir = layout.platform_dir / version.text();
  if (auto v = usable(layout.driver_in(entry_dir))) {
    return {browser, version, path_utf8(layout.driver_in(entry_dir)), *v};
  }

  std::string tried = options_.index_url;
  try {
    // Which driver: the three endpoints, from the most exact answer on.
    HttpSession http(options_.http);
    auto fetch_json = [&](const std::string& name) {
      tried = options_.index_url + name;
      HttpResponse r = http.get(tried);
      if (r.status != 200) {
        throw NetworkError("GET " + tried + " answered HTTP " + std::to_string(r.status));
      }
      try {
        return nlohmann::json::parse(r.body);
      } catch (const nlohmann::json::exception&) {
        throw FormatError(tried + " is not valid JSON");
      }
    };
    std::optional<std::string> url;
    nlohmann::json known = fetch_json("known-good-versions-with-downloads.json");
    if (known.is_object() && known.contains("versions") && known["versions"].is_array()) {
      for (const auto& entry : known["versions"]) {
        if (entry.is_object() && entry.value("version", "") == version.text()) {
          url = driver_url(entry, layout.platform);
        }
      }
    }
    if (!url) {
      nlohmann::json builds = fetch_json("latest-patch-versions-per-build-with-downloads.json");
      if (builds.is_object() && builds.contains("builds") && builds["builds"].is_object() &&
          builds["builds"].contains(version.build_text())) {
        url = driver_url(builds["builds"][version.build_text()], layout.platform);
      }
    }
    if (!url) {
      nlohmann::json milestones = fetch_json("latest-versions-per-milestone-with-downloads.json");
      std::string major = std::to_string(version.major);
      if (milestones.is_object() && milestones.contains("milestones") &&
          milestones["milestones"].is_object() && milestones["milestones"].contains(major)) {
        url = driver_url(milestones["milestones"][major], layout.platform);
      }
    }
    if (!url) {
      tried = options_.index_url;
      throw FormatError("the Chrome for Testing index at " + options_.index_url +
                        " lists no chromedriver for " + layout.platform + " of version " +
                        version.text() + ", of its build or of its major version");
    }

    // The download: a partial file, then a directory of its own.
    tried = *url;
    // The file is a program this process will run: only over TLS.
    if (url->rfind("https://", 0) != 0) {
      throw FormatError("the index at " + options_.index_url +
                        " names a chromedriver address that is not https: " + *url);
    }
    make_directories(layout.platform_dir);
    remove_stale_leftovers(layout.platform_dir);
    std::string suffix = unique_suffix();
    RemoveOnExit partial{layout.platform_dir / (".download-" + suffix + ".zip")};
    RemoveOnExit staging{layout.platform_dir / (".unpack-" + suffix)};
    if (log_)
      log_->info("Fetching chromedriver for " + browser + " " + version.text() + " from " + *url);
    {
      std::ofstream out(partial.path, std::ios::binary);
      if (!out) throw FileError("cannot create " + path_utf8(partial.path));
      uint64_t received = 0;
      const uint64_t limit = UnzipLimits{}.max_total_bytes;
      HttpResponse r = http.get_streamed(
          *url, {}, "", [](const HttpResponse& head) { return head.status == 200; },
          [&](const char* data, size_t n) {
            received += n;
            if (received > limit) {
              throw FormatError(*url + " refused: the download exceeds " + std::to_string(limit) +
                                " bytes");
            }
            out.write(data, static_cast<std::streamsize>(n));
          });
      if (r.status != 200) {
        throw NetworkError("GET " + *url + " answered HTTP " + std::to_string(r.status));
      }
      out.close();
      if (!out) throw FileError("cannot write " + path_utf8(partial.path));
    }
    fs::create_directory(staging.path);
    unzip_into(partial.path, staging.path);
    fs::path driver = layout.driver_in(staging.path);
    if (!fs::is_regular_file(driver)) {
      throw FormatError(*url + " holds no chromedriver-" + layout.platform + "/" + layout.file);
    }
    fs::permissions(driver, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    std::string said = sys_.version_answer(path_utf8(driver));
    auto v = parse_chrome_version(said);
    if (!v || v->major != version.major) {
      throw FormatError("the chromedriver from " + *url + " answers \"" + said +
                        "\" to --version, not a version " + std::to_string(version.major));
    }
    // Into place; a run that got there first wins, and its driver is used.
    if (rename_no_replace(staging.path, entry_dir)) {
      staging.path.clear();
      sync_directory(layout.platform_dir);
    }
    if (auto placed = usable(layout.driver_in(entry_dir))) {
      if (log_) log_->info("chromedriver " + placed->text() + " is in " + path_utf8(entry_dir));
      return {browser, version, path_utf8(layout.driver_in(entry_dir)), *placed};
    }
    throw FileError(path_utf8(entry_dir) + " holds no usable chromedriver");
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    // Offline, or the index has no answer: a cached driver of the same
    // major version still fits.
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
    for (const auto& [dir_version, dir] : cached) {
      if (auto v = usable(layout.driver_in(dir))) {
        if (log_) {
          log_->warning("Could not fetch a chromedriver for " + browser + " " + version.text() +
                        " (" + e.what() + "); using the cached chromedriver " + v->text() +
                        " of the same major version");
        }
        return {browser, version, path_utf8(layout.driver_in(dir)), *v};
      }
    }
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

namespace {

DriverManager* g_manager = nullptr;

const BrowserTools& default_tools() {
  // The installed programs do not change during a run; asking them for
  // their versions costs the better part of a second.
  static DriverManager manager(this_system(), {});
  return manager.settle();
}

}  // namespace

void use_driver_manager(DriverManager* manager) { g_manager = manager; }

DriverManager* current_driver_manager() { return g_manager; }

std::string chromedriver_path() {
  return g_manager ? g_manager->settle().chromedriver : default_tools().chromedriver;
}

std::string browser_path() {
  return g_manager ? g_manager->settle().browser : default_tools().browser;
}

}  // namespace hw
