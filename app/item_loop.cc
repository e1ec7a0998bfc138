#include "app/item_loop.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/filters.h"
#include "app/library_record.h"
#include "app/page.h"
#include "app/slug.h"
#include "app/upload.h"
#include "core/bounded_text.h"
#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// What the marker holds, shown in an error: short and printable.
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 40)) {
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (text.size() > 40) out += "...";
  return "\"" + out + "\"";
}

// Reads and deletes the marker (`keep`: reads it alone); a marker that is
// not JSON, or is larger than a marker can be, or is no regular file (a
// FIFO would block the run for ever) ends the run and stays as it is.
nlohmann::json take_marker(const fs::path& trackfile, bool keep) {
  const EntryType type = entry_at(trackfile, false).type;
  if (type == EntryType::kNone) return 0;
  if (type != EntryType::kFile) {
    throw FileError("the resume marker " + path_utf8(trackfile) +
                    " is not a regular file; remove it");
  }
  std::ifstream in(system_path(trackfile), std::ios::binary);
  if (!in) throw FileError("cannot read the resume marker " + path_utf8(trackfile));
  std::string text(kMaxMarkerBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxMarkerBytes) {
    throw FormatError("the resume marker " + path_utf8(trackfile) + " is larger than " +
                      std::to_string(kMaxMarkerBytes) + " bytes, not a number; correct or remove it");
  }
  // Closed before it is removed: Windows refuses to delete an open file.
  in.close();
  nlohmann::json value = parse_marker(text, path_utf8(trackfile));
  if (keep) return value;
  std::string why;
  if (!remove_entry(trackfile, &why)) {
    throw FileError("cannot remove the resume marker " + path_utf8(trackfile) + ": " + why);
  }
  return value;
}

void write_marker(const fs::path& trackfile, int value) {
  write_file_replacing(trackfile, std::to_string(value));
}

}  // namespace

nlohmann::json parse_marker(const std::string& text, const std::string& trackfile) {
  const FormatError refused("the resume marker " + trackfile + " holds " + shown(text) +
                            ", not a number; correct or remove it");
  // A marker nested past any parser's stack never reaches the parser.
  if (!json_depth_within(text)) throw refused;
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw refused;
  }
}

bool before_resume(int cur, const nlohmann::json& track, const std::string& trackfile) {
  // A boolean counts as the number it stands for (true is 1).
  if (track.is_boolean()) return cur < (track.get<bool>() ? 1 : 0);
  if (track.is_number()) return static_cast<double>(cur) < track.get<double>();
  throw FormatError("the resume marker " + trackfile + " held " + track.dump() +
                    ", which is not a number");
}

DownloadPage read_download_page(const HtmlDocument& page, const std::string& dlurl) {
  auto meta = page.root().find_first(
      "meta", [](const HtmlElement& e) { return e.attr("name") == "csrf_token"; });
  std::optional<std::string> token = meta ? meta->attr("value") : std::nullopt;
  if (!token) {
    throw FormatError("download page " + withhold_key(dlurl) +
                      " has no meta element \"csrf_token\" with a value");
  }
  auto list = page.root().find_first(
      "div", [](const HtmlElement& e) { return has_class(e, "upload_list_widget"); });
  if (!list) throw FormatError("download page " + withhold_key(dlurl) + " has no upload list");
  return {*token, list->find_all("", [](const HtmlElement& e) { return has_class(e, "upload"); })};
}

std::string offered_name(const HtmlElement& upload) {
  auto name = upload.find_first("", [](const HtmlElement& e) { return has_class(e, "name"); });
  if (!name) return "";
  return name->attr("title").value_or(name->text());
}

ItemAddress parse_dlurl(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  if (!is_absolute(dlurl)) {
    throw FormatError("download address " + withhold_key(dlurl) + " is not an absolute address");
  }
  if (f.size() < 6) {
    throw FormatError("download address " + withhold_key(dlurl) +
                      " has fewer than six \"/\"-separated fields");
  }
  const std::string& segment = f[3];
  if (segment.empty() || segment == "." || segment == ".." ||
      segment.find('\\') != std::string::npos) {
    throw FormatError("download address " + withhold_key(dlurl) + " has the item segment \"" +
                      segment + "\", which cannot name a directory");
  }
  return ItemAddress{join_fields(f, f.size() - 2), f[2], segment, f[5]};
}

namespace {

// What every item of the loop shares.
struct LoopContext {
  HttpSession& session;
  const Settings& config;
  Log& log;
  Clock& clock;
  const CaptureStage& capture;
  RunRecord* record;
  int numGames;
  Filters* filters;
};

// The item's address, checked before it is requested: the HTTP client's
// error for a malformed one would name neither the item nor hide the key
// where the address does not show it as a field.
ItemAddress checked_address(const Item& item, int curGame, int numGames) {
  try {
    return parse_dlurl(item.dlurl);
  } catch (const FormatError& e) {
    throw FormatError("item " + std::to_string(curGame) + " of " + std::to_string(numGames) + " (" +
                      item.title + "): " + e.what());
  }
}

// Hands every upload of the page to fetch_upload, numbered from 1; true
// when any of them wrote a new complete file.
bool fetch_uploads(const LoopContext& loop, const Item& item, const ItemAddress& a,
                   const DownloadPage& dp, const HtmlDocument& page) {
  HttpSession& session = loop.session;
  Log& log = loop.log;
  const std::string& csfrToken = dp.csfrToken;
  QueryParams paramPost = {{"source", "game_download"}, {"key", a.key}};
  bool newDownloads = false;
  // The page's markup may hold the token (a form field) or the key (a link).
  auto outside = [&log](const std::string& value) { return log.secrets().text(value); };
  // Asked again when a file keeps failing: the page answered a moment ago,
  // so a page that no longer does means the network, not the file.
  StorefrontCheck storefront_answers = [&session, &item] {
    try {
      return session.get(item.dlurl).status == 200;
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  };
  int fileNr = 1;
  for (const HtmlElement& upload : dp.uploads) {
    // A page may list uploads without end; a signal must end the run
    // between two of them, not after the last.
    throw_if_interrupted();
    if (loop.filters && loop.filters->leaves_out_file(offered_name(upload))) {
      if (loop.record) loop.record->note_left_out(offered_name(upload));
      ++fileNr;
      continue;
    }
    log.debug("fetch_upload - u: " + upload.markup(outside) + ". durl: " +
              log.secrets().address(a.item_address) + ". session: " + session.describe() +
              ". paramPost: source=game_download&key=" + std::string(kMask) +
              ". csfrToken: " + std::string(kMask) + ". gamedirectory: " + a.gamedirectory +
              ". fileNr: " + std::to_string(fileNr));
    bool result =
        fetch_upload(upload, a.item_address, session, paramPost, csfrToken, a.gamedirectory, fileNr,
                     page, loop.config, log, loop.record, storefront_answers);
    ++fileNr;
    if (!newDownloads) newDownloads = result;
  }
  return newDownloads;
}

// Why the item directory `dir` cannot take files (a file stands in its
// place, it cannot be made, nothing can be made in it), or nullopt. A full
// disk is no reason here: the transfer that meets it ends the run, since
// every later file would fail too. Leaves the disk as it was.
std::optional<std::string> directory_refusal(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return "it is not a directory";
  auto refused = [](const std::error_code& e) -> std::optional<std::string> {
    if (!e || e == std::errc::no_space_on_device) return std::nullopt;
    return e.message();
  };
  if (!fs::exists(status)) {
    fs::create_directory(dir, ec);
    if (!ec) fs::remove(dir, ec);
    return refused(ec);
  }
  const fs::path probe = dir / ".hoardwick-probe";
  fs::create_directory(probe, ec);
  if (!ec) fs::remove(probe, ec);
  return refused(ec);
}

// One item: its download page, its uploads and then the capture stage. A
// page that does not answer 200, or an item directory that cannot take
// files, is reported and the item passed over.
void work_on_item(const LoopContext& loop, const Item& item, int curGame) {
  Log& log = loop.log;
  if (!item_segment_usable(item.dlurl, log)) return;
  ItemAddress a = checked_address(item, curGame, loop.numGames);
  log.secrets().withhold(a.key);
  const fs::path dir =
      item_directory(utf8_path(loop.config.get("download_directory")), a.gamedirectory,
                     loop.record ? &loop.record->item_directories() : nullptr);
  if (auto why = directory_refusal(dir)) {
    log.error("Cannot write the item directory " + path_utf8(dir) + ": " + *why +
              "; the item is passed over");
    note_attention(loop.record, AttentionKind::kFileFailed,
                   "the item directory cannot be written: " + *why, path_utf8(dir));
    return;
  }
  HttpResponse r = loop.session.get(item.dlurl);
  if (r.status != 200) {
    log.error("Could not access download page " + withhold_key(item.dlurl));
    note_attention(loop.record, AttentionKind::kDownloadPage, "HTTP " + std::to_string(r.status),
                   withhold_key(item.dlurl));
    return;
  }
  // Nesting past the limit would hold the parser for minutes.
  if (!html_depth_within(r.body)) {
    throw FormatError("download page " + withhold_key(item.dlurl) + " nests elements deeper than " +
                      std::to_string(kMaxHtmlDepth) + " levels; refused");
  }
  HtmlDocument page(r.body);
  DownloadPage dp = read_download_page(page, item.dlurl);
  log.secrets().withhold(dp.csfrToken);
  bool newDownloads = fetch_uploads(loop, item, a, dp, page);
  CaptureRequest req{"https://" + a.host + "/" + a.gamedirectory,
                     format_local(loop.clock.now(), "%Y%m%d"), a.gamedirectory, newDownloads,
                     loop.record};
  if (loop.capture) loop.capture(req);
}

}  // namespace

void item_loop(const std::vector<Item>& gamelist, HttpSession& session, const Settings& config,
               Log& log, Clock& clock, const CaptureStage& capture, RunRecord* record,
               Filters* filters) {
  const fs::path trackfile = utf8_path(config.get("download_directory")) / kTrackFile;
  // A plan (`--list`) goes where a run would, and leaves the marker alone.
  const bool planning = record && record->plan();
  nlohmann::json trackNum = take_marker(trackfile, planning);
  const int numGames = static_cast<int>(gamelist.size());
  // The purchase key travels as this parameter of every storefront request.
  log.secrets().withhold_parameter("key");
  const LoopContext loop{session, config, log, clock, capture, record, numGames, filters};
  if (record) {
    record->decide_item_directories(log, utf8_path(config.get("download_directory")), gamelist);
  }
  int curGame = 0;
  for (const Item& item : gamelist) {
    ++curGame;
    if (before_resume(curGame, trackNum, path_utf8(trackfile))) continue;
    log.empty_line();
    log.info("Analysing item " + std::to_string(curGame) + " of " + std::to_string(numGames) +
             ". Title: " + slugify(item.title));
    if (!planning) write_marker(trackfile, curGame);
    if (record) record->begin_item(item.dlurl, curGame, numGames);
    work_on_item(loop, item, curGame);
  }
  if (!planning) write_marker(trackfile, 0);
}

}  // namespace hw
