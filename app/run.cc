#include "app/run.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/capture.h"
#include "app/filters.h"
#include "app/fingerprints.h"
#include "app/item_loop.h"
#include "app/library_page.h"
#include "app/library_record.h"
#include "app/list_mode.h"
#include "app/listing.h"
#include "app/previews.h"
#include "app/sign_in_hint.h"
#include "browser/driver_manager.h"
#include "config/storefront.h"
#include "core/errors.h"
#include "formats/cookie_file.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/run_lock.h"

namespace hw {
namespace {

// Fills the session's jar from the cookie file; every cookie becomes a
// secret of the log. Returns the cookies read, for the sign-in hint.
std::vector<Cookie> load_cookies(HttpSession& session, const std::string& path, Log& log) {
  if (entry_at(utf8_path(path)).type == EntryType::kNone) {
    throw FileError(missing_cookie_file_message(path, settings_file_path()));
  }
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
  make_directories(utf8_path(dir));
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

// Where the run stood when it ended early: item k of n, before any or
// after the last (while the run's end fingerprinted files or wrote the
// page).
std::string where(const RunRecord& record, bool items_done) {
  if (items_done) return "after the last item";
  if (record.current_number() == 0) return "before any item";
  return "at item " + std::to_string(record.current_number()) + " of " +
         std::to_string(record.current_count());
}

// How a run that ended early ended, for the library page's top.
std::string ended_early(const RunRecord& record, bool items_done, std::exception_ptr failure) {
  auto where = [&](const RunRecord& r) { return hw::where(r, items_done); };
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
void tell_where_the_next_run_goes_on(const RunRecord& record, bool items_done, Log& log) {
  if (items_done) {
    log.error_stream_line("Interrupted after the last item; the next run starts at item 1");
  } else if (record.current_number() == 0) {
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

// What the run carries from step to step.
struct RunState {
  RunState(const Settings& settings, Log& l, Clock& c, TransferCounter& counter,
           const RunChoices& choices)
      : config(settings),
        log(l),
        clock(c),
        received(counter),
        record(l, c, &counter),
        dir(settings.get("download_directory")),
        filters(settings) {
    if (choices.list) {
      plan.emplace(std::cout, choices.json);
      record.set_plan(&*plan);
    }
  }

  const Settings& config;
  Log& log;
  Clock& clock;
  TransferCounter& received;
  RunRecord record;
  const std::string dir;
  std::optional<std::vector<Item>> gamelist;  // once the listing has it
  std::optional<RunLock> lock;                // once the directory is ours
  Filters filters;
  std::optional<ListPlan> plan;  // `--list`: what the run would do, in place of it
  bool items_done = false;                    // the item loop has ended normally
};

// The library page with what the run knows: the whole library once it has
// the purchases list, else this run's mark on the earlier page. Files from
// before are fingerprinted only at a normal end: a run that failed or was
// stopped ends at once. Returns the page's path (empty for a mark).
std::filesystem::path write_page(RunState& run, uint64_t hash_budget, int* attention = nullptr) {
  if (run.gamelist && !run.plan) {
    // Previews of earlier screenshots are made at a normal end only, as
    // the fingerprints are.
    return write_library(run.dir, *run.gamelist, run.record, run.log, seconds_now(run.clock),
                         hash_budget,
                         hash_budget > 0 ? std::chrono::steady_clock::duration(kPreviewBudgetPerRun)
                                         : std::chrono::steady_clock::duration{0},
                         attention);
  }
  write_run_mark(run.dir, run.record, run.log, seconds_now(run.clock));
  return std::filesystem::path();
}

// Reads every purchases page into run.gamelist (left empty when the first
// page fails); a sign-in that fails is the run's outcome.
void read_gamelist(RunState& run, HttpSession& session, const std::vector<Cookie>& cookies,
                   const std::string& cookie_file) {
  try {
    run.gamelist = list_purchases(session, run.log, [&] {
      return sign_in_hint(cookies, cookie_file, storefront::kHost, seconds_now(run.clock));
    });
  } catch (const ExitRequest&) {
    run.record.set_outcome(
        "could not sign in: Not properly authenticated, please provide cookies.");
    run.record.set_result("not-signed-in");
    throw;
  }
  if (!run.gamelist) {
    run.record.set_outcome("the purchases list could not be read; no item was worked on");
    run.record.set_result("error");
  }
}

// The item loop over run.gamelist, its captures through the run's driver
// manager.
void work_through_items(RunState& run, HttpSession& session) {
  // Captures need the browser and its driver: a run that cannot have them
  // ends here, before any file is downloaded, not after the first item.
  std::optional<DriverManager> drivers;
  if (!run.plan && (run.config.on("create_png") || run.config.on("create_pdf"))) {
    drivers.emplace(this_system(), driver_manager_options(run.log, run.received), &run.log);
    settle_browser_tools(*drivers);
  }
  DriverManager* capture_drivers = drivers ? &*drivers : nullptr;
  const std::vector<Item> chosen = run.filters.chosen(*run.gamelist);
  if (chosen.size() < run.gamelist->size()) {
    const size_t out = run.gamelist->size() - chosen.size();
    run.log.info(
        "Leaving out " + std::to_string(out) + " of " + std::to_string(run.gamelist->size()) +
        (run.gamelist->size() == 1 ? " item" : " items") + " by only_items and skip_items");
  }
  if (run.filters.skips_files()) {
    run.log.info("Leaving out the files whose name skip_files matches");
  }
  CaptureStage capture = [&](const CaptureRequest& request) {
    capture_stage(request, run.config, run.log, run.clock, capture_drivers);
  };
  item_loop(chosen, session, run.config, run.log, run.clock, run.plan ? CaptureStage() : capture,
            &run.record, &run.filters);
  if (run.plan) run.plan->totals(utf8_path(run.dir));
  run.items_done = true;
}

// The backup: session and cookies, the download directory and its lock,
// the listing and the items.
void back_up(RunState& run) {
  run.clock.sleep(std::chrono::seconds(3));
  HttpOptions options = run_http_options();
  options.secrets = &run.log.secrets();
  options.counter = &run.received;
  options.max_body_bytes_per_second = run.config.max_rate();
  HttpSession session(options);
  const std::string cookie_file = run.config.get("cookie_file");
  const std::vector<Cookie> cookies = load_cookies(session, cookie_file, run.log);
  create_download_directory(run.dir);
  // Held to the end of the run: a second run in this directory stops here,
  // before it reads the marker or opens a partial file.
  run.lock.emplace(utf8_path(run.dir));
  read_gamelist(run, session, cookies, cookie_file);
  if (run.gamelist) work_through_items(run, session);
}

// After `failure` ended the run: its outcome, the line on how to go on
// after Ctrl+C, and the page as far as the run got. The failure that ended
// the run is the one to report, not a second one of the page.
void record_early_end(RunState& run, std::exception_ptr failure) {
  // Every item was worked through when the end itself was stopped: none
  // of them is left unfinished.
  if (run.gamelist && !run.items_done) run.record.end_early(failure);
  if (run.record.outcome() == "completed") {
    run.record.set_outcome(ended_early(run.record, run.items_done, failure));
  }
  if (interrupted(failure)) {
    tell_where_the_next_run_goes_on(run.record, run.items_done, run.log);
  }
  // A signal is never a success, also one during the run's end.
  if (interrupted(failure)) {
    run.record.set_result("interrupted");
  } else if (run.record.result().empty()) {
    run.record.set_result("error");
  }
  // Only the run that holds the directory writes its page: a run turned
  // away by the lock leaves every file of the other run as it is.
  if (!run.lock && is_directory_at(utf8_path(run.dir))) {
    try {
      run.lock.emplace(utf8_path(run.dir));
    } catch (...) {
    }
  }
  if (!run.lock) return;
  try {
    write_page(run, 0);
  } catch (...) {
  }
}

// The files that did not arrive, after the summary line: one line each, so
// that a person who left the run overnight sees which; past the first
// kListedFailures, a count of the rest.
constexpr size_t kListedFailures = 20;

void say_failed_files(const RunRecord& record, Log& log) {
  const auto& failed = record.failed_files();
  for (size_t i = 0; i < failed.size() && i < kListedFailures; ++i) {
    log.error("Not fetched: " + failed[i].item + ": " + failed[i].address);
  }
  if (failed.size() > kListedFailures) {
    const size_t rest = failed.size() - kListedFailures;
    log.error("... and " + std::to_string(rest) + (rest == 1 ? " more file" : " more files") +
              " not fetched, listed under \"Needs attention\" on the library page");
  }
}

// True when something the run set out to fetch did not arrive: a file, a
// download page, a capture or a video. Files left on other hosts are the
// user's to fetch and count as no failure.
bool run_had_failures(const RunRecord& record) {
  if (record.summary(std::chrono::system_clock::now()).files_failed > 0) return true;
  if (!record.failed_files().empty()) return true;
  for (const auto& [name, worked] : record.worked()) {
    for (const Attention& a : worked.attention) {
      if (a.kind == AttentionKind::kDownloadPage || a.kind == AttentionKind::kFileFailed ||
          a.kind == AttentionKind::kCapture || a.kind == AttentionKind::kVideo) {
        return true;
      }
    }
  }
  return false;
}

// After a run that ended normally: the page (fingerprinting files from
// before within the run's budget) and the summary line.
void finish(RunState& run) {
  int attention = -1;
  if (run.plan) {
    run.record.set_outcome("listed what a run would do; nothing was fetched");
    if (run.record.result().empty()) run.record.set_result("complete");
    write_page(run, 0);
    for (const std::string& warning : run.filters.unmatched()) run.log.warning(warning);
    return;
  }
  if (run.record.result().empty()) {
    run.record.set_result(run_had_failures(run.record) ? "complete-with-failures" : "complete");
  }
  try {
    if (run.gamelist) {
      run.log.info("Library page written to " +
                   path_utf8(write_page(run, kHashBudgetPerRun, &attention)));
    } else {
      write_page(run, 0);
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    // The backup itself is complete; the page is an extra.
    run.log.error("Could not write the library page: " + describe(e));
  }
  if (run.filters.skips_files()) {
    const int n = run.filters.files_left_out();
    run.log.info("Left out " + std::to_string(n) + (n == 1 ? " file" : " files") +
                 " by skip_files");
  }
  for (const std::string& warning : run.filters.unmatched()) run.log.warning(warning);
  RunSummary summary = run.record.summary(run.clock.now());
  // The page counts every item with an entry, also those a resumed run
  // did not reach: the line counts as the page does.
  if (attention >= 0) summary.items_needing_attention = attention;
  run.log.summary(summary_text(summary));
  say_failed_files(run.record, run.log);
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

void run_main(const Settings& config, Log& log, Clock& clock, TransferCounter& received,
              const RunChoices& choices) {
  RunState run(config, log, clock, received, choices);
  log.info("Download directory is '" + run.dir + "'");
  try {
    back_up(run);
    finish(run);
    // A signal while the end fingerprinted files or wrote the page (which
    // stop early then) is no success either: the page is written again with
    // the outcome "interrupted", and the status is 1.
    throw_if_interrupted();
  } catch (...) {
    record_early_end(run, std::current_exception());
    throw;
  }
}

}  // namespace hw
