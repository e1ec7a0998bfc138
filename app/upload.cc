#include "app/upload.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/fingerprints.h"
#include "app/list_mode.h"
#include "app/page.h"
#include "app/slug.h"
#include "config/storefront.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "core/url.h"
#include "dltool/file_names.h"
#include "dltool/old_copies.h"
#include "dltool/transfer.h"
#include "platform/clock.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// The retry messages in fetch_from_cdn spell this number out as "of 3", so they have to change
// together with it.
constexpr int kAttempts = 3;

// The storefront's hosts that the transfer fetches with one GET: its
// mirrors and its object-storage host.
StreamFirstHosts stream_first_hosts() {
  return {storefront::kMirrorHostPrefix, storefront::kObjectStoreHost};
}

// Entry n - 1 is the pause after failed attempt n: 2 s after the first, 10 s after the second. No
// pause follows the last attempt, hence one entry fewer than attempts; the assertion keeps the
// index in within_attempts inside the array.
constexpr std::chrono::milliseconds kPauses[] = {std::chrono::seconds(2), std::chrono::seconds(10)};
static_assert(std::size(kPauses) == kAttempts - 1);

// A refusal that may pass: the server is busy or failing for a while.
bool may_pass(int status) { return status == 429 || status >= 500; }

// An address as the error lines and the summary show it: secrets withheld
// and without its query, since a signed address is a key to the file.
std::string bare(const Log& log, const std::string& url) {
  return strip_address_queries(log.secrets().address(url));
}

// Outside text (an error's description) as those lines show it.
std::string said(const Log& log, const std::string& text) {
  return strip_address_queries(log.secrets().text(text));
}

// A file or upload (`what`, as the line names it) that did not arrive
// because of `why`: its one error line, its entry under "Needs attention"
// at `address`, and its count in the summary.
void give_up(Log& log, RunRecord* record, const std::string& what, const std::string& address,
             const std::string& why, const std::string& then = "") {
  log.error("Could not fetch " + what + ": " + said(log, why) + then);
  note_attention(record, AttentionKind::kFileFailed, why, address);
  if (record) record->count_failed_file();
}

// A transfer's end, for the summary. One that left no complete file
// without a refusal (no usable name) has said so itself; it is noted for
// the person to look at.
void counted(RunRecord* record, TransferEnd end, const std::string& url) {
  if (!record) return;
  record->count_transfer(end);
  if (end == TransferEnd::kFailed) {
    record->note(AttentionKind::kFileFailed, "the transfer ended without a complete file", url);
  }
}

ListPlan* plan_of(RunRecord* record) { return record ? record->plan() : nullptr; }

// The transfer's plan for `hoardwick --list`, told to the record's plan.
std::function<void(const fs::path&, std::optional<long long>, bool)> transfer_plan(
    RunRecord* record) {
  ListPlan* plan = plan_of(record);
  if (!plan) return nullptr;
  return [plan](const fs::path& final_path, std::optional<long long> length, bool complete) {
    plan->file(path_utf8(final_path.parent_path().filename()), path_utf8(final_path.filename()),
               length, anything_at(final_path), complete);
  };
}

// A missing href counts as empty text and so does not match.
bool links_to_download(const HtmlElement& e) {
  return e.attr("href").value_or("").find("/download/") != std::string::npos;
}

// A file or upload failed its last attempt with `failure`. A storefront
// that does not answer either means the network is down, and a file that
// cannot be written means the disk is at fault: the run ends (with the
// marker at the item) rather than fail every later file. Otherwise the
// fault is the file's: it is said, listed at `address` and the run goes on
// without it.
bool after_last_attempt(const std::string& what, const std::string& address,
                        std::exception_ptr failure, Log& log, RunRecord* record,
                        const StorefrontCheck& storefront_answers) {
  std::string last_error;
  bool local = false;
  try {
    std::rethrow_exception(failure);
  } catch (const FileError&) {
    local = true;
  } catch (const std::exception& e) {
    last_error = describe(e);
  }
  if (local || !storefront_answers || !storefront_answers()) {
    log.error("Cannot recover from connection error. Quitting ...");
    throw ExitRequest(1);
  }
  give_up(log, record, what + " after " + std::to_string(kAttempts) + " attempts", address,
          last_error,
          "; the storefront answers, so it is listed under \"Needs attention\" and the run "
          "goes on");
  return false;
}

// The transfer of `url` to `destination` (the item directory, or the
// CDN's dated path), in up to three attempts: an error, or a refusal that
// may pass (5xx, 429), is tried again; any other refusal is said and
// listed at once. True when a new complete file was written.
bool transfer_file(const std::string& url, const fs::path& destination, HttpSession& session,
                   bool debugon, Log& log, RunRecord* record,
                   const StorefrontCheck& storefront_answers,
                   const std::string& fallback_name = "") {
  const std::string shown = bare(log, url);
  bool result = false;
  TransferEnd end = TransferEnd::kFailed;
  ReceivedFile received;
  int status = 0;
  std::exception_ptr error = within_attempts(
      log.clock(),
      [&] {
        result = download_a_file(log, url, path_utf8(destination), &session, nullptr, true, true,
                                 debugon,
                                 {.end = &end,
                                  .received = &received,
                                  .refused_status = &status,
                                  .stream_first_hosts = stream_first_hosts(),
                                  .given_names = record ? &record->given_names() : nullptr,
                                  .fallback_name = fallback_name,
                                  .plan = transfer_plan(record)});
        if (may_pass(status)) {
          throw NetworkError("GET " + shown + ": HTTP " + std::to_string(status));
        }
      },
      [&](int n, const std::exception& e) {
        log.error("Error while downloading - url: " + shown +
                  ", filename: " + path_utf8(destination));
        log.trace(Log::Kind::kError, e);
        log.error("Retry " + std::to_string(n) + " of 3");
      });
  if (error) return after_last_attempt(shown, url, error, log, record, storefront_answers);
  if (status != 0) {
    give_up(log, record, shown, url,
            "the server refused it (HTTP " + std::to_string(status) + ")");
    return false;
  }
  if (plan_of(record)) return false;  // a plan: nothing arrived, nothing to count
  counted(record, end, url);
  note_received(record, received);
  return result;
}

// What the CDN's HEAD tells of a file: its Last-Modified and the name it
// offers.
struct CdnHead {
  std::string last_modified;
  std::string server_name;
  int status = 0;  // of the last HEAD
};

// A refusal that no second attempt changes: a 4xx other than 429.
bool refuses(int status) { return status >= 400 && status < 500 && status != 429; }

// The HEAD of a CDN file, in up to three attempts. Returns the last
// attempt's failure, or null with `out` filled.
std::exception_ptr probe_cdn_file(const std::string& url, HttpSession& session, Log& log,
                                  CdnHead& out) {
  const std::string shown = bare(log, url);
  return within_attempts(
      log.clock(),
      [&] {
        HttpResponse head = session.head(url);
        out.status = head.status;
        if (may_pass(head.status)) {
          throw NetworkError("HEAD " + shown + ": HTTP " + std::to_string(head.status));
        }
        if (refuses(head.status)) return;
        auto lm = head.headers.get("Last-Modified");
        if (!lm) throw FormatError("HEAD " + shown + ": no Last-Modified header");
        if (!head.headers.get("Content-Length")) {
          throw FormatError("HEAD " + shown + ": no Content-Length header");
        }
        try {
          out.server_name = cdn_server_name(url, head.headers);
        } catch (const FormatError& e) {
          throw FormatError("HEAD " + shown + ": " + e.what());
        }
        out.last_modified = *lm;
      },
      [&log](int n, const std::exception& e) {
        log.error("Connection error. Retry " + std::to_string(n) + " of 3");
        log.trace(Log::Kind::kError, e);
      });
}

// `undated` with the date of `last_modified`, shortened (with a warning)
// when the name is too long for the file system of `item_dir`. A
// Last-Modified that is no date, or out of range, is taken as absent: a
// warning, and the name gets the day of the transfer.
std::string dated_cdn_name(const std::string& undated, const std::string& last_modified,
                           const fs::path& item_dir, const std::string& shown, Log& log) {
  std::string date;
  try {
    date = modification_date(last_modified);
  } catch (const FormatError& e) {
    date = format_local(log.clock().now(), "%Y%m%d");
    log.warning(std::string(e.what()) + " (HEAD " + shown + "); the name takes the date " + date);
  }
  std::string dated = dated_name(undated, date);
  if (size_t budget = name_budget(item_dir); dated.size() > budget) {
    // Shortened before the date goes in, so that the date stays.
    size_t date_part = dated.size() - undated.size();
    std::string shorter = dated_name(shorten_name(undated, budget - date_part), date);
    log.warning("Name " + dated + " is too long for the file system; shortened to " + shorter);
    dated = shorter;
  }
  return dated;
}

// An earlier run kept this file undated: give it its dated name so the
// transfer can skip it or keep it as an old copy. A file that bears the
// dated name already may differ from it: it is kept as an old copy too.
void date_undated_copy(const fs::path& undated_path, const fs::path& dated_path, Log& log) {
  if (!is_file_at(undated_path)) return;
  if (anything_at(dated_path)) keep_as_old_copy(log, dated_path);
  if (!rename_no_replace(undated_path, dated_path)) {
    throw FileError("cannot move " + path_utf8(undated_path) + " to " + path_utf8(dated_path) +
                    ": a file of that name appeared");
  }
}

bool fetch_from_cdn(const std::string& url, const fs::path& item_dir, HttpSession& session,
                    int fileNr, bool debugon, Log& log, RunRecord* record,
                    const StorefrontCheck& storefront_answers) {
  const std::string shown = bare(log, url);
  CdnHead head;
  if (auto error = probe_cdn_file(url, session, log, head)) {
    return after_last_attempt(shown, url, error, log, record, storefront_answers);
  }
  if (refuses(head.status)) {
    give_up(log, record, shown, url,
            "the server refused it (HTTP " + std::to_string(head.status) + ")");
    return false;
  }
  std::string undated = std::to_string(fileNr) + "_" + slugify(head.server_name, false, true);
  if (!plan_of(record)) make_directories(item_dir);
  std::string dated = dated_cdn_name(undated, head.last_modified, item_dir, shown, log);
  fs::path dated_path = item_dir / utf8_path(dated);
  if (!plan_of(record)) date_undated_copy(item_dir / utf8_path(undated), dated_path, log);
  return transfer_file(url, dated_path, session, debugon, log, record, storefront_answers);
}

// The storefront's reply `r` quoted in a line: masked before it is cut,
// so that no part of a secret is quoted, bounded and escaped.
std::string quoted_reply(const HttpResponse& r, const Log& log) {
  std::string shown = excerpt(log.secrets().text(r.body.substr(0, 4096)));
  // The excerpt counts the bytes it was given; the reply's own count is
  // the one to show.
  if (r.body.size() > 4096) {
    shown = shown.substr(0, shown.rfind("... (")) + "... (" + std::to_string(r.body.size()) +
            " bytes)";
  }
  return shown;
}

// The file address of `upload` (as the lines name it: "upload 880"):
// `ask` sends the request of `asked` (the file endpoint, or a direct
// link). A reply that may pass (5xx, 429), a cut reply or none are tried
// again, up to three attempts, and then the storefront check decides; a
// refusal (any other reply without a file address) is said and listed at
// once. Nullopt when the upload is given up.
std::optional<std::string> ask_for_address(const std::function<HttpResponse()>& ask,
                                           const std::string& asked, const std::string& upload,
                                           Log& log, RunRecord* record,
                                           const StorefrontCheck& storefront_answers) {
  std::string url, refusal;
  std::exception_ptr error = within_attempts(
      log.clock(),
      [&] {
        HttpResponse r = ask();
        if (may_pass(r.status)) {
          throw NetworkError("the file endpoint " + bare(log, asked) + " answered HTTP " +
                             std::to_string(r.status) + ": " + quoted_reply(r, log));
        }
        try {
          url = file_address(r, asked, log);
        } catch (const FormatError& e) {
          refusal = e.what();
        }
      },
      [&](int n, const std::exception& e) {
        log.error("Asking for the address of " + upload + " failed. Retry " + std::to_string(n) +
                  " of 3");
        log.trace(Log::Kind::kError, e);
      });
  if (error) {
    after_last_attempt(upload, asked, error, log, record, storefront_answers);
    return std::nullopt;
  }
  if (!refusal.empty()) {
    give_up(log, record, upload, asked, refusal);
    return std::nullopt;
  }
  return url;
}

}  // namespace

std::string file_address(const HttpResponse& r, const std::string& asked, const Log& log) {
  auto quoted = [&] { return quoted_reply(r, log); };
  if (!json_depth_within(r.body)) {
    throw FormatError("the file endpoint " + log.secrets().address(asked) + " answered HTTP " +
                      std::to_string(r.status) + " with JSON nested deeper than " +
                      std::to_string(kMaxJsonDepth) + " levels: " + quoted());
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(r.body);
  } catch (const nlohmann::json::exception&) {
    throw FormatError("the file endpoint " + log.secrets().address(asked) + " answered HTTP " +
                      std::to_string(r.status) + " with a body that is not JSON: " + quoted());
  }
  if (!reply.is_object() || !reply.contains("url") || !reply["url"].is_string()) {
    throw FormatError("the file endpoint " + log.secrets().address(asked) + " answered HTTP " +
                      std::to_string(r.status) + " without a file address: " + quoted());
  }
  return reply["url"].get<std::string>();
}

// Exceptions from `failed` or from the sleep are not caught here and end the attempts at once.
std::exception_ptr within_attempts(Clock& clock, const std::function<void()>& attempt,
                                   const std::function<void(int, const std::exception&)>& failed) {
  for (int n = 1;; ++n) {
    try {
      attempt();
      return nullptr;
    } catch (const Interrupted&) {
      // This clause must precede the general one, or an interrupt would be counted as a failed
      // attempt and followed by a pause.
      throw;
    } catch (const std::exception& e) {
      failed(n, e);
      // The pointer keeps the exception alive after the handler ends, so the caller can throw it
      // again and examine it.
      if (n == kAttempts) return std::current_exception();
    }
    clock.sleep(kPauses[n - 1]);
  }
}

std::optional<std::string> upload_id(const HtmlElement& upload) {
  auto a = upload.find_first("a");
  if (!a) return std::nullopt;
  return a->attr("data-upload_id");
}

std::optional<std::string> direct_link(const HtmlElement& upload, const HtmlDocument& page) {
  auto own = upload.find_first("", [](const HtmlElement& e) {
    std::string t = e.tag();
    return (t == "a" || t == "button") && links_to_download(e);
  });
  // The predicate has already found "/download/" in the href, so the empty fallback text is not
  // reached.
  if (own) return own->attr("href").value_or("");
  // The same for every upload of the page: searched once.
  auto any = page.find_first_once("download button", "a", [](const HtmlElement& e) {
    return has_class(e, "button") && links_to_download(e);
  });
  // Uploads of one page that have no link of their own all end up with this same address.
  if (any) return any->attr("href").value_or("");
  return std::nullopt;
}

std::string cdn_server_name(const std::string& url, const HeaderMap& headers) {
  if (auto cd = headers.get("Content-Disposition")) {
    size_t q1 = cd->find('"');
    if (q1 == std::string::npos) {
      throw FormatError("Content-Disposition holds no quoted file name");
    }
    size_t q2 = cd->find('"', q1 + 1);
    // `attachment; filename="a.zip"` gives a.zip. Without a closing quote, everything after the
    // first one is taken.
    return cd->substr(q1 + 1, q2 == std::string::npos ? std::string::npos : q2 - q1 - 1);
  }
  // The query goes first, so that a "/" inside it is not taken for the last separator:
  // ".../game.zip?k=a/b" gives game.zip. An address without any "/" is returned whole, as npos + 1
  // is 0.
  std::string before = url.substr(0, url.find('?'));
  return before.substr(before.rfind('/') + 1);
}

std::string modification_date(const std::string& last_modified) {
  // This first reading decides whether the text is a date at all, and it stands if the zone cannot
  // be replaced below. "16 Jan 2024 01:00:00 +0200" is 23:00 on the 15th in UTC, which would give
  // the wrong day.
  auto t = parse_http_date(last_modified);
  if (!t) throw FormatError("Last-Modified is not a date: " + last_modified);
  // The date as written, in the zone it is written in: the same text with
  // its zone replaced by GMT names that wall-clock time in GMT.
  size_t blank = last_modified.find_last_of(' ');
  if (blank != std::string::npos) {
    std::string zone = last_modified.substr(blank + 1);
    // Only a last field of letters or a signed number is taken for a zone. A text that ends in its
    // year, such as "... 01:00:00 2024", keeps its first reading.
    bool named = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c));
    });
    bool offset = zone.size() > 1 && (zone[0] == '+' || zone[0] == '-') &&
                  std::all_of(zone.begin() + 1, zone.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (named || offset) {
      if (auto as_written = parse_http_date(last_modified.substr(0, blank) + " GMT")) {
        t = as_written;
      }
    }
  }
  std::tm tm{};
  // A year of five digits would lengthen the file name; dates that far
  // out are not real modification dates.
  if (!utc_calendar(*t, tm) || tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) {
    throw FormatError("Last-Modified is out of range: " + last_modified);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::string dated_name(const std::string& undated, const std::string& date) {
  // The first point is used; slugify leaves at most one, so "3_my-game.zip" becomes
  // "3_my-game_20240116.zip".
  size_t point = undated.find('.');
  if (point == std::string::npos) return undated + "_" + date;
  return undated.substr(0, point) + "_" + date + undated.substr(point);
}

namespace {

// The query of a download address signs it: a key to the user's paid
// file. Every parameter of `url` is withheld from the run's lines from now
// on, its name kept, so that a line still says which file it was.
void withhold_query(const std::string& url, Log& log) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return;
  const std::string query = url.substr(q + 1, url.find('#', q) - q - 1);
  for (size_t at = 0; at <= query.size();) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string name = query.substr(at, query.find('=', at) < amp ? query.find('=', at) - at
                                                                          : amp - at);
    if (!name.empty()) log.secrets().withhold_parameter(name);
    at = amp + 1;
  }
}

// A file address sorted by its host and fetched, or reported and skipped.
bool fetch_address(const std::string& url, HttpSession& session, const std::string& gamedirectory,
                   int fileNr, const Settings& config, Log& log, RunRecord* record,
                   const StorefrontCheck& storefront_answers, const std::string& fallback_name) {
  auto shown = [&log](const std::string& address) { return log.secrets().address(address); };
  std::vector<std::string> fields = split_fields(url);
  if (fields.size() < 3) throw FormatError("the file address " + shown(url) + " names no host");
  const std::string& host = fields[2];
  const bool debugon = config.on("debug_logs");
  const fs::path item_dir =
      item_directory(utf8_path(config.get("download_directory")), gamedirectory,
                     record ? &record->item_directories() : nullptr);
  const bool object_storage = host.find(storefront::kObjectStoreDomain) != std::string::npos ||
                              host.rfind(storefront::kMirrorHostPrefix, 0) == 0;
  if (object_storage || host == storefront::kCdnHost) withhold_query(url, log);
  if (object_storage) {
    if (plan_of(record)) {
      // The directory is named, not made: the plan writes nothing.
      return transfer_file(url, utf8_path(path_utf8(item_dir) + "/"), session, debugon, log, record,
                           storefront_answers);
    }
    make_directories(item_dir);
    return transfer_file(url, item_dir, session, debugon, log, record, storefront_answers,
                         fallback_name);
  }
  if (host == storefront::kCdnHost) {
    return fetch_from_cdn(url, item_dir, session, fileNr, debugon, log, record, storefront_answers);
  }
  if (host == storefront::kDriveHost) {
    log.warning("Download from Google Drive is UNSUPPORTED: " + shown(url));
    note_attention(record, AttentionKind::kGoogleDrive, "", url);
    if (plan_of(record)) plan_of(record)->by_hand(gamedirectory, bare(log, url));
    return false;
  }
  log.warning("Skipped a file: " + shown(url));
  note_attention(record, AttentionKind::kOtherHost, "", url);
  if (plan_of(record)) plan_of(record)->by_hand(gamedirectory, bare(log, url));
  return false;
}

}  // namespace

bool fetch_upload(const HtmlElement& upload, const std::string& item_address, HttpSession& session,
                  const QueryParams& paramPost, const std::string& csfrToken,
                  const std::string& gamedirectory, int fileNr, const HtmlDocument& page,
                  const Settings& config, Log& log, RunRecord* record,
                  const StorefrontCheck& storefront_answers) {
  auto shown = [&log](const std::string& address) { return log.secrets().address(address); };
  std::optional<std::string> id;
  try {
    id = upload_id(upload);
  } catch (const std::exception& e) {
    log.warning("Skipped a file: " + shown(item_address));
    log.trace(Log::Kind::kWarning, e);
    return false;
  }
  std::optional<std::string> url;
  if (id) {
    const std::string endpoint = item_address + "/file/" + *id;
    url = ask_for_address([&] { return session.post(endpoint, paramPost, csfrToken); }, endpoint,
                          "upload " + *id, log, record, storefront_answers);
  } else {
    auto link = direct_link(upload, page);
    if (!link) {
      log.warning("Skipped a file (no download button found): " + shown(item_address));
      return false;
    }
    if (!is_absolute(*link)) {
      throw FormatError("the download link " + log.secrets().text(*link) + " of " +
                        shown(item_address) + " is not an absolute address");
    }
    url = ask_for_address([&] { return session.get(*link, paramPost); }, *link,
                          "upload " + std::to_string(fileNr) + " (direct link)", log, record,
                          storefront_answers);
  }
  if (!url) return false;
  // The name a file is kept under when the server offers none that can be used.
  const std::string fallback_name = "upload-" + (id ? *id : std::to_string(fileNr));
  return fetch_address(*url, session, gamedirectory, fileNr, config, log, record,
                       storefront_answers, fallback_name);
}

}  // namespace hw
