#include "app/library_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errors.h"
#include "core/url.h"
#include "net/http_session.h"
#include "platform/clock.h"
#include "platform/sha256.h"

namespace hw {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 6> kKindNames = {"file",       "old copy", "partial file",
                                                   "screenshot", "print",    "video"};
constexpr std::array<const char*, 8> kAttentionNames = {
    "google drive", "other host", "download page", "capture",
    "run ended",    "file failed", "video",        "verify"};
// How the page introduces each kind of entry.
constexpr std::array<const char*, 8> kAttentionLabels = {"On Google Drive, not fetched",
                                                         "On another host, not fetched",
                                                         "Download page could not be read",
                                                         "Page capture failed",
                                                         "The run ended here",
                                                         "File could not be fetched",
                                                         "Video could not be fetched",
                                                         "Not as fingerprinted"};
constexpr std::array<const char*, 4> kVerifyStateNames = {"not verified", "intact", "changed",
                                                          "missing"};

constexpr std::string_view kVideoExtensions[] = {".mp4", ".webm", ".mkv", ".mov", ".m4v",
                                                 ".flv", ".avi",  ".3gp", ".ogv", ".m4a",
                                                 ".mp3", ".opus", ".ogg", ".wav", ".aac"};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence that `s` begins with (a
// byte of 0x80 or more), or 0 when it begins with none: no overlong forms,
// surrogates or code points beyond U+10FFFF.
size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

bool ends_with(std::string_view s, std::string_view end) { return s.ends_with(end); }

// "name_YYYYmmddHHMMSS.old", the transfer's old copy.
bool is_old_copy(std::string_view name) {
  constexpr std::string_view kOld = ".old";
  if (!ends_with(name, kOld) || name.size() < kOld.size() + 15) return false;
  std::string_view stamp = name.substr(name.size() - kOld.size() - 14, 14);
  return name[name.size() - kOld.size() - 15] == '_' &&
         std::all_of(stamp.begin(), stamp.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string iso_utc(int64_t t) {
  std::tm tm{};
  utc_calendar(t, tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int64_t parse_iso_utc(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  char zone = 0;
  if (!in || !in.get(zone) || zone != 'Z' || in.peek() != std::char_traits<char>::eof())
    throw FormatError("not a time of the form YYYY-MM-DDTHH:MM:SSZ: " + text);
  return utc_seconds(tm);
}

std::string local_time(int64_t t) {
  return format_local(std::chrono::system_clock::from_time_t(static_cast<time_t>(t)),
                      "%Y-%m-%d %H:%M");
}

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
  if (fp.verified) {
    file["verified"] = iso_utc(*fp.verified);
    file["verify_state"] = verify_state_name(fp.state);
  }
}

FileFingerprint parse_fingerprint(const json& f) {
  FileFingerprint fp;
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

json item_json(const LibraryItem& item) {
  json files = json::array();
  for (const LibraryFile& f : item.files) {
    json file = {{"name", f.name},
                 {"size", f.size},
                 {"modified", iso_utc(f.modified)},
                 {"kind", kind_name(f.kind)},
                 {"added", f.added}};
    add_fingerprint_json(file, f.fingerprint);
    files.push_back(std::move(file));
  }
  json attention = json::array();
  for (const Attention& a : item.attention) {
    json entry = {{"kind", kAttentionNames[static_cast<size_t>(a.kind)]},
                  {"text", a.text},
                  {"address", a.address}};
    if (a.since) entry["since"] = iso_utc(*a.since);
    if (a.runs > 0) entry["runs"] = a.runs;
    attention.push_back(entry);
  }
  return {
      {"gamedirectory", item.gamedirectory},
      {"title", item.title},
      {"public_address", item.public_address},
      {"last_worked_on", item.last_worked_on ? json(iso_utc(*item.last_worked_on)) : json(nullptr)},
      {"files", files},
      {"needs_attention", attention}};
}

LibraryItem parse_item(const json& j) {
  LibraryItem item;
  item.gamedirectory = j.at("gamedirectory").get<std::string>();
  item.title = j.value("title", item.gamedirectory);
  item.public_address = j.value("public_address", "");
  if (j.contains("last_worked_on") && j["last_worked_on"].is_string()) {
    item.last_worked_on = parse_iso_utc(j["last_worked_on"].get<std::string>());
  }
  for (const json& f : j.value("files", json::array())) {
    item.files.push_back({f.at("name").get<std::string>(), f.value("size", uintmax_t{0}),
                          parse_iso_utc(f.at("modified").get<std::string>()),
                          enum_named<FileKind>(kKindNames, f.value("kind", "file"), "file kind"),
                          f.value("added", false), parse_fingerprint(f)});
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
  if (run.started) j["started"] = iso_utc(*run.started);
  j["outcome"] = run.outcome;
  const RunSummary& s = run.summary;
  j["summary"] = {
      {"files_new", s.files_new},           {"files_updated", s.files_updated},
      {"files_skipped", s.files_skipped},   {"files_failed", s.files_failed},
      {"bytes_received", s.bytes_received}, {"items_needing_attention", s.items_needing_attention},
      {"wall_seconds", s.wall_seconds}};
}

void read_run_outcome(const json& j, LastRun& run) {
  if (j.contains("started") && j["started"].is_string()) {
    run.started = parse_iso_utc(j["started"].get<std::string>());
  }
  run.outcome = j.value("outcome", "");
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

// --- the page ---------------------------------------------------------------

// One layout for every item: the thumbnail column has one width whether or
// not an item has a screenshot, and every table shares one fixed set of
// column widths, so columns line up down the whole page. Narrow windows
// stack the thumbnail above the tables and give each file a block of its
// own: the name on a line, its facts below.
constexpr std::string_view kStyle = R"(
:root { color-scheme: light dark; --muted: #6b7280; --line: #d1d5db; --warn: #b45309; --ok: #15803d; }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 80rem; padding: 1.5rem; }
h1 { margin: 0 0 .25rem; font-size: 1.6rem; }
.summary { color: var(--muted); margin: 0 0 1.5rem; }
#attention { border: 2px solid var(--warn); border-radius: .5rem; padding: .5rem 1rem; margin-bottom: 2rem; }
#attention h2 { color: var(--warn); font-size: 1.1rem; margin: .25rem 0; }
#attention li, .item .attention li { margin: .2rem 0; }
code { font-size: .9em; overflow-wrap: anywhere; }
.item { display: grid; grid-template-columns: 20rem minmax(0, 1fr); gap: 1.25rem;
  border-top: 1px solid var(--line); padding: 1.25rem 0; }
.thumb img, .nothumb { display: block; width: 20rem; height: 15rem; box-sizing: border-box; border: 1px solid var(--line); }
.thumb img { object-fit: cover; object-position: top; }
.nothumb { border-style: dashed; display: flex; align-items: center; justify-content: center; color: var(--muted); }
.item h2 { margin: 0; font-size: 1.25rem; }
.item h2 .count { font-size: .8rem; font-weight: normal; color: var(--muted); margin-left: .5rem; white-space: nowrap; }
.meta { color: var(--muted); margin: .2rem 0 .6rem; }
.item .attention { color: var(--warn); }
table { border-collapse: collapse; width: 100%; margin: .4rem 0; table-layout: fixed; }
col.size { width: 6rem; } col.date { width: 9.5rem; } col.kind { width: 6.5rem; } col.state { width: 7rem; }
th, td { text-align: left; padding: .15rem .6rem .15rem 0; vertical-align: top; }
th { font-weight: 600; border-bottom: 1px solid var(--line); }
td.size, th.size { text-align: right; white-space: nowrap; }
td.date { white-space: nowrap; color: var(--muted); }
td.name { overflow-wrap: anywhere; }
td.state { white-space: nowrap; }
.intact { color: var(--ok); } .changed, .missing { color: var(--warn); font-weight: 600; } .unchecked { color: var(--muted); }
tr.old td, tr.partial td { color: var(--muted); }
tr.partial td.kind { color: var(--warn); }
.new { font-size: .75em; border: 1px solid currentColor; border-radius: .6em; padding: 0 .4em; margin-left: .4em; }
@media (max-width: 48rem) {
  body { padding: .75rem; }
  .item { display: block; }
  .thumb img, .nothumb { width: 100%; height: 10rem; margin-bottom: .6rem; }
  table, tbody, tr, td { display: block; }
  thead, colgroup { display: none; }
  tr { padding: .35rem 0; border-bottom: 1px solid var(--line); }
  td { display: inline-block; padding: 0 .8rem 0 0; }
  td.name { display: block; }
}
)";

// The file's fingerprint and what its last verification found; the
// fingerprint itself in the cell's title.
std::string state_cell(const LibraryFile& f) {
  const FileFingerprint& fp = f.fingerprint;
  if (f.kind == FileKind::kPartial) return "<td class=\"state unchecked\"></td>";
  std::string title = fp.sha256.empty() ? "" : "SHA-256 " + fp.sha256;
  std::string text, cls;
  if (fp.verified) {
    text = verify_state_name(fp.state);
    cls = fp.state == VerifyState::kIntact ? "intact"
          : fp.state == VerifyState::kChanged ? "changed"
          : fp.state == VerifyState::kMissing ? "missing"
                                              : "unchecked";
    title += (title.empty() ? "" : ", ") + std::string("verified ") + local_time(*fp.verified);
  } else {
    text = fp.sha256.empty() ? "no fingerprint" : "fingerprinted";
    cls = "unchecked";
  }
  return "<td class=\"state " + cls + "\" title=\"" + title + "\">" + text + "</td>";
}

void append_file_rows(std::string& out, const LibraryItem& item,
                      const std::vector<const LibraryFile*>& files) {
  for (const LibraryFile* f : files) {
    const char* row = f->kind == FileKind::kOldCopy   ? " class=\"old\""
                      : f->kind == FileKind::kPartial ? " class=\"partial\""
                                                      : "";
    out += "<tr";
    out += row;
    out += "><td class=\"name\"><a href=\"" + html_escape(file_href(item.gamedirectory, f->name)) +
           "\">" + html_escape(f->name) + "</a>";
    if (f->added) out += "<span class=\"new\">new</span>";
    out += "</td><td class=\"size\" title=\"" + std::to_string(f->size) + " bytes\">" +
           human_size(f->size) + "</td><td class=\"date\">" + local_time(f->modified) +
           "</td><td class=\"kind\">" + kind_name(f->kind) + "</td>" + state_cell(*f) +
           "</tr>\n";
  }
}

void append_table(std::string& out, const char* caption, const LibraryItem& item,
                  const std::vector<const LibraryFile*>& files) {
  if (files.empty()) return;
  out +=
      "<table><colgroup><col class=\"name\"><col class=\"size\"><col class=\"date\">"
      "<col class=\"kind\"><col class=\"state\"></colgroup><thead><tr><th>";
  out += caption;
  out +=
      "</th><th class=\"size\">Size</th><th>Modified</th><th>Kind</th><th>Verified</th></tr>"
      "</thead><tbody>\n";
  append_file_rows(out, item, files);
  out += "</tbody></table>\n";
}

std::string plural(uintmax_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string attention_line(const Attention& a) {
  std::string s = kAttentionLabels[static_cast<size_t>(a.kind)];
  if (!a.text.empty()) s += ": " + html_escape(a.text);
  // Addresses stay text: the page links only to files on this disk.
  if (!a.address.empty()) s += " <code>" + html_escape(a.address) + "</code>";
  if (a.since && a.runs > 0) {
    s += " (failing since " + local_time(*a.since) + ", in " +
         plural(static_cast<uintmax_t>(a.runs), "run", "runs") + ")";
  }
  return s;
}

std::string anchor(size_t index) { return "item-" + std::to_string(index + 1); }

void append_item(std::string& out, const LibraryItem& item, size_t index) {
  std::vector<const LibraryFile*> uploads, captures;
  const LibraryFile* newest = nullptr;
  for (const LibraryFile& f : item.files) {
    bool capture =
        f.kind == FileKind::kScreenshot || f.kind == FileKind::kPrint || f.kind == FileKind::kVideo;
    (capture ? captures : uploads).push_back(&f);
    if (f.kind == FileKind::kScreenshot &&
        (!newest || std::tie(f.modified, f.name) > std::tie(newest->modified, newest->name))) {
      newest = &f;
    }
  }
  const std::string title = html_escape(item.title);
  out += "<article class=\"item\" id=\"" + anchor(index) + "\">\n";
  if (newest) {
    std::string href = html_escape(file_href(item.gamedirectory, newest->name));
    out += "<a class=\"thumb\" href=\"" + href + "\"><img src=\"" + href +
           "\" loading=\"lazy\" alt=\"Screenshot of the page of " + title + "\"></a>\n";
  } else {
    out += "<div class=\"nothumb\">no screenshot</div>\n";
  }
  uintmax_t bytes = 0;
  for (const LibraryFile& f : item.files) bytes += f.size;
  out += "<div class=\"body\">\n<h2>" + title + "<span class=\"count\">" +
         plural(item.files.size(), "file", "files") + " · " + human_size(bytes) +
         "</span></h2>\n<p class=\"meta\">";
  if (!item.public_address.empty())
    out += "<code>" + html_escape(item.public_address) + "</code> · ";
  out += item.last_worked_on ? "last worked on " + local_time(*item.last_worked_on)
                             : std::string("not worked on by a run that kept a record");
  out += "</p>\n";
  if (!item.attention.empty()) {
    out += "<ul class=\"attention\">\n";
    for (const Attention& a : item.attention) out += "<li>" + attention_line(a) + "</li>\n";
    out += "</ul>\n";
  }
  if (item.files.empty()) out += "<p class=\"meta\">No files on disk.</p>\n";
  append_table(out, "File", item, uploads);
  append_table(out, "Page capture", item, captures);
  out += "</div>\n</article>\n";
}

// " Last verified on ...: N intact, ..." when the library was verified.
std::string verify_summary(const Library& library) {
  if (!library.last_verify) return "";
  const LastVerify& v = *library.last_verify;
  return " Last verified on " + local_time(v.ended) + ": " + std::to_string(v.intact) +
         " intact, " + std::to_string(v.changed) + " changed, " + std::to_string(v.missing) +
         " missing, " + std::to_string(v.unfingerprinted) + " without a fingerprint.";
}

void append_summary(std::string& out, const Library& library) {
  uintmax_t files = 0, bytes = 0;
  for (const LibraryItem& item : library.items) {
    files += item.files.size();
    for (const LibraryFile& f : item.files) bytes += f.size;
  }
  const LastRun& run = library.last_run;
  out += "<p class=\"summary\">" + plural(library.items.size(), "item", "items") + ", " +
         plural(files, "file", "files") + ", " + human_size(bytes) + ". The last run " +
         (run.completed ? "ended" : "ended early") + " on " + local_time(run.ended) +
         " after working on " +
         plural(static_cast<uintmax_t>(run.items_worked_on), "item", "items") + " and added " +
         plural(static_cast<uintmax_t>(run.files_added), "file", "files") + " (" +
         human_size(run.bytes_added) + ")." + verify_summary(library) + "</p>\n";
}

// What the last run ended with, whatever ended it; older data files,
// which do not say, show nothing here.
void append_last_run(std::string& out, const Library& library) {
  const LastRun& run = library.last_run;
  if (run.outcome.empty()) return;
  out += "<p class=\"summary\" id=\"last-run\">Last run";
  if (run.started) out += " started " + local_time(*run.started) + ",";
  out += " ended " + local_time(run.ended) + ": " + html_escape(run.outcome) +
         (run.outcome.ends_with('.') ? " " : ". ") + html_escape(summary_text(run.summary)) +
         ".</p>\n";
}

void append_attention(std::string& out, const Library& library) {
  std::string list;
  size_t n = 0;
  for (size_t i = 0; i < library.items.size(); ++i) {
    const LibraryItem& item = library.items[i];
    for (const Attention& a : item.attention) {
      list += "<li><a href=\"#" + anchor(i) + "\">" + html_escape(item.title) +
              "</a>: " + attention_line(a) + "</li>\n";
      ++n;
    }
  }
  if (n == 0) return;
  out += "<section id=\"attention\">\n<h2>Needs attention (" + std::to_string(n) +
         ")</h2>\n<ul>\n" + list + "</ul>\n</section>\n";
}

}  // namespace

FileKind classify_file(std::string_view gamedirectory, std::string_view name) {
  const std::string own = std::string(gamedirectory) + "_";
  const bool owned = name.starts_with(own);
  // A partial file and the record of how to continue it beside it.
  if (ends_with(name, ".incomplete") || ends_with(name, ".incomplete.part") ||
      (owned && (ends_with(name, ".part") || ends_with(name, ".ytdl")))) {
    return FileKind::kPartial;
  }
  if (is_old_copy(name)) return FileKind::kOldCopy;
  if (name.starts_with(own + "webpage_screenshot_")) {
    if (ends_with(name, ".png")) return FileKind::kScreenshot;
    if (ends_with(name, ".pdf")) return FileKind::kPrint;
  }
  if (owned) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view ext : kVideoExtensions) {
      if (lower.ends_with(ext)) return FileKind::kVideo;
    }
  }
  return FileKind::kFile;
}

const char* kind_name(FileKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

const char* verify_state_name(VerifyState state) {
  return kVerifyStateNames[static_cast<size_t>(state)];
}

std::string library_json(const Library& library) {
  json items = json::array();
  for (const LibraryItem& item : library.items) items.push_back(item_json(item));
  const LastRun& run = library.last_run;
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
                        {"unfingerprinted", v->unfingerprinted}};
  }
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Library parse_library_json(const std::string& text) {
  try {
    json j = json::parse(text);
    if (!j.is_object() || j.value("format", 0) != 1) {
      throw FormatError("not a library data file of format 1");
    }
    Library library;
    const json run = j.value("last_run", json::object());
    if (run.contains("ended"))
      library.last_run.ended = parse_iso_utc(run["ended"].get<std::string>());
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
    }
    for (const json& item : j.value("items", json::array()))
      library.items.push_back(parse_item(item));
    return library;
  } catch (const json::exception& e) {
    throw FormatError(std::string("library data: ") + e.what());
  }
}

std::string library_html(const Library& library) {
  std::string out;
  out.reserve(4096 + library.items.size() * 2048);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Defence in depth: even markup that slipped through could run no
      // script and fetch nothing but the files beside the page.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src 'self' file:; style-src 'unsafe-inline'\">\n"
      "<title>Library - hoardwick</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>Library</h1>\n";
  append_summary(out, library);
  append_last_run(out, library);
  out += "</header>\n";
  append_attention(out, library);
  out += "<main>\n";
  for (size_t i = 0; i < library.items.size(); ++i) append_item(out, library.items[i], i);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

std::string summary_text(const RunSummary& s) {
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

std::string strip_address_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = std::min(text.find("http://", i), text.find("https://", i));
    if (at == std::string_view::npos) break;
    // The address runs to the first blank, quote, bracket or angle bracket.
    size_t end = text.find_first_of(" \t\r\n\"'<>()[]{}", at);
    if (end == std::string_view::npos) end = text.size();
    // Punctuation that ends a sentence or a list item is not the address's.
    size_t keep = end;
    while (keep > at && std::string_view(",.;:").find(text[keep - 1]) != std::string_view::npos) {
      --keep;
    }
    std::string_view address = text.substr(at, keep - at);
    out.append(text.substr(i, at - i));
    out.append(address.substr(0, address.find_first_of("?#")));
    out.append(text.substr(keep, end - keep));
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence_length(text.substr(i));
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
          out += kReplacement;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string file_href(std::string_view gamedirectory, std::string_view name) {
  return url_encode(gamedirectory) + "/" + url_encode(name);
}

std::string human_size(uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Move up while the rounded figure would need a fourth digit.
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  std::snprintf(buf, sizeof buf, "%.*f %s", decimals, value, units[unit]);
  return buf;
}

}  // namespace hw
