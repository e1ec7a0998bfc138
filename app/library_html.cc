#include "app/library_html.h"

#include <array>
#include <chrono>
#include <tuple>

#include "app/library_html_css.h"
#include "app/library_text.h"
#include "platform/clock.h"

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
    out += "</td><td class=\"size\" title=\"" + std::to_string(f->size) + " bytes\">" +
           human_size(f->size) + "</td><td class=\"date\">" + local_time(f->modified) +
           "</td><td class=\"kind\">" + kind_name(f->kind) + "</td>" + state_cell(*f) + "</tr>\n";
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
  for (const std::string& name : item.left_out) {
    out += "<p class=\"meta\"><code>" + html_escape(name) + "</code>: left out by skip_files</p>\n";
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
      "<title>Library - hoardwick</title>\n<style>\n";
  // app/library_html.css: one layout for every item. The thumbnail column
  // has one width whether or not an item has a screenshot, and every table
  // shares one fixed set of column widths, so columns line up down the
  // whole page. Narrow windows stack the thumbnail above the tables and
  // give each file a block of its own: the name on a line, its facts below.
  out += kLibraryPageCss;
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

}  // namespace hw
