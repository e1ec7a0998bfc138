/*
 * Turns a Library into the JSON text of its data file and back, and sorts the files of an item
 * into kinds by their names. Writing goes from library_json through item_json to helpers for
 * names, times and fingerprints; reading goes back through parse_library_json and parse_item, so a
 * member changed on one side has to change on the other. Both directions share the name tables
 * below, which tie enum values to the words stored. The reader fills in defaults for many absent
 * members, and reports text that it cannot accept as a FormatError.
 */
#include "app/library_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/library_text.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "dltool/old_copies.h"
#include "platform/clock.h"
#include "platform/sha256.h"

namespace hw {
namespace {

using nlohmann::json;

// Indexed by FileKind, so the order has to follow the enum. The words are stored in the data file
// and also shown on the page: rewording one makes enum_named refuse data already written.
constexpr std::array<const char*, 6> kKindNames = {"file",       "old copy", "partial file",
                                                   "screenshot", "print",    "video"};
// Indexed by AttentionKind and stored in the data file. The labels that the page shows are a
// separate table, kAttentionLabels, in the same order.
constexpr std::array<const char*, 8> kAttentionNames = {
    "google drive", "other host",  "download page", "capture",
    "run ended",    "file failed", "video",         "verify"};
// Indexed by VerifyState. parse_fingerprint uses the first word as its default, so it has to stay
// spelled the same there.
constexpr std::array<const char*, 4> kVerifyStateNames = {"not verified", "intact", "changed",
                                                          "missing"};

// Lower case with the dot, because classify_file lowers the name before it compares the endings.
constexpr std::string_view kVideoExtensions[] = {".mp4", ".webm", ".mkv", ".mov", ".m4v",
                                                 ".flv", ".avi",  ".3gp", ".ogv", ".m4a",
                                                 ".mp3", ".opus", ".ogg", ".wav", ".aac"};

constexpr std::string_view kPreviewPrefix = "hoardwick-preview_";

bool ends_with(std::string_view s, std::string_view end) { return s.ends_with(end); }

std::string iso_utc(int64_t t) {
  std::tm tm{};
  utc_calendar(t, tm);
  // A time with a four-digit year takes 20 characters and the terminating null, as in
  // "1970-01-01T00:00:00Z", so 32 leaves room.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int64_t parse_iso_utc(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  char zone = 0;
  // The time must be followed by exactly one "Z" and then the end of the text. An offset such as
  // "+01:00", a fraction of a second or a trailing space is refused, so no local time is taken for
  // UTC.
  if (!in || !in.get(zone) || zone != 'Z' || in.peek() != std::char_traits<char>::eof())
    throw FormatError("not a time of the form YYYY-MM-DDTHH:MM:SSZ: " + text);
  return utc_seconds(tm);
}

// The reverse of indexing a name table: the position of the matching name becomes the enum value,
// so "screenshot", at index 3 of kKindNames, gives the FileKind of value 3. The match is exact,
// case included, and an unknown name throws instead of falling back to a default.
template <typename Enum, size_t N>
Enum enum_named(const std::array<const char*, N>& names, const std::string& name,
                const char* what) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<Enum>(i);
  }
  throw FormatError(std::string("unknown ") + what + " \"" + name + "\"");
}

// A file's fingerprint members: "sha256" and "fingerprinted" when it has
// one, "verified" and "verify_state" once a verification read it.
void add_fingerprint_json(json& file, const FileFingerprint& fp) {
  if (!fp.sha256.empty()) {
    file["sha256"] = fp.sha256;
    file["fingerprinted"] = iso_utc(fp.taken);
  }
  // Does not depend on the hash above: a file without a fingerprint can still carry the result of
  // a verification.
  if (fp.verified) {
    file["verified"] = iso_utc(*fp.verified);
    file["verify_state"] = verify_state_name(fp.state);
  }
}

FileFingerprint parse_fingerprint(const json& f) {
  FileFingerprint fp;
  // The contains() test has to come first, since operator[] on a const json must not be given an
  // absent key. Once "sha256" is there, "fingerprinted" is required: at() throws without it, and
  // parse_library_json turns that into a FormatError.
  if (f.contains("sha256")) {
    fp.sha256 = f["sha256"].get<std::string>();
    if (!is_sha256_hex(fp.sha256)) throw FormatError("not a SHA-256: \"" + fp.sha256 + "\"");
    fp.taken = parse_iso_utc(f.at("fingerprinted").get<std::string>());
  }
  if (f.contains("verified")) {
    fp.verified = parse_iso_utc(f["verified"].get<std::string>());
    fp.state = enum_named<VerifyState>(kVerifyStateNames, f.value("verify_state", "not verified"),
                                       "verify state");
  }
  return fp;
}

// A name that is not UTF-8 cannot stand in JSON as it is: the data keeps
// its bytes beside it, every byte outside printable ASCII (and "%") as
// "%XX", under `key` + "_bytes", and the name itself with U+FFFD for them.
void add_name(json& j, const std::string& key, const std::string& name) {
  // The name goes in with its raw bytes even when they are not UTF-8; library_json puts U+FFFD in
  // their place when it dumps the text.
  j[key] = name;
  if (valid_utf8(name)) return;
  static const char* const kHex = "0123456789ABCDEF";
  std::string escaped;
  // Unsigned, so that a byte such as 0xE9 compares as 233 and its upper half is a valid index into
  // kHex; a negative char would break both.
  for (unsigned char c : name) {
    // The space (0x20) is left out of the plain range as well and becomes "%20". "%" has to be
    // escaped because read_name takes each one as the start of an escape.
    if (c > 0x20 && c < 0x7F && c != '%') {
      escaped += static_cast<char>(c);
    } else {
      // For 0xE9 the upper half is 14 and the lower 9, which gives "%E9".
      escaped += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  j[key + "_bytes"] = escaped;
}

// The name under `key`, from its bytes where the data keeps them.
std::string read_name(const json& j, const std::string& key) {
  if (!j.contains(key + "_bytes")) return j.at(key).get<std::string>();
  const std::string escaped = j.at(key + "_bytes").get<std::string>();
  std::string name;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      name += escaped[i];
      continue;
    }
    // Reads one hex digit as a number. A position past the end yields '\0', which is no digit, so
    // a cut-off escape such as "%E" throws like any other malformed one. Lower-case digits are
    // refused too, as add_name writes upper case.
    auto digit = [&](size_t at) -> int {
      const char c = at < escaped.size() ? escaped[at] : '\0';
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw FormatError("library data: the escaped name " + escaped + " is malformed");
    };
    name += static_cast<char>(digit(i + 1) * 16 + digit(i + 2));
    // Skips the two digits; the loop's own step then passes the "%".
    i += 2;
  }
  return name;
}

json item_json(const LibraryItem& item) {
  json files = json::array();
  for (const LibraryFile& f : item.files) {
    json file = {{"name", f.name},
                 {"size", f.size},
                 {"modified", iso_utc(f.modified)},
                 {"kind", kind_name(f.kind)},
                 {"added", f.added}};
    // Sets "name" again to the same value and adds "name_bytes" when the name is not UTF-8.
    add_name(file, "name", f.name);
    add_fingerprint_json(file, f.fingerprint);
    // parse_item looks only at whether this member is present; the preview's name is worked out
    // again from the file's name by preview_name.
    if (f.preview) file["preview"] = preview_name(f.name);
    files.push_back(std::move(file));
  }
  json attention = json::array();
  for (const Attention& a : item.attention) {
    json entry = {{"kind", kAttentionNames[static_cast<size_t>(a.kind)]},
                  {"text", a.text},
                  {"address", a.address}};
    // "since" and "runs" are left out when unset, and parse_item reads their absence as no time
    // and 0 runs.
    if (a.since) entry["since"] = iso_utc(*a.since);
    if (a.runs > 0) entry["runs"] = a.runs;
    attention.push_back(entry);
  }
  json j = {
      {"gamedirectory", item.gamedirectory},
      {"title", item.title},
      {"slug", item.slug},
      {"public_address", item.public_address},
      {"last_worked_on", item.last_worked_on ? json(iso_utc(*item.last_worked_on)) : json(nullptr)},
      {"files", files},
      {"needs_attention", attention}};
  add_name(j, "gamedirectory", item.gamedirectory);
  if (!item.left_out.empty()) j["left_out_by_skip_files"] = item.left_out;
  return j;
}

// Only the directory is required of an item itself. The title falls back to the directory and the
// slug to the title; in the lists below, a file needs its name and "modified", and an attention
// entry its "kind".
LibraryItem parse_item(const json& j) {
  LibraryItem item;
  item.gamedirectory = read_name(j, "gamedirectory");
  item.title = j.value("title", item.gamedirectory);
  // Data written before titles were kept held the slug as the title.
  item.slug = j.value("slug", item.title);
  item.public_address = j.value("public_address", "");
  // item_json writes null for an item with no such time, so being present is not enough: the value
  // has to be a string.
  if (j.contains("last_worked_on") && j["last_worked_on"].is_string()) {
    item.last_worked_on = parse_iso_utc(j["last_worked_on"].get<std::string>());
  }
  for (const json& f : j.value("files", json::array())) {
    // The values are matched to the members of LibraryFile by position, so a member added or moved
    // there has to be followed here.
    item.files.push_back({read_name(f, "name"), f.value("size", uintmax_t{0}),
                          parse_iso_utc(f.at("modified").get<std::string>()),
                          enum_named<FileKind>(kKindNames, f.value("kind", "file"), "file kind"),
                          f.value("added", false), parse_fingerprint(f), f.contains("preview")});
  }
  for (const json& name : j.value("left_out_by_skip_files", json::array())) {
    if (name.is_string()) item.left_out.push_back(name.get<std::string>());
  }
  for (const json& a : j.value("needs_attention", json::array())) {
    Attention entry{enum_named<AttentionKind>(kAttentionNames, a.at("kind").get<std::string>(),
                                              "needs-attention kind"),
                    a.value("text", ""), a.value("address", "")};
    if (a.contains("since") && a["since"].is_string()) {
      entry.since = parse_iso_utc(a["since"].get<std::string>());
    }
    entry.runs = a.value("runs", 0);
    item.attention.push_back(entry);
  }
  return item;
}

// How the run ended and its summary, beside the other last-run members.
void add_run_outcome(json& j, const LastRun& run) {
  // "started" and "result" are written only when set, while "outcome" and "summary" are always
  // there, if need be empty or zero.
  if (run.started) j["started"] = iso_utc(*run.started);
  j["outcome"] = run.outcome;
  if (!run.result.empty()) j["result"] = run.result;
  const RunSummary& s = run.summary;
  j["summary"] = {
      {"files_new", s.files_new},           {"files_updated", s.files_updated},
      {"files_skipped", s.files_skipped},   {"files_failed", s.files_failed},
      {"bytes_received", s.bytes_received}, {"items_needing_attention", s.items_needing_attention},
      {"wall_seconds", s.wall_seconds}};
}

// Data without these members leaves the outcome empty and the counts at zero, and append_last_run
// then shows nothing. A member that is present with a type that does not convert throws instead of
// taking the default.
void read_run_outcome(const json& j, LastRun& run) {
  if (j.contains("started") && j["started"].is_string()) {
    run.started = parse_iso_utc(j["started"].get<std::string>());
  }
  run.outcome = j.value("outcome", "");
  run.result = j.value("result", "");
  const json s = j.value("summary", json::object());
  RunSummary& r = run.summary;
  r.files_new = s.value("files_new", 0);
  r.files_updated = s.value("files_updated", 0);
  r.files_skipped = s.value("files_skipped", 0);
  r.files_failed = s.value("files_failed", 0);
  r.bytes_received = s.value("bytes_received", uintmax_t{0});
  r.items_needing_attention = s.value("items_needing_attention", 0);
  r.wall_seconds = s.value("wall_seconds", int64_t{0});
}

}  // namespace

// The tests run from the strongest claim to the weakest, and the first match wins. For the
// directory "foo", "foo_trailer.MP4" is a video and "foo_trailer.mp4.part" a partial file, while
// "trailer.mp4" is a plain file, because it lacks the prefix that marks the item's own captures.
FileKind classify_file(std::string_view gamedirectory, std::string_view name) {
  // The underscore belongs to the prefix, so that the directory "foo" does not claim
  // "foobar_trailer.mp4".
  const std::string own = std::string(gamedirectory) + "_";
  const bool owned = name.starts_with(own);
  // A partial file and the record of how to continue it beside it.
  if (ends_with(name, ".incomplete") || ends_with(name, ".incomplete.part") ||
      (owned && (ends_with(name, ".part") || ends_with(name, ".ytdl")))) {
    return FileKind::kPartial;
  }
  // Comes before the capture and video tests, so a name that old_copy_of recognises counts as an
  // old copy even if it would also pass one of those.
  if (old_copy_of(name)) return FileKind::kOldCopy;
  if (name.starts_with(own + "webpage_screenshot_")) {
    if (ends_with(name, ".png")) return FileKind::kScreenshot;
    if (ends_with(name, ".pdf")) return FileKind::kPrint;
  }
  if (owned) {
    std::string lower(name);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which bytes of non-ASCII names can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view ext : kVideoExtensions) {
      if (lower.ends_with(ext)) return FileKind::kVideo;
    }
  }
  return FileKind::kFile;
}

std::string preview_name(std::string_view screenshot) {
  return std::string(kPreviewPrefix) + std::string(screenshot);
}

bool is_preview_name(std::string_view name) {
  return name.starts_with(kPreviewPrefix) && name.ends_with(".png");
}

// The index is not checked: the value must be one of the enumerators that the table covers. The
// same holds for verify_state_name.
const char* kind_name(FileKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

const char* verify_state_name(VerifyState state) {
  return kVerifyStateNames[static_cast<size_t>(state)];
}

std::string library_json(const Library& library) {
  json items = json::array();
  for (const LibraryItem& item : library.items) items.push_back(item_json(item));
  const LastRun& run = library.last_run;
  // parse_library_json accepts no format number but this one.
  json j = {{"format", 1},
            {"last_run",
             {{"ended", iso_utc(run.ended)},
              {"completed", run.completed},
              {"items_worked_on", run.items_worked_on},
              {"files_added", run.files_added},
              {"bytes_added", run.bytes_added}}},
            {"items", items}};
  add_run_outcome(j["last_run"], run);
  if (const auto& v = library.last_verify) {
    j["last_verify"] = {{"ended", iso_utc(v->ended)},
                        {"intact", v->intact},
                        {"changed", v->changed},
                        {"missing", v->missing},
                        {"unfingerprinted", v->unfingerprinted},
                        {"unreadable", v->unreadable}};
  }
  // Indents by one space and leaves non-ASCII letters as UTF-8. The replace handler is what lets
  // add_name store raw bytes: with the default handler, dump() would throw on a name that is not
  // UTF-8.
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Library parse_library_json(const std::string& text) {
  try {
    json j = json::parse(text);
    // is_object() is asked first because value() throws on anything but an object; an array at the
    // top thus gets the plain message below.
    if (!j.is_object() || j.value("format", 0) != 1) {
      throw FormatError("not a library data file of format 1");
    }
    Library library;
    const json run = j.value("last_run", json::object());
    if (run.contains("ended"))
      library.last_run.ended = parse_iso_utc(run["ended"].get<std::string>());
    // Data that does not say counts as completed, so that append_alarm does not report a failed
    // run for want of the member.
    library.last_run.completed = run.value("completed", true);
    library.last_run.items_worked_on = run.value("items_worked_on", 0);
    library.last_run.files_added = run.value("files_added", 0);
    library.last_run.bytes_added = run.value("bytes_added", uintmax_t{0});
    read_run_outcome(run, library.last_run);
    if (j.contains("last_verify")) {
      const json& v = j["last_verify"];
      library.last_verify = LastVerify{parse_iso_utc(v.at("ended").get<std::string>()),
                                       v.value("intact", 0), v.value("changed", 0),
                                       v.value("missing", 0), v.value("unfingerprinted", 0)};
      library.last_verify->unreadable = v.value("unreadable", 0);
    }
    for (const json& item : j.value("items", json::array()))
      library.items.push_back(parse_item(item));
    return library;
  } catch (const json::exception& e) {
    // Syntax errors, absent required members and wrong types end up here, so callers have one kind
    // of error to handle. A FormatError thrown by the helpers above passes by this handler with
    // its own message.
    throw FormatError(std::string("library data: ") + e.what());
  }
}

// The text has no final full stop, since append_last_run adds one.
std::string summary_text(const RunSummary& s) {
  // A negative duration counts as zero. Hours are neither padded nor wrapped into days: 3725
  // seconds give "1:02:05" and 90000 give "25:00:00". Even the largest int64_t has 16 digits of
  // hours, which fits the buffer.
  const int64_t t = std::max<int64_t>(s.wall_seconds, 0);
  char wall[32];
  std::snprintf(wall, sizeof wall, "%lld:%02lld:%02lld", static_cast<long long>(t / 3600),
                static_cast<long long>(t / 60 % 60), static_cast<long long>(t % 60));
  return "Files: " + std::to_string(s.files_new) + " new, " + std::to_string(s.files_updated) +
         " updated, " + std::to_string(s.files_skipped) + " skipped as complete, " +
         std::to_string(s.files_failed) + " failed; " + human_size(s.bytes_received) +
         " received; " +
         plural(static_cast<uintmax_t>(s.items_needing_attention), "item", "items") +
         " needing attention; wall time " + wall;
}

}  // namespace hw
