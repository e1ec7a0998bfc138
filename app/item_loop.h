// The item loop: every item of `gamelist` in order, with the resume marker
// that lets an interrupted run go on at the item where it stopped. For each
// item it fetches the download page, hands every upload to fetch_upload and
// then runs the capture stage on the item's public page.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/listing.h"
#include "app/log.h"
#include "app/settings.h"
#include "formats/html.h"
#include "net/http_session.h"
#include "platform/clock.h"

namespace hw {

class Filters;
class RunRecord;

inline constexpr const char* kTrackFile = "hoardwick-track.txt";
// A marker holds one number; a longer file is no marker of ours.
inline constexpr size_t kMaxMarkerBytes = 64;

struct CaptureRequest {
  std::string public_address;  // "https://" + host + "/" + gamedirectory
  std::string day_stamp;       // "%Y%m%d"
  std::string gamedirectory;
  bool newDownloads = false;
  RunRecord* record = nullptr;  // takes what the stage could not do; may be null
};

// The capture stage, run after an item's last upload.
using CaptureStage = std::function<void(const CaptureRequest&)>;

// The parts of an item's download address.
struct ItemAddress {
  std::string item_address;   // dlurl without its last two fields
  std::string host;           // field 3
  std::string gamedirectory;  // field 4
  std::string key;            // field 6, the purchase key
};

// Splits `dlurl`. Throws FormatError (the key withheld in the message) when
// it is not absolute, has fewer than six "/"-fields, or when its item
// segment is empty, "." or "..", which cannot name a directory inside the
// download directory.
ItemAddress parse_dlurl(const std::string& dlurl);

// What an item's download page holds for the loop: the CSRF token and the
// upload elements (views into `page`, valid while it lives).
struct DownloadPage {
  std::string csfrToken;
  std::vector<HtmlElement> uploads;
};

// Reads the token (the "value" of the first meta element named
// "csrf_token") and the elements of class "upload" inside the first div of
// class "upload_list_widget". Throws FormatError naming `dlurl` (its key
// withheld) when either is missing.
DownloadPage read_download_page(const HtmlDocument& page, const std::string& dlurl);

// The resume point that a marker's text holds: any JSON value. Throws
// FormatError naming `trackfile` (and a short printable excerpt of the
// text) when the text is not JSON.
nlohmann::json parse_marker(const std::string& text, const std::string& trackfile);

// True when item `cur` (from 1) lies before the resume point `track`; a
// boolean counts as 0 or 1. Throws FormatError naming `trackfile` when
// `track` is neither a number nor a boolean.
bool before_resume(int cur, const nlohmann::json& track, const std::string& trackfile);

// Works through `gamelist` from the resume point. Throws FormatError for a
// marker that is not JSON (left untouched), a download address that
// parse_dlurl refuses (naming the item; checked before it is requested) or
// a page that lacks its token or upload list; whatever fetch_upload or
// `capture` leave unhandled passes through with the marker at the current
// item. `record`, when given, learns which items were worked on and what
// needs attention. `filters`, when given, leave out the uploads whose
// offered name skip_files matches: no request is made for them, they keep
// their number, and `record` notes their names.
void item_loop(const std::vector<Item>& gamelist, HttpSession& session, const Settings& config,
               Log& log, Clock& clock, const CaptureStage& capture, RunRecord* record = nullptr,
               Filters* filters = nullptr);

// The name an upload element offers: the title of its element of class
// "name", else that element's text; empty when it has none.
std::string offered_name(const HtmlElement& upload);

}  // namespace hw
