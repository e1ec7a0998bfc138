// The library's data and its page: file kinds, the data file's round trip
// and what the page shows of a small library.
#include "app/library_page.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/library_html.h"
#include "app/listing.h"
#include "core/errors.h"

namespace hw {
namespace {

TEST(LibraryPage, FileKinds) {
  struct Case {
    std::string name;
    FileKind kind;
  } cases[] = {
      {"StarCourier-Windows.zip", FileKind::kFile},
      {"StarCourier-Windows.zip.incomplete", FileKind::kPartial},
      // the record that lets a cut transfer go on is no file of the backup
      {"StarCourier-Windows.zip.incomplete.part", FileKind::kPartial},
      {"star_trailer.mp4.part", FileKind::kPartial},
      {"StarCourier-Windows.zip_20261216031207.old", FileKind::kOldCopy},
      {"notes.old", FileKind::kFile},  // no stamp: the user's own file
      {"StarCourier-Windows.zip_2026121603120.old", FileKind::kFile},
      // a second old copy within one second, and what is no such form
      {"StarCourier-Windows.zip_20261216031207_2.old", FileKind::kOldCopy},
      {"StarCourier-Windows.zip_20261216031207_12.old", FileKind::kOldCopy},
      {"StarCourier-Windows.zip_20261216031207_.old", FileKind::kFile},
      {"StarCourier-Windows.zip_20261216031207_02.old", FileKind::kFile},
      {"StarCourier-Windows.zip_20261216031207_x.old", FileKind::kFile},
      {"_20261216031207.old", FileKind::kFile},
      {"star_webpage_screenshot_20261216.png", FileKind::kScreenshot},
      {"star_webpage_screenshot_20261216.pdf", FileKind::kPrint},
      {"star_webpage_screenshot_.png", FileKind::kScreenshot},
      {"other_webpage_screenshot_20261216.png", FileKind::kFile},
      {"star_star-trailer.mp4", FileKind::kVideo},
      {"star_clip.WEBM", FileKind::kVideo},
      {"star_manual.pdf", FileKind::kFile},
      {"trailer.mp4", FileKind::kFile},  // an upload, not named by the video stage
  };
  for (const Case& c : cases) EXPECT_EQ(classify_file("star", c.name), c.kind) << c.name;
}

Library sample() {
  Library library;
  library.last_run = {1765854727, false, 2, 3, 3 << 20};
  LibraryItem star{
      "star-courier", "Star Courier", "https://store.example/star-courier", 1765854000, {}, {}};
  star.files = {
      {"StarCourier-Windows.zip", 2097152, 1708423200, FileKind::kFile, true, {}},
      {"StarCourier-Windows.zip_20261216031207.old", 2097152, 1708423200, FileKind::kOldCopy,
       false, {}},
      {"big.zip.incomplete", 1000, 1708423200, FileKind::kPartial, false, {}},
      {"star-courier_webpage_screenshot_20261201.png", 10, 1764547200, FileKind::kScreenshot,
       false, {}},
      {"star-courier_webpage_screenshot_20261216.png", 10, 1765854000, FileKind::kScreenshot, true, {}},
      {"star-courier_webpage_screenshot_20261216.pdf", 10, 1765854000, FileKind::kPrint, true, {}},
      {"star-courier_trailer.mp4", 262144, 1705361400, FileKind::kVideo, false, {}},
  };
  star.slug = star.title;
  LibraryItem odd{"odd names", "<script>alert(2)</script>Odd", "", std::nullopt, {}, {}, "Odd"};
  odd.files = {{"<img src=x onerror=alert(1)>.zip", 4096, 1709802000, FileKind::kFile, false, {}},
               {"bad\xFFname.bin", 1, 0, FileKind::kFile, false, {}}};
  odd.attention = {
      {AttentionKind::kGoogleDrive, "", "https://drive.google.com/file/d/1/view?a=1&b=<2>"},
      {AttentionKind::kRunEnded, "the run ended: FormatError: <b>", ""}};
  library.items = {star, odd};
  return library;
}

TEST(LibraryPage, DataFileRoundTrip) {
  Library in = sample();
  std::string text = library_json(in);
  EXPECT_NE(text.find("\"kind\": \"old copy\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"last_worked_on\": \"2025-12-16T03:00:00Z\""), std::string::npos) << text;
  Library out = parse_library_json(text);
  EXPECT_EQ(library_json(out), text);
  EXPECT_EQ(out.last_run.bytes_added, uintmax_t{3} << 20);
  EXPECT_FALSE(out.last_run.completed);
  ASSERT_EQ(out.items.size(), 2u);
  EXPECT_EQ(out.items[1].attention, in.items[1].attention);
  EXPECT_FALSE(out.items[1].last_worked_on);
  // A name that is not UTF-8 cannot be JSON text as it is: its bytes are
  // kept escaped beside it, and read back as they were.
  EXPECT_NE(text.find("\"name\": \"bad\xEF\xBF\xBDname.bin\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"name_bytes\": \"bad%FFname.bin\""), std::string::npos) << text;
  EXPECT_EQ(out.items[1].files[1].name, in.items[1].files[1].name);
}

// In order: empty text, JSON that is no object, another format number, an item without its
// directory, a time that does not parse and an unknown attention kind. Each has to end in
// FormatError rather than in a library with pieces left out.
TEST(LibraryPage, DataFilesThatAreNotOneAreRefused) {
  for (const char* text : {"", "[]", "{\"format\": 2}", "{\"format\": 1, \"items\": [{}]}",
                           "{\"format\": 1, \"items\": [{\"gamedirectory\": \"a\", \"files\": "
                           "[{\"name\": \"x\", \"modified\": \"yesterday\"}]}]}",
                           "{\"format\": 1, \"items\": [{\"gamedirectory\": \"a\", "
                           "\"needs_attention\": [{\"kind\": \"gremlins\"}]}]}"}) {
    EXPECT_THROW(parse_library_json(text), FormatError) << text;
  }
}

TEST(LibraryPage, PageShowsEveryTextEscapedAndLinksOnlyToFilesBesideIt) {
  const std::string html = library_html(sample());
  // One script, the page's own, which the page's policy names by its hash.
  const size_t script = html.find("<script");
  EXPECT_NE(script, std::string::npos);
  EXPECT_EQ(html.find("<script", script + 1), std::string::npos);
  EXPECT_NE(html.find("script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // The item's line: its title, its files and bytes, its state; the slug
  // and directory below.
  EXPECT_NE(html.find("<h2><a href=\"#item-2\">&lt;script&gt;alert(2)&lt;/script&gt;Odd</a>"
                      "<span class=\"count\">2 files · 4.00 KiB</span><span class=\"st "
                      "warn\">needs attention</span></h2>\n<p class=\"slug\">Odd · <code>odd "
                      "names/</code></p>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(">&lt;img src=x onerror=alert(1)&gt;.zip</a>"), std::string::npos);
  EXPECT_NE(html.find("bad\xEF\xBF\xBDname.bin"), std::string::npos);

  // Every link: an item of this page, or a file under its directory.
  std::regex href("href=\"([^\"]*)\"");
  std::vector<std::string> hrefs;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator();
       ++it) {
    hrefs.push_back((*it)[1]);
  }
  std::regex local(R"(#item-[0-9]+|[A-Za-z0-9._~%-]+/[A-Za-z0-9._~%-]+)");
  for (const std::string& h : hrefs) EXPECT_TRUE(std::regex_match(h, local)) << h;
  EXPECT_NE(std::find(hrefs.begin(), hrefs.end(), "odd%20names/bad%FFname.bin"), hrefs.end());

  // The newest screenshot's preview is the thumbnail, loaded lazily, and
  // links the screenshot; without a preview the screenshot stands in.
  const std::string shot = "star-courier/star-courier_webpage_screenshot_20261216.png";
  EXPECT_NE(html.find("<a class=\"thumb\" href=\"" + shot +
                      "\" title=\"The full screenshot\">"
                      "<img src=\"" +
                      shot + "\" loading=\"lazy\""),
            std::string::npos);
  Library previewed = sample();
  previewed.items[0].files[4].preview = true;
  EXPECT_NE(library_html(previewed).find(
                "<img src=\"star-courier/hoardwick-preview_star-courier_webpage_screenshot_"
                "20261216.png\" loading=\"lazy\""),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"nothumb\">"), std::string::npos);  // the odd item has none
  EXPECT_NE(html.find("<tr class=\"old\"><td class=\"name\"><a href=\"star-courier/"
                      "StarCourier-Windows.zip_20261216031207.old\">"),
            std::string::npos);
  EXPECT_NE(html.find("<tr class=\"partial\">"), std::string::npos);
  EXPECT_NE(html.find("<td title=\"2097152 bytes\">2.00 MiB</td>"), std::string::npos);

  // The run that ended inside an item comes first, in the red box, with
  // what to do; then what to fetch by hand, by host. Entries lead to the
  // item; addresses are text.
  const size_t alarm = html.find("<section id=\"alarm\" role=\"alert\">");
  EXPECT_NE(html.find("<a href=\"#item-2\">&lt;script&gt;alert(2)&lt;/script&gt;Odd</a>: The run "
                      "ended here: the run ended: FormatError: &lt;b&gt;</li>",
                      alarm),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<strong>What to do:</strong> Run again", alarm), std::string::npos);
  EXPECT_NE(
      html.find("<h2>Needs attention: 1 item</h2>\n<h3>To fetch by hand, by host</h3>\n"
                "<ul id=\"by-hand\">\n<li><code>drive.google.com</code>\n<ul>\n<li><a "
                "href=\"#item-2\">&lt;script&gt;alert(2)&lt;/script&gt;Odd</a>: On Google Drive, "
                "not fetched <code>https://drive.google.com/file/d/1/view?a=1&amp;b=&lt;2&gt;"
                "</code></li>\n",
                alarm),
      std::string::npos)
      << html;
  // The filters' flags (needs attention; new files, old copies) and what
  // the search looks through.
  EXPECT_NE(html.find("<article class=\"item\" id=\"item-2\" data-f=\"a\" data-s=\""),
            std::string::npos);
  EXPECT_NE(html.find("<article class=\"item\" id=\"item-1\" data-f=\"no\" data-s=\"star "
                      "courier star courier star-courier starcourier-windows.zip "),
            std::string::npos);
  EXPECT_NE(html.find("2 items, 9 files, 4.25 MiB. The last run ended early on "),
            std::string::npos);
  EXPECT_NE(html.find(" after working on 2 items and added 3 files (3.00 MiB).</p>"),
            std::string::npos);
}

// Only the second item of the sample has entries, so clearing it empties the list for the whole
// library.
TEST(LibraryPage, NoAttentionSectionWhenNothingNeedsIt) {
  Library library = sample();
  library.items[1].attention.clear();
  EXPECT_EQ(library_html(library).find("id=\"attention\""), std::string::npos);
}

// The run's outcome and summary go into the data file and the page's top.
TEST(LibraryPage, LastRunOutcomeAndSummary) {
  Library in = sample();
  in.last_run.started = 1765854000;
  in.last_run.outcome = "interrupted at item 2 of 4";
  in.last_run.summary = {3, 1, 7, 2, 1536, 1, 3725};
  in.items[1].attention.push_back({AttentionKind::kFileFailed, "NetworkError: cut",
                                   "https://cdn.example/f.bin", 1764547200, 3});
  const std::string text = library_json(in);
  Library out = parse_library_json(text);
  EXPECT_EQ(library_json(out), text);
  EXPECT_EQ(out.last_run.outcome, in.last_run.outcome);
  EXPECT_EQ(out.last_run.started, in.last_run.started);
  EXPECT_EQ(out.last_run.summary.wall_seconds, 3725);
  EXPECT_EQ(out.items[1].attention, in.items[1].attention);
  EXPECT_EQ(summary_text(in.last_run.summary),
            "Files: 3 new, 1 updated, 7 skipped as complete, 2 failed; 1.50 KiB received; "
            "1 item needing attention; wall time 1:02:05");
  const std::string html = library_html(in);
  EXPECT_NE(html.find(": interrupted at item 2 of 4. Files: 3 new,"), std::string::npos) << html;
  EXPECT_NE(html.find("File could not be fetched: NetworkError: cut <code>https://cdn.example/"
                      "f.bin</code> (failing since "),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(", in 3 runs)"), std::string::npos) << html;
  // Failed files stand grouped by item, before what to fetch by hand.
  const size_t failed = html.find(
      "<h3>Could not be fetched, by item</h3>\n<ul id=\"failed\">\n"
      "<li><a href=\"#item-2\">");
  EXPECT_NE(failed, std::string::npos) << html;
  EXPECT_LT(failed, html.find("<h3>To fetch by hand, by host</h3>"));
  EXPECT_NE(html.find("<h2>Needs attention: 1 item</h2>"), std::string::npos);

  // A sign-in that failed: the red box says to export the cookies anew.
  in.last_run.outcome = "could not sign in: Not properly authenticated, please provide cookies.";
  for (LibraryItem& item : in.items) item.attention.clear();
  const std::string signed_out = library_html(in);
  const size_t alarm = signed_out.find("<section id=\"alarm\"");
  EXPECT_NE(signed_out.find("<strong>What to do:</strong> Export the cookies anew", alarm),
            std::string::npos)
      << signed_out;
}

// The title as the purchases list shows it: white space tidied, control
// characters escaped, every letter kept.
TEST(LibraryPage, TitlesKeepTheirLetters) {
  EXPECT_EQ(tidy_title("  東方の夜\t (Night\n\n of \xC2\xA0the East) 42 "),
            "東方の夜 (Night of the East) 42");
  EXPECT_EQ(tidy_title("Ω Protocol\x07 99\x1b"), "Ω Protocol\\x07 99\\x1b");
  EXPECT_EQ(tidy_title("Café"), "Café");
  EXPECT_EQ(tidy_title(" \n "), "");
  Library in = sample();
  in.items[0].title = "東方の夜 Ω";
  const Library out = parse_library_json(library_json(in));
  EXPECT_EQ(out.items[0].title, "東方の夜 Ω");
  EXPECT_EQ(out.items[0].slug, "Star Courier");
  // Data written before titles were kept: the title was the slug.
  const Library old =
      parse_library_json(R"({"format": 1, "items": [{"gamedirectory": "d", "title": "Cafe"}]})");
  EXPECT_EQ(old.items[0].slug, "Cafe");
}

}  // namespace
}  // namespace hw
