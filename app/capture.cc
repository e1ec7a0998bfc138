#include "app/capture.h"

#include <algorithm>
#include <optional>

#include "app/fingerprints.h"
#include "app/library_record.h"
#include "app/page.h"
#include "app/previews.h"
#include "app/run.h"
#include "app/video_stage.h"
#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "browser/webdriver.h"
#include "config/storefront.h"
#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "util/fullpage_screenshot.h"
#include "util/image_wait.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// Navigates; a page that could not be loaded is a failed navigation, even
// though the browser answers success and shows its own error page.
void navigate(WebDriverSession& s, const std::string& url) {
  // A page that never finishes loading must not hold the run.
  s.set_timeouts({{"pageLoad", storefront::kPageLoadSeconds * 1000}});
  s.navigate_to(url);
  if (s.on_error_page()) {
    throw NetworkError("the browser could not load " + url + " (it shows " + s.current_url() + ")");
  }
}

// A browser that has gone, or a session that chromedriver no longer knows,
// or one that no longer answers, leaves nothing to capture; every other
// failure of a script is the page's.
bool session_lost(const WebDriverError& e) {
  return e.code() == "invalid session id" || e.code() == "no such window" ||
         e.code() == "no answer";
}

// After a failed navigation: whether the browser shows its own error page.
// A page whose alert interrupted the navigation is the real page; the
// first command after it meets the alert (and dismisses it), so the
// question is asked twice. Throws when the browser has gone.
bool shows_error_page(WebDriverSession& s) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      return s.on_error_page();
    } catch (const Interrupted&) {
      throw;
    } catch (const WebDriverError& e) {
      if (session_lost(e)) throw;
    }
  }
  return false;
}

// How much wider and taller the window is than the page's viewport.
nlohmann::json window_frame(WebDriverSession& s) {
  return s.execute_script("return [outerWidth - innerWidth, outerHeight - innerHeight];");
}

// Gives the window a viewport of a reader's size, before the page loads.
// Headless Chromium's Maximize Window leaves the window at 800 x 600: the
// size is set again afterwards so that the window ends at the size asked
// for.
//
// Set Window Rect answers once the window has its new size, but the page
// learns of it a moment later: the stage waits until the viewport measures
// what was asked for (a few milliseconds, bounded; past the bound the page
// is taken as it stands).
void size_window(WebDriverSession& s, Clock& clock) {
  const nlohmann::json frame = window_frame(s);
  long long w = kReaderWidth, h = kReaderHeight;
  if (frame.is_array() && frame.size() == 2 && frame[0].is_number() && frame[1].is_number()) {
    w += frame[0].get<long long>();
    h += frame[1].get<long long>();
  }
  s.set_window_rect(w, h);
  s.maximize_window();
  s.set_window_rect(w, h);
  const nlohmann::json reader = {kReaderWidth, kReaderHeight};
  for (int read = 1; read < 100 && s.execute_script("return [innerWidth, innerHeight];") != reader;
       ++read) {
    clock.sleep(std::chrono::milliseconds(20));
  }
}

// The HTTP status the page's main document answered with; 0 when the
// browser does not tell (a page of its own, an older browser, an alert in
// the way). Throws when the browser has gone.
long long document_status(WebDriverSession& s) {
  try {
    nlohmann::json status = s.execute_script(
        "var n = performance.getEntriesByType('navigation')[0];"
        "return n && n.responseStatus ? n.responseStatus : 0;");
    return status.is_number() ? status.get<long long>() : 0;
  } catch (const WebDriverError& e) {
    if (session_lost(e)) throw;
    return 0;
  }
}


// True when the item is due a new capture file of this kind (".png" or
// ".pdf"): it received a new file in this run, or has none of that kind yet.
bool capture_due(const fs::path& dir, const std::string& gamedirectory, const std::string& suffix,
                 bool is_new) {
  return is_new || count_named(dir, gamedirectory + "_webpage_screenshot_", suffix) == 0;
}

// `due`: capture_due() for ".png", decided before the browser started; `s`
// is null only when no screenshot is taken.
void screenshot_block(WebDriverSession* s, const fs::path& dir, const std::string& png, bool due,
                      const Settings& config, Log& log, Clock& clock, RunRecord* record) {
  // A new item directory is flushed into its parent, as the transfer's are.
  if (!is_directory_at(dir)) make_directories(dir);
  bool on = config.on("create_png");
  if (due && on) {
    fullpage_screenshot(
        *s, png, true, [&log](const std::string& text) { log.debug(text, true); }, clock,
        [&](const std::string& text) {
          // A page that kept changing, or one cut at the screenshot's bound,
          // is kept as it stood, and listed.
          log.warning(text);
          note_attention(record, AttentionKind::kCapture,
                         text.starts_with("Page kept changing") ? "screenshot: page kept changing"
                                                                : "screenshot: " + text);
        });
    log.info("Screenshot taken: " + png);
    try {
      make_preview(utf8_path(png));
    } catch (const Error& e) {
      log.warning("No preview of the screenshot: " + std::string(e.what()));
    }
  } else if (!on) {
    log.info("Screenshot creation disabled as config setting not equal to ON");
  } else {
    log.info("Recent screenshot exists. Skipped.");
  }
}

// `due`: capture_due() for ".pdf"; `s` is null only when no print is made.
void pdf_block(WebDriverSession* s, const std::string& pdf, bool due, const Settings& config,
               Log& log, RunRecord* record) {
  bool on = config.on("create_pdf");
  if (due && on) {
    try {
      // The print follows the scroll position; the screenshot left the page
      // scrolled to its last tile.
      s->execute_script("window.scrollTo(0, 0);");
      std::string bytes = s->print_page(a0_landscape_print_parameters());
      write_file_replacing(utf8_path(pdf), bytes);
      log.info("PDF created: " + pdf);
    } catch (const Interrupted&) {
      throw;
    } catch (const NoAnswer&) {
      throw;
    } catch (const std::exception& e) {
      log.plain_error("PDF generation get response: ");
      log.trace(Log::Kind::kError, e);
      note_attention(record, AttentionKind::kCapture, "print: " + describe(e));
    }
  } else if (!on) {
    if (!due || config.on("debug_logs")) {
      log.info("PDF creation disabled as config setting not equal to ON");
    }
  } else {
    log.info("Recent PDF exists. Skipped.");
  }
}

// Where an item's capture files go and which of them it is due.
struct CapturePlan {
  fs::path dir;
  std::string name;  // the item directory's name, which begins every file name
  std::string png, pdf;
  bool png_due = false, pdf_due = false;

  bool needs_browser(const Settings& config) const {
    return (png_due && config.on("create_png")) || (pdf_due && config.on("create_pdf"));
  }
};

CapturePlan plan_capture(const CaptureRequest& request, const Settings& config) {
  CapturePlan p;
  p.dir = item_directory(fs::absolute(utf8_path(config.get("download_directory"))),
                         request.gamedirectory,
                         request.record ? &request.record->item_directories() : nullptr);
  p.name = path_utf8(p.dir.filename());
  const std::string stem = p.name + "_webpage_screenshot_" + request.day_stamp;
  p.png = path_utf8(p.dir / utf8_path(stem + ".png"));
  p.pdf = path_utf8(p.dir / utf8_path(stem + ".pdf"));
  p.png_due = capture_due(p.dir, p.name, ".png", request.newDownloads);
  p.pdf_due = capture_due(p.dir, p.name, ".pdf", request.newDownloads);
  return p;
}

// The screenshot and print blocks, each under its guard.
void page_blocks(WebDriverSession* s, const CaptureRequest& request, const CapturePlan& plan,
                 const Settings& config, Log& log, Clock& clock) {
  const std::string& png = plan.png;
  const std::string& pdf = plan.pdf;
  try {
    screenshot_block(s, plan.dir, png, plan.png_due, config, log, clock, request.record);
  } catch (const Interrupted&) {
    throw;
  } catch (const NoAnswer&) {
    throw;
  } catch (const std::exception& e) {
    log.error("Error while writing file: " + png);
    log.trace(Log::Kind::kError, e);
    note_attention(request.record, AttentionKind::kCapture, "screenshot: " + describe(e));
  }
  try {
    pdf_block(s, pdf, plan.pdf_due, config, log, request.record);
  } catch (const Interrupted&) {
    throw;
  } catch (const NoAnswer&) {
    throw;
  } catch (const std::exception& e) {
    log.error("Error while writing file: " + pdf);
    log.trace(Log::Kind::kError, e);
    note_attention(request.record, AttentionKind::kCapture, "print: " + describe(e));
  }
}

// The screenshot and print blocks, then the video stage. `s` is null when
// neither block makes a file. `page_failed`: what the browser shows is not
// the item's page (its own error page, or an error the site answered
// with), and `failure` says which, after "a page that ". A photograph of it
// under the capture's name would count as a recent capture, so that no
// later run would take the real page: none is made (the failure is on the
// item's list for attention already), and the next run captures the page.
void files_and_videos(WebDriverSession* s, const CaptureRequest& request, const CapturePlan& plan,
                      const Settings& config, Log& log, Clock& clock, bool page_failed = false,
                      const std::string& failure = "did not load") {
  // What the stage writes is fingerprinted as soon as it stands.
  const DirectorySnapshot before = snapshot_directory(plan.dir);
  if (page_failed) {
    if (!is_directory_at(plan.dir)) make_directories(plan.dir);
    log.warning("No screenshot or PDF of a page that " + failure + ": " + request.public_address);
  } else {
    page_blocks(s, request, plan, config, log, clock);
  }
  if (config.on("download_videos")) {
    video_stage(
        request.public_address, path_utf8(plan.dir), plan.name, log,
        [&config] { return config.on("debug_logs"); }, run_http_options(), request.record);
  } else {
    log.info("Video downloads disabled as config setting not equal to ON");
  }
  fingerprint_new_captures(request.record, plan.dir, plan.name, before, log);
}

// The capture browser, started from the browser and driver of `drivers`
// (null: those found on this system). When chromedriver refuses the
// session because the browser updated itself during the run, the driver
// that fits the new version is settled and the session opened once more.
// A driver of the cache that does not start a session at all is fetched
// once more and started again.
void open_capture_browser(std::optional<ChromeBrowser>& browser, DriverManager* drivers) {
  auto chromedriver = [drivers] {
    return drivers ? drivers->settle().chromedriver : chromedriver_path();
  };
  auto capabilities = [drivers] {
    nlohmann::json c = capture_chrome_options().capabilities();
    c["alwaysMatch"]["goog:chromeOptions"]["binary"] =
        drivers ? drivers->settle().browser : browser_path();
    return c;
  };
  auto start = [&] {
    browser.emplace(chromedriver(), capabilities(), ChromeDriverService::Env{},
                    storefront::kBrowserCommandSeconds);
  };
  try {
    start();
  } catch (const Interrupted&) {
    throw;
  } catch (const WebDriverError& e) {
    if (!drivers) throw;
    if (is_version_refusal(e.what()) ? !drivers->refit() : !drivers->refetch()) throw;
    start();
  } catch (const Error&) {
    if (!drivers || !drivers->refetch()) throw;
    start();
  }
}

// Opens the capture browser. When it cannot be had (a driver of the cache
// has been fetched anew first), the run gives up its captures: this item's
// and every later item's are listed as failed without trying again, and
// the files are still backed up. False then.
bool capture_browser(std::optional<ChromeBrowser>& browser, DriverManager* drivers,
                     const CaptureRequest& request, Log& log) {
  if (drivers && drivers->given_up()) {
    note_attention(request.record, AttentionKind::kCapture,
                   "no browser in this run: " + *drivers->given_up());
    return false;
  }
  try {
    open_capture_browser(browser, drivers);
    return true;
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    if (!drivers) throw;
    log.error("The browser could not be started; no screenshots or PDFs in this run");
    log.trace(Log::Kind::kError, e);
    drivers->give_up(describe(e));
    note_attention(request.record, AttentionKind::kCapture,
                   "no browser in this run: " + describe(e));
    return false;
  }
}

// The image-load wait; a time-out and a page's script error are reported
// and the stage goes on.
void wait_for_page(WebDriverSession& s, const std::string& url, Log& log) {
  try {
    wait_until_images_loaded(s, std::chrono::seconds(30));
  } catch (const ScriptTimeout& e) {
    log.error("Timeout error on: " + url);
    log.trace(Log::Kind::kError, e);
  } catch (const WebDriverError& e) {
    // A script error: the page has no jQuery (nor has the browser's own
    // page after a failed navigation), or a style address does not parse.
    // Ending the run here would end every later run at this item too.
    if (session_lost(e)) throw;
    log.error("Error while waiting for images on: " + url);
    log.trace(Log::Kind::kError, e);
  }
}

// The capture in an open browser: the page loaded and awaited in a window
// of a reader's size, then the files and videos. Throws NoAnswer once the
// browser stops answering.
void capture_in_browser(WebDriverSession& s, const CaptureRequest& request, const CapturePlan& plan,
                        const Settings& config, Log& log, Clock& clock) {
  const std::string& url = request.public_address;
  size_window(s, clock);
  bool page_failed = false;
  std::string failure = "did not load";
  try {
    navigate(s, url);
  } catch (const Interrupted&) {
    throw;
  } catch (const NoAnswer&) {
    throw;
  } catch (const std::exception& e) {
    log.error("Cannot verify domain, connection insicure");
    log.trace(Log::Kind::kError, e);
    note_attention(request.record, AttentionKind::kCapture, "page: " + describe(e), url);
    page_failed = shows_error_page(s);
  }
  if (long long status = page_failed ? 0 : document_status(s); status != 0 && status / 100 != 2) {
    // An error the site answered with (a 503 while it is down) is no
    // capture of the item's page: none is made, and the next run tries.
    failure = "answered " + std::to_string(status);
    note_attention(request.record, AttentionKind::kCapture,
                   "page: answered " + std::to_string(status), url);
    page_failed = true;
  } else {
    wait_for_page(s, url, log);
  }
  log.debug("Taking screenshot and creating PDF with Selenium, width: " +
            std::to_string(kReaderWidth) + ", height: " + std::to_string(kReaderHeight));
  files_and_videos(&s, request, plan, config, log, clock, page_failed, failure);
}

}  // namespace

size_t count_named(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  // A directory that cannot be listed (missing, a file in its place) holds
  // no earlier capture: the stage then tries to write a new one and reports
  // that failure where it happens.
  size_t n = 0;
  std::vector<DirectoryEntry> entries;
  try {
    entries = list_directory(dir);
  } catch (const FileError&) {
    return 0;
  }
  for (const DirectoryEntry& entry : entries) {
    std::string name = path_utf8(entry.name);
    if (name.size() >= prefix.size() + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++n;
    }
  }
  return n;
}

void capture_stage(const CaptureRequest& request, const Settings& config, Log& log, Clock& clock,
                   DriverManager* drivers) {
  const std::string& url = request.public_address;
  // A browser costs seconds per item; an item that gets neither a
  // screenshot nor a print (the usual rerun of an unchanged library) needs
  // none: its decision lines and the video stage do without one.
  const CapturePlan plan = plan_capture(request, config);
  if (!plan.needs_browser(config)) {
    files_and_videos(nullptr, request, plan, config, log, clock);
    return;
  }

  std::optional<ChromeBrowser> opened;
  if (!capture_browser(opened, drivers, request, log)) {
    files_and_videos(nullptr, request, plan, config, log, clock, true);
    return;
  }
  try {
    capture_in_browser(opened->session(), request, plan, config, log, clock);
  } catch (const NoAnswer& e) {
    // The page keeps the browser busy: what is left of its capture is
    // given up, and the browser ended; its videos are no page of it.
    log.error("The page did not answer: " + url);
    log.trace(Log::Kind::kError, e);
    note_attention(request.record, AttentionKind::kCapture, "page did not answer", url);
    opened->close();
    files_and_videos(nullptr, request, plan, config, log, clock, true);
    return;
  }
  opened->close();
}

}  // namespace hw
