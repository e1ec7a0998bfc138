#include "app/library_html.h"

#include <array>
#include <chrono>
#include <map>
#include <tuple>

#include "app/library_html_css.h"
#include "app/library_html_js.h"
#include "app/library_text.h"
#include "platform/clock.h"
#include "platform/sha256.h"

namespace hw {
namespace {

// How the page introduces each kind of entry.
constexpr std::array<const char*, 8> kAttentionLabels = {"On Google Drive, not fetched",
                                                         "On another host, not fetched",
                                                         "Download page could not be read",
                                                         "Page capture failed",
                                                         "The run ended here",
                                                         "File could not be fetched",
                                                         "Video could not be fetched",
                                                         "Not as fingerprinted"};

std::string local_time(int64_t t) {
  return format_local(std::chrono::system_clock::from_time_t(static_cast<time_t>(t)),
                      "%Y-%m-%d %H:%M");
}

// The file's fingerprint and what its last verification found; the
// fingerprint itself in the cell's title.
std::string state_cell(const LibraryFile& f) {
  const FileFingerprint& fp = f.fingerprint;
  if (f.kind == FileKind::kPartial) return "<td class=\"state unchecked\"></td>";
  std::string title = fp.sha256.empty() ? "" : "SHA-256 " + fp.sha256;
  std::string text, cls;
  if (fp.verified) {
    text = verify_state_name(fp.state);
    cls = fp.state == VerifyState::kIntact    ? "intact"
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
    // Columns are told apart by their place (the style sheet's
    // nth-child), which keeps a page of many thousand rows light.
    out += "</td><td title=\"" + std::to_string(f->size) + " bytes\">" + human_size(f->size) +
           "</td><td>" + local_time(f->modified) + "</td><td>" + kind_name(f->kind) + "</td>" +
           state_cell(*f) + "</tr>\n";
  }
}

void append_table(std::string& out, const char* caption, const LibraryItem& item,
                  const std::vector<const LibraryFile*>& files) {
  if (files.empty()) return;
  out += "<table><thead><tr><th>";
  out += caption;
  out +=
      "</th><th>Size</th><th>Modified</th><th>Kind</th><th>Verified</th></tr>"
      "</thead><tbody>\n";
  append_file_rows(out, item, files);
  out += "</tbody></table>\n";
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

// The newest screenshot of the item, or null.
const LibraryFile* newest_screenshot(const LibraryItem& item) {
  const LibraryFile* newest = nullptr;
  for (const LibraryFile& f : item.files) {
    if (f.kind == FileKind::kScreenshot &&
        (!newest || std::tie(f.modified, f.name) > std::tie(newest->modified, newest->name))) {
      newest = &f;
    }
  }
  return newest;
}

// The flags the page's filters test: "a" needs attention, "n" a file new
// in the last run, "o" an old copy kept.
std::string item_flags(const LibraryItem& item) {
  bool added = false, old = false;
  for (const LibraryFile& f : item.files) {
    added |= f.added && f.kind != FileKind::kOldCopy && f.kind != FileKind::kPartial;
    old |= f.kind == FileKind::kOldCopy;
  }
  return std::string(item.attention.empty() ? "" : "a") + (added ? "n" : "") + (old ? "o" : "");
}

// What the search box looks through: title, slug, directory and file
// names, lower-cased (ASCII; other letters match as they are written).
std::string search_text(const LibraryItem& item) {
  std::string s = item.title + " " + item.slug + " " + item.gamedirectory;
  for (const LibraryFile& f : item.files) s += " " + f.name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The item's state in a word or two, for its folded line.
std::string item_state(const std::string& flags) {
  if (flags.find('a') != std::string::npos) return "<span class=\"st warn\">needs attention</span>";
  if (flags.find('n') != std::string::npos) return "<span class=\"st ok\">new files</span>";
  return "<span class=\"st\">up to date</span>";
}

void append_thumb(std::string& out, const LibraryItem& item, const std::string& title) {
  const LibraryFile* newest = newest_screenshot(item);
  if (!newest) {
    out += "<div class=\"nothumb\">no screenshot</div>\n";
    return;
  }
  const std::string href = html_escape(file_href(item.gamedirectory, newest->name));
  const std::string src =
      newest->preview ? html_escape(file_href(item.gamedirectory, preview_name(newest->name)))
                      : href;
  out += "<a class=\"thumb\" href=\"" + href + "\" title=\"The full screenshot\"><img src=\"" +
         src + "\" loading=\"lazy\" alt=\"Screenshot of the page of " + title + "\"></a>\n";
}

void append_item(std::string& out, const LibraryItem& item, size_t index) {
  std::vector<const LibraryFile*> uploads, captures;
  uintmax_t bytes = 0;
  for (const LibraryFile& f : item.files) {
    bool capture =
        f.kind == FileKind::kScreenshot || f.kind == FileKind::kPrint || f.kind == FileKind::kVideo;
    (capture ? captures : uploads).push_back(&f);
    bytes += f.size;
  }
  const std::string title = html_escape(item.title);
  const std::string flags = item_flags(item);
  out += "<article class=\"item\" id=\"" + anchor(index) + "\" data-f=\"" + flags + "\" data-s=\"" +
         html_escape(search_text(item)) + "\">\n<h2><a href=\"#" + anchor(index) + "\">" + title +
         "</a><span class=\"count\">" + plural(item.files.size(), "file", "files") + " · " +
         human_size(bytes) + "</span>" + item_state(flags) + "</h2>\n<p class=\"slug\">" +
         (item.slug.empty() || item.slug == item.title ? "" : html_escape(item.slug) + " · ") +
         "<code>" + html_escape(item.gamedirectory) + "/</code></p>\n<div class=\"body\">\n";
  append_thumb(out, item, title);
  out += "<div class=\"facts\">\n<p class=\"meta\">";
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
  for (const std::string& name : item.left_out) {
    out += "<p class=\"meta\"><code>" + html_escape(name) + "</code>: left out by skip_files</p>\n";
  }
  if (item.files.empty()) out += "<p class=\"meta\">No files on disk.</p>\n";
  append_table(out, "File", item, uploads);
  append_table(out, "Page capture", item, captures);
  out += "</div>\n</div>\n</article>\n";
}

// " Last verified on ...: N intact, ..." when the library was verified.
std::string verify_summary(const Library& library) {
  if (!library.last_verify) return "";
  const LastVerify& v = *library.last_verify;
  return " Last verified on " + local_time(v.ended) + ": " + std::to_string(v.intact) +
         " intact, " + std::to_string(v.changed) + " changed, " + std::to_string(v.missing) +
         " missing, " + std::to_string(v.unfingerprinted) + " without a fingerprint" +
         (v.unreadable ? ", " + std::to_string(v.unreadable) + " items unreadable." : ".");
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

// The host of `address` ("drive.google.com"), or the address itself.
std::string host_of(const std::string& address) {
  const size_t from = address.find("://");
  if (from == std::string::npos) return address;
  const size_t end = address.find_first_of("/?#", from + 3);
  return address.substr(from + 3, end == std::string::npos ? std::string::npos : end - from - 3);
}

// What to do after a run that did not complete, by how it ended.
std::string what_to_do(const std::string& outcome) {
  if (outcome.starts_with("could not sign in"))
    return "Export the cookies anew from a browser that is signed in to the storefront, save "
           "them as the cookie file, and run again.";
  if (outcome.starts_with("the purchases list could not be read"))
    return "Run again once the storefront answers; nothing was changed.";
  return "Run again: the next run carries on with the item where this one stopped.";
}

// The red box: the run did not complete, or ended inside items.
void append_alarm(std::string& out, const Library& library) {
  const LastRun& run = library.last_run;
  std::string ended;
  for (size_t i = 0; i < library.items.size(); ++i) {
    for (const Attention& a : library.items[i].attention) {
      if (a.kind != AttentionKind::kRunEnded) continue;
      ended += "<li><a href=\"#" + anchor(i) + "\">" + html_escape(library.items[i].title) +
               "</a>: " + attention_line(a) + "</li>\n";
    }
  }
  const bool failed = !run.completed || (!run.outcome.empty() && run.outcome != "completed");
  if (!failed && ended.empty()) return;
  out += "<section id=\"alarm\" role=\"alert\">\n<h2>The last run did not complete</h2>\n<p>";
  if (!run.outcome.empty())
    out += html_escape(run.outcome) + (run.outcome.ends_with('.') ? " " : ". ");
  out += "<strong>What to do:</strong> " + what_to_do(run.outcome) + "</p>\n";
  if (!ended.empty()) out += "<ul>\n" + ended + "</ul>\n";
  out += "</section>\n";
}

bool by_hand(AttentionKind kind) {
  return kind == AttentionKind::kGoogleDrive || kind == AttentionKind::kOtherHost;
}

// Failed files and other problems grouped by item, then the files to
// fetch by hand grouped by host. Its count is the items with an entry,
// as the run's summary line counts them.
void append_attention(std::string& out, const Library& library) {
  std::string failed;
  std::map<std::string, std::string> hosts;
  size_t n = 0;
  for (size_t i = 0; i < library.items.size(); ++i) {
    const LibraryItem& item = library.items[i];
    const std::string link = "<a href=\"#" + anchor(i) + "\">" + html_escape(item.title) + "</a>";
    std::string lines;
    for (const Attention& a : item.attention) {
      if (by_hand(a.kind)) {
        hosts[host_of(a.address)] += "<li>" + link + ": " + attention_line(a) + "</li>\n";
      } else if (a.kind != AttentionKind::kRunEnded) {
        lines += "<li>" + attention_line(a) + "</li>\n";
      }
    }
    if (!lines.empty()) failed += "<li>" + link + "\n<ul>\n" + lines + "</ul></li>\n";
    if (!item.attention.empty()) ++n;
  }
  if (n == 0) return;
  out +=
      "<section id=\"attention\">\n<h2>Needs attention: " + plural(n, "item", "items") + "</h2>\n";
  if (!failed.empty())
    out += "<h3>Could not be fetched, by item</h3>\n<ul id=\"failed\">\n" + failed + "</ul>\n";
  if (!hosts.empty()) {
    out += "<h3>To fetch by hand, by host</h3>\n<ul id=\"by-hand\">\n";
    for (const auto& [host, lines] : hosts)
      out += "<li><code>" + html_escape(host) + "</code>\n<ul>\n" + lines + "</ul></li>\n";
    out += "</ul>\n";
  }
  out += "</section>\n";
}

// The search box and filters (shown by the script that works them) and
// the index of items.
void append_tools(std::string& out, const Library& library) {
  out +=
      "<nav id=\"tools\" hidden><input id=\"search\" type=\"search\" placeholder=\"Search "
      "titles, slugs and file names\" aria-label=\"Search\">"
      "<label><input type=\"checkbox\" value=\"a\"> needs attention</label>"
      "<label><input type=\"checkbox\" value=\"n\"> new in the last run</label>"
      "<label><input type=\"checkbox\" value=\"o\"> has old copies</label>"
      "<button id=\"all\" type=\"button\">Open or fold all</button>"
      "<span id=\"shown\"></span></nav>\n";
  if (library.items.empty()) return;
  out += "<details id=\"index\" open><summary>Index of " +
         plural(library.items.size(), "item", "items") + "</summary>\n<ol>\n";
  for (size_t i = 0; i < library.items.size(); ++i) {
    out += "<li data-for=\"" + anchor(i) + "\"><a href=\"#" + anchor(i) + "\">" +
           html_escape(library.items[i].title) + "</a></li>\n";
  }
  out += "</ol>\n</details>\n";
}

// The bytes that the hex digits `hex` spell, in base64.
std::string base64_of_hex(const std::string& hex) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// The script's hash as the Content-Security-Policy names it, which lets
// that script and no other run.
std::string script_source() {
  static const std::string hash = [] {
    Sha256 digest;
    digest.update(kLibraryPageScript.data(), kLibraryPageScript.size());
    return "'sha256-" + base64_of_hex(digest.hex_digest()) + "'";
  }();
  return hash;
}

}  // namespace

std::string library_html(const Library& library) {
  std::string out;
  out.reserve(8192 + library.items.size() * 2048);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Defence in depth: even markup that slipped through could run no
      // script but the page's own and fetch nothing but the files beside
      // the page.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src 'self' file:; style-src 'unsafe-inline'; script-src " +
      script_source() + "\">\n<title>Library - hoardwick</title>\n<style>\n";
  // app/library_html.css: one layout for every item. The thumbnail column
  // has one width whether or not an item has a screenshot, and every table
  // shares one fixed set of column widths, so columns line up down the
  // whole page. Narrow windows stack the thumbnail above the tables and
  // give each file a block of its own: the name on a line, its facts below.
  out += kLibraryPageCss;
  out += "</style>\n<script>";
  out += kLibraryPageScript;
  out += "</script>\n</head>\n<body>\n<header>\n<h1>Library</h1>\n";
  append_summary(out, library);
  append_last_run(out, library);
  out += "</header>\n";
  append_alarm(out, library);
  append_attention(out, library);
  append_tools(out, library);
  out += "<main>\n";
  for (size_t i = 0; i < library.items.size(); ++i) append_item(out, library.items[i], i);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace hw
