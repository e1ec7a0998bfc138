#include "app/run.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "app/capture.h"
#include "app/fingerprints.h"
#include "app/item_loop.h"
#include "app/library_page.h"
#include "app/library_record.h"
#include "app/listing.h"
#include "app/sign_in_hint.h"
#include "browser/driver_manager.h"
#include "config/storefront.h"
#include "core/errors.h"
#include "formats/cookie_file.h"
#include "platform/files.h"
#include "platform/run_lock.h"

namespace hw {
namespace {

// Fills the session's jar from the cookie file; every cookie becomes a
// secret of the log. Returns the cookies read, for the sign-in hint.
std::vector<Cookie> load_cookies(HttpSession& session, const std::string& path, Log& log) {
  std::vector<Cookie> cookies = read_cookie_file(path);
  for (const Cookie& c : cookies) {
    log.secrets().withhold_cookie(c.name, c.value);
    session.add_cookie(netscape_line(c));
  }
  return cookies;
}

void create_download_directory(const std::string& dir) {
  if (dir.empty())
    throw FileError("cannot create the download directory: download_directory is empty");
  std::error_code ec;
  const std::filesystem::path path = utf8_path(dir);
  std::filesystem::create_directories(path, ec);
  if (ec || !std::filesystem::is_directory(path)) {
    throw FileError("cannot create the download directory '" + dir +
                    "': " + (ec ? ec.message() : "a file of that name exists"));
  }
}

bool interrupted(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Where the run stood when it ended early: item k of n, or before any.
std::string where(const RunRecord& record) {
  if (record.current_number() == 0) return "before any item";
  return "at item " + std::to_string(record.current_number()) + " of " +
         std::to_string(record.current_count());
}

// How a run that ended early ended, for the library page's top.
std::string ended_early(const RunRecord& record, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted&) {
    return "interrupted " + where(record);
  } catch (const ExitRequest& e) {
    return "ended " + where(record) + " (exit status " + std::to_string(e.status()) + ")";
  } catch (const std::exception& e) {
    return "ended " + where(record) + " by an error: " + describe(e);
  } catch (...) {
    return "ended " + where(record);
  }
}

// After Ctrl+C, the person at the terminal learns how to go on.
void tell_where_the_next_run_goes_on(const RunRecord& record, Log& log) {
  if (record.current_number() == 0) {
    log.error_stream_line("Interrupted before any item; the next run starts where this one did");
  } else {
    log.error_stream_line("Interrupted; the next run will continue at item " +
                          std::to_string(record.current_number()) + " of " +
                          std::to_string(record.current_count()));
  }
}

int64_t seconds_now(Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

DriverManagerOptions driver_manager_options(Log& log, TransferCounter& received) {
  DriverManagerOptions options;
  options.index_url = storefront::kDriverIndex;
  options.http = run_http_options();
  options.http.secrets = &log.secrets();
  options.http.counter = &received;
  return options;
}

void settle_browser_tools(DriverManager& drivers) {
  try {
    drivers.settle();
  } catch (const ProcessError& e) {
    throw ProcessError(std::string(e.what()) +
                       ". Captures need the browser and its driver; with create_png and "
                       "create_pdf both OFF the files are backed up without captures");
  }
}

}  // namespace

HttpOptions run_http_options() {
  HttpOptions options;
  options.ca_bundle = storefront::kCaBundle;
  options.stall_seconds = storefront::kStallSeconds;
  options.stall_bytes_per_second = storefront::kStallBytesPerSecond;
  options.total_seconds = storefront::kRequestSeconds;
  options.max_body_bytes = storefront::kMaxReplyBytes;
  return options;
}

void run_main(const Settings& config, Log& log, Clock& clock, TransferCounter& received) {
  RunRecord record(log, clock, &received);
  log.info("Download directory is '" + config.get("download_directory") + "'");
  const std::string dir = config.get("download_directory");
  std::optional<std::vector<Item>> gamelist;
  std::optional<RunLock> lock;
  // Files from before are fingerprinted only at a normal end: a run that
  // failed or was stopped ends at once.
  auto write_page = [&](uint64_t hash_budget) {
    if (gamelist)
      return write_library(dir, *gamelist, record, log, seconds_now(clock), hash_budget);
    write_run_mark(dir, record, log, seconds_now(clock));
    return std::filesystem::path();
  };
  try {
    clock.sleep(std::chrono::seconds(3));
    HttpOptions options = run_http_options();
    options.secrets = &log.secrets();
    options.counter = &received;
    HttpSession session(options);
    const std::string cookie_file = config.get("cookie_file");
    const std::vector<Cookie> cookies = load_cookies(session, cookie_file, log);
    create_download_directory(dir);
    // Held to the end of the run: a second run in this directory stops here,
    // before it reads the marker or opens a partial file.
    lock.emplace(utf8_path(dir));
    try {
      gamelist = list_purchases(session, log, [&] {
        return sign_in_hint(cookies, cookie_file, storefront::kHost, seconds_now(clock));
      });
    } catch (const ExitRequest&) {
      record.set_outcome("could not sign in: Not properly authenticated, please provide cookies.");
      throw;
    }
    if (!gamelist) {
      record.set_outcome("the purchases list could not be read; no item was worked on");
    } else {
      // Captures need the browser and its driver: a run that cannot have them
      // ends here, before any file is downloaded, not after the first item.
      std::optional<DriverManager> drivers;
      if (config.on("create_png") || config.on("create_pdf")) {
        drivers.emplace(this_system(), driver_manager_options(log, received), &log);
        settle_browser_tools(*drivers);
      }
      DriverManager* capture_drivers = drivers ? &*drivers : nullptr;
      item_loop(
          *gamelist, session, config, log, clock,
          [&](const CaptureRequest& request) {
            capture_stage(request, config, log, clock, capture_drivers);
          },
          &record);
    }
  } catch (...) {
    // The page then shows what this run did up to here; the failure that
    // ended the run is the one to report, not a second one of the page.
    std::exception_ptr failure = std::current_exception();
    if (gamelist) record.end_early(failure);
    if (record.outcome() == "completed") record.set_outcome(ended_early(record, failure));
    if (interrupted(failure)) tell_where_the_next_run_goes_on(record, log);
    // Only the run that holds the directory writes its page: a run turned
    // away by the lock leaves every file of the other run as it is.
    if (!lock && std::filesystem::is_directory(utf8_path(dir))) {
      try {
        lock.emplace(utf8_path(dir));
      } catch (...) {
      }
    }
    if (lock) try {
      write_page(0);
    } catch (...) {
    }
    throw;
  }
  try {
    if (gamelist) {
      log.info("Library page written to " + path_utf8(write_page(kHashBudgetPerRun)));
    } else {
      write_page(0);
    }
  } catch (const Error& e) {
    // The backup itself is complete; the page is an extra.
    log.error("Could not write the library page: " + describe(e));
  }
  log.info(summary_text(record.summary(clock.now())));
}

}  // namespace hw
