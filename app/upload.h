// Upload resolution: one upload of an item's download page turned into a
// file address by the storefront's file endpoint, sorted by the host that
// serves it, and handed to the transfer (object storage, mirrors, CDN) or
// reported and skipped (Google Drive, any other host).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/library_record.h"
#include "app/log.h"
#include "app/settings.h"
#include "formats/html.h"
#include "net/http_session.h"
#include "platform/clock.h"

namespace hw {

// Asked once a CDN file has failed its last attempt: true when the
// storefront still answers, so that the fault is the file's and not the
// network's.
using StorefrontCheck = std::function<bool()>;

// Resolves and downloads one upload into download_directory/gamedirectory.
// Returns true only when a new complete file was written. The file
// endpoint's request and the transfer, on every host class, get up to
// three attempts (within_attempts) for what may pass: no answer, a cut or
// short body, a stall, a 5xx or a 429. After the last one it asks
// `storefront_answers`: when the storefront answers, the upload is said,
// noted in `record` and skipped (false); when it does not, or there is no
// check, or a file could not be written, it throws ExitRequest(1). Any other
// refusal (a 4xx, a file endpoint reply without a file address) is said,
// noted and skipped at once. Lets an unusable address or a direct link that
// is not absolute pass to the caller. A file left on Google Drive or another
// host is noted in `record` (may be null), which also counts every
// transfer's end.
bool fetch_upload(const HtmlElement& upload, const std::string& item_address, HttpSession& session,
                  const QueryParams& paramPost, const std::string& csfrToken,
                  const std::string& gamedirectory, int fileNr, const HtmlDocument& page,
                  const Settings& config, Log& log, RunRecord* record = nullptr,
                  const StorefrontCheck& storefront_answers = {});

// The attempts on one file: runs `attempt` until it returns without
// throwing, at most three times, sleeping on `clock` for 2 s before the
// second attempt and 10 s before the third, so that a server's passing
// fault has time to clear. `failed(n, e)` reports attempt n's error before
// the pause. Interrupted passes through at once. Returns the last error
// after the third failure, null on success.
std::exception_ptr within_attempts(Clock& clock, const std::function<void()>& attempt,
                                   const std::function<void(int, const std::exception&)>& failed);

// The "url" member of the file endpoint's JSON reply `r` to the request of
// `asked`. Throws FormatError naming `asked` (secrets withheld, quoting at
// most a few hundred bytes of the reply) for a reply that is not JSON, is
// nested deeper than kMaxJsonDepth, or holds no "url" text.
std::string file_address(const HttpResponse& r, const std::string& asked, const Log& log);

// An upload's id: the "data-upload_id" of its first link; nullopt when it
// has no link or the link has none.
std::optional<std::string> upload_id(const HtmlElement& upload);

// The direct link of an upload without an id: the href of the first "a" or
// "button" inside `upload` whose href holds "/download/", else of the first
// such "a" of class "button" anywhere on `page`; nullopt when there is none.
std::optional<std::string> direct_link(const HtmlElement& upload, const HtmlDocument& page);

// The CDN's name for a file: from Content-Disposition (the text between
// its first two double quotes; FormatError when it has none), else the
// last "/"-field of the address before any "?".
std::string cdn_server_name(const std::string& url, const HeaderMap& headers);

// The calendar date that an HTTP date states, in the zone it is written
// in, as "%Y%m%d" ("Tue, 16 Jan 2024 01:00:00 +0200" gives 20240116).
// Throws FormatError when it is not a date or its year is not one of four
// digits.
std::string modification_date(const std::string& last_modified);

// The undated name with "_" + date put before its point, or appended.
std::string dated_name(const std::string& undated, const std::string& date);

}  // namespace hw
