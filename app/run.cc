#include "app/run.h"

#include <filesystem>

#include "app/capture.h"
#include "app/fingerprints.h"
#include "app/item_loop.h"
#include "app/library_record.h"
#include "app/listing.h"
#include "app/storefront.h"
#include "platform/cookie_file.h"
#include "platform/errors.h"

namespace hw {
namespace {

// Fills the session's jar from the cookie file; every cookie becomes a
// secret of the log.
void load_cookies(HttpSession& session, const std::string& path, Log& log) {
  for (const Cookie& c : read_cookie_file(path)) {
    log.secrets().withhold_cookie(c.name, c.value);
    session.add_cookie(netscape_line(c));
  }
}

void create_download_directory(const std::string& dir) {
  if (dir.empty())
    throw FileError("cannot create the download directory: download_directory is empty");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    throw FileError("cannot create the download directory '" + dir +
                    "': " + (ec ? ec.message() : "a file of that name exists"));
  }
}

int64_t seconds_now(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

HttpOptions run_http_options() {
  HttpOptions options;
  options.ca_bundle = storefront::kCaBundle;
  return options;
}

void run_main(const Settings& config, Log& log, Clock& clock) {
  log.info("Download directory is '" + config.get("download_directory") + "'");
  clock.sleep(std::chrono::seconds(3));
  HttpOptions options = run_http_options();
  options.secrets = &log.secrets();
  HttpSession session(options);
  load_cookies(session, config.get("cookie_file"), log);
  create_download_directory(config.get("download_directory"));
  std::optional<std::vector<Item>> gamelist = list_purchases(session, log);
  if (!gamelist) return;
  RunRecord record(log, clock);
  const std::string dir = config.get("download_directory");
  // Files from before are fingerprinted only at a normal end: a run that
  // failed or was stopped ends at once.
  auto write_page = [&](uint64_t hash_budget) {
    return write_library(dir, *gamelist, record, log, seconds_now(clock), hash_budget);
  };
  try {
    item_loop(
        *gamelist, session, config, log, clock,
        [&](const CaptureRequest& request) { capture_stage(request, config, log, clock); },
        &record);
  } catch (...) {
    // The page then shows what this run did up to here; the failure that
    // ended the run is the one to report, not a second one of the page.
    record.end_early(std::current_exception());
    try {
      write_page(0);
    } catch (...) {
    }
    throw;
  }
  try {
    log.info("Library page written to " + write_page(kHashBudgetPerRun).string());
  } catch (const Error& e) {
    // The backup itself is complete; the page is an extra.
    log.error("Could not write the library page: " + describe(e));
  }
}

}  // namespace hw
