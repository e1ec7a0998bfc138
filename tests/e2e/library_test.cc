// The library page end to end: a backup of the library scenario (the demo's
// items, a download page answering 404, markup in a title and in a file
// name), then the page opened from the disk in headless Chromium through the
// project's WebDriver client and checked from the page itself; a second run
// on one item (resume marker) keeps every other item's entries, and so does
// a third that ends early inside that item, writing a complete page.
#include <gtest/gtest.h>

#include <regex>

#include "browser/chrome_browser.h"
#include "browser/chrome_options.h"
#include "browser/driver_manager.h"
#include "tests/e2e/harness.h"
#include "tests/unit/sha256sum.h"

namespace hw::e2e {
namespace {

using nlohmann::json;

const std::string kPort = std::to_string(HW_FAKE_PORT);
const std::string kMarkupName = "<img src=x onerror=alert(1)>.zip";
const std::string kMarkupTitle = "<script>alert(2)</script>Odd & \"Names\"";
const char* const kEastTitle = "東方の夜 Hollow Lantern";
const char* const kOmegaTitle = "Ω Protocol: Lost Signal";

// Secrets of the scenario: purchase keys, CSRF tokens, the session cookie.
const char* const kSecrets[] = {"pkSc7Hq2Ls9Xb4",          "pkCs1Aa2Bb3Cc4",
                                "pkHl3Vn8Rt1Qa6",          "pkLsGone40404",
                                "pkOn5odd50505",           "csrf-Sc8d7f6e5a4b3c2d1e",
                                "csrf-Cs0a1b2c3d4e5f6a7b", "csrf-Hl9f8e7d6c5b4a3f2e",
                                "csrf-On5e4d3c2b1a0f9e8d", "hw-session-4f1d2c9a7e"};

// The path a file:// address names, its escapes decoded.
std::string file_path_of(const std::string& url) {
  std::string path = url.substr(0, url.find('#'));
  EXPECT_TRUE(path.starts_with("file://")) << url;
  path = path.substr(7);
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// What the page shows, read by scripts in the browser.
struct PageView {
  json titles, failed, by_hand, alarm, links, images, file_names;
  std::map<std::string, json> found;  // per search typed: the titles still shown
  json filtered, folding;
  json columns;       // per table: the x of each column's heading, at 1280 px
  int narrow_overflow = -1;  // px the page runs wider than a 420 px window
  int scripts = -1, handlers = -1;
  int alerts = -1;  // dialogs found open; -1: could not tell
};

PageView view_page(const fs::path& page, const fs::path& home) {
  ChromeBrowser browser(chromedriver_path(), capture_chrome_options().capabilities(),
                        {{"HOME", home.string()}});
  WebDriverSession& s = browser.session();
  s.navigate_to("file://" + page.string());
  // A dialog the page opened answers the next command with "unexpected
  // alert open".
  auto dialogs = [&s]() {
    try {
      s.current_url();
      return 0;
    } catch (const WebDriverError& e) {
      return e.code() == "unexpected alert open" ? 1 : -1;
    }
  };
  PageView v;
  v.alerts = dialogs();
  v.titles = s.execute_script(
      "return [...document.querySelectorAll('article.item h2')].map(e => e.firstChild.textContent);");
  const char* texts = "].map(e => e.textContent.replace(/\\s+/g, ' ').trim());";
  v.failed =
      s.execute_script(std::string("return [...document.querySelectorAll('#failed > li')") + texts);
  v.by_hand = s.execute_script(
      std::string("return [...document.querySelectorAll('#by-hand > li')") + texts);
  v.alarm = s.execute_script(std::string("return [...document.querySelectorAll('#alarm')") + texts);
  // Typed into the search box as a person would, letter by letter.
  for (const char* typed : {"東方", "Ω Protocol", "StarCourier-Windows", "hollow-lantern"}) {
    s.execute_script("const b = document.getElementById('search'); b.value = ''; b.focus();");
    s.execute_cdp("Input.insertText", {{"text", typed}});
    v.found[typed] = s.execute_script(
        "return [...document.querySelectorAll('article.item:not([hidden]) h2 a')]"
        ".map(e => e.textContent);");
  }
  s.execute_script(
      "const b = document.getElementById('search'); b.value = '';"
      "b.dispatchEvent(new Event('input'));");
  // The filter for what needs attention; then a click opens an item and
  // the address keeps it, and a second click folds it again.
  v.filtered = s.execute_script(R"(
    const box = document.querySelector('#tools input[value=a]');
    box.click();
    const shown = [...document.querySelectorAll('article.item:not([hidden]) h2 a')]
        .map(e => e.textContent);
    box.click();
    return shown;)");
  v.folding = s.execute_script(R"(
    const item = document.getElementById('item-2'), link = item.querySelector('h2 a');
    const body = () => getComputedStyle(item.querySelector('.body')).display;
    const out = [body()];
    link.click();
    out.push(body(), location.hash);
    link.click();
    out.push(body(), location.hash);
    return out;)");
  s.execute_script("document.getElementById('all').click();");
  v.links = s.execute_script(
      "return [...document.links].map(a => [a.href, a.hash ? "
      "!!document.getElementById(a.hash.slice(1)) : true, a.textContent]);");
  v.file_names = s.execute_script(
      "return [...document.querySelectorAll('td.name a')].map(a => a.textContent);");
  s.set_window_rect(1280, 1000);
  v.columns = s.execute_script(
      "return [...document.querySelectorAll('article.item table')].map(t => "
      "[...t.querySelectorAll('th')].map(th => Math.round(th.getBoundingClientRect().x)));");
  s.set_window_rect(420, 900);
  v.narrow_overflow =
      s.execute_script("return document.documentElement.scrollWidth - window.innerWidth;")
          .get<int>();
  s.set_window_rect(1280, 1000);
  v.scripts = s.execute_script("return document.scripts.length;").get<int>();
  v.handlers = s.execute_script(
                    "return [...document.querySelectorAll('*')].filter(e => "
                    "[...e.attributes].some(a => a.name.startsWith('on'))).length;")
                   .get<int>();
  // Thumbnails load lazily: bring each into view as a reader scrolling
  // down would, and wait for it.
  s.set_script_timeout(std::chrono::seconds(60));
  v.images = s.execute_async_script(R"(
    const done = arguments[arguments.length - 1];
    (async () => {
      const out = [];
      for (const img of document.images) {
        img.scrollIntoView();
        for (let i = 0; i < 400 && !(img.complete && img.naturalWidth > 0); ++i) {
          await new Promise(r => setTimeout(r, 25));
        }
        out.push([img.src, img.naturalWidth]);
      }
      done(out);
    })();)");
  v.alerts += dialogs();  // also none once every image has loaded or failed
  browser.close();
  return v;
}

// With script off: the item bodies shown (display other than none), of
// all items.
json bodies_without_script(const fs::path& page, const fs::path& home) {
  ChromeOptions options = capture_chrome_options();
  options.args.push_back("--blink-settings=scriptEnabled=false");
  ChromeBrowser browser(chromedriver_path(), options.capabilities(), {{"HOME", home.string()}});
  WebDriverSession& s = browser.session();
  s.navigate_to("file://" + page.string());
  // WebDriver's own scripts still run; the page's does not.
  json shown = s.execute_script(
      "return [document.querySelectorAll('article.item').length,"
      " [...document.querySelectorAll('article.item > .body')]"
      ".filter(b => getComputedStyle(b).display !== 'none').length,"
      " document.documentElement.classList.contains('js')];");
  browser.close();
  return shown;
}

struct Library : ::testing::Test {
  TempDir dir;
  fs::path home = make_chrome_home(dir / "home");
  fs::path downloads = fs::canonical(dir.path()) / "Downloads";

  RunResult run(const fake::FakeStorefront& store) {
    write_file(dir / "hoardwick.ini",
               "[DEFAULT]\ncreate_png = ON\ncreate_pdf = ON\ndownload_videos = ON\n");
    write_cookie_file(dir.path(), *store.session_cookie());
    return run_hoardwick(dir.path(), {{"HOME", home.string()}}, 300s);
  }
  json data() const { return json::parse(read_file(downloads / "hoardwick-library.json")); }
};

// The items' records without the one named, to compare across runs.
json records_except(const json& data, const std::string& gamedirectory) {
  json out = json::array();
  for (const json& item : data["items"]) {
    if (item["gamedirectory"] == gamedirectory) continue;
    out.push_back(
        {item["gamedirectory"], item["title"], item["last_worked_on"], item["needs_attention"]});
  }
  return out;
}

TEST_F(Library, PageShowsTheBackupAndLaterRunsOnOneItemKeepTheOthers) {
  auto store = start_storefront("library");
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(strip_timestamps(r.out).find("\n[INFO] Library page written to "
                                         "Downloads/hoardwick-library.html\n[INFO] Files: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nDone\n")) << r.out;
  const std::string html = read_file(downloads / "hoardwick-library.html");
  const std::string data_text = read_file(downloads / "hoardwick-library.json");
  for (const char* secret : kSecrets) {
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
    EXPECT_EQ(data_text.find(secret), std::string::npos) << secret;
  }
  ASSERT_TRUE(fs::exists(downloads / "odd-names" / kMarkupName));

  PageView v = view_page(downloads / "hoardwick-library.html", home);
  // The titles as the purchases list shows them, in both files.
  const json titles = {"Star Courier", "Café Story", kEastTitle, kOmegaTitle, kMarkupTitle};
  EXPECT_EQ(v.titles, titles);
  json data_titles = json::array(), slugs = json::array();
  const json first_data = data();
  for (const json& item : first_data["items"]) {
    data_titles.push_back(item["title"]);
    slugs.push_back(item["slug"]);
  }
  EXPECT_EQ(data_titles, titles);
  EXPECT_EQ(slugs, json({"Star Courier", "Cafe Story", "Hollow Lantern", "Protocol: Lost Signal",
                         kMarkupTitle}));
  EXPECT_NE(r.out.find(". Title: Hollow Lantern\n"), std::string::npos) << r.out;
  EXPECT_EQ(v.found["東方"], json::array({kEastTitle}));
  EXPECT_EQ(v.found["Ω Protocol"], json::array({kOmegaTitle}));
  EXPECT_EQ(v.found["StarCourier-Windows"], json::array({"Star Courier"}));
  EXPECT_EQ(v.found["hollow-lantern"], json::array({kEastTitle}));
  EXPECT_EQ(v.filtered, json({"Café Story", kEastTitle, kOmegaTitle}));
  EXPECT_EQ(v.folding, json({"none", "grid", "#item-2", "none", ""}));
  EXPECT_EQ(bodies_without_script(downloads / "hoardwick-library.html", home), json({5, 5, false}));
  // What needs attention: failures by item, then what to fetch by hand by
  // host; the run completed, so no red box.
  EXPECT_EQ(v.failed, json::array({std::string(kOmegaTitle) +
                                   " Download page could not be read: HTTP 404 https://localhost:" +
                                   kPort + "/lost-signal/download/********"}));
  EXPECT_EQ(v.by_hand, json({"drive.google.com Café Story: On Google Drive, not fetched "
                             "https://drive.google.com/file/d/1AbCdEfGhIjKlMn/view",
                             "other.localhost:" + kPort + " " + kEastTitle +
                                 ": On another host, not fetched https://other.localhost:" + kPort +
                                 "/hollow-lantern/artbook.pdf"}));
  EXPECT_EQ(v.alarm, json::array());
  EXPECT_NE(html.find("Needs attention: 3 items"), std::string::npos);
  EXPECT_NE(r.out.find(" 3 items needing attention;"), std::string::npos) << r.out;
  EXPECT_EQ(v.scripts, 1);
  EXPECT_EQ(v.handlers, 0);
  EXPECT_EQ(v.alerts, 0);
  // One layout for every item: the columns of every table, of every item,
  // start at the same x; a phone-sized window needs no sideways scrolling.
  ASSERT_GE(v.columns.size(), 2u) << v.columns;
  for (const json& table : v.columns) EXPECT_EQ(table, v.columns[0]) << v.columns;
  EXPECT_LE(v.narrow_overflow, 0);

  // Every file has the fingerprint sha256sum gives it, and every item
  // directory's SHA256SUMS passes sha256sum -c.
  const json written = data();  // kept alive for the loop
  for (const json& item : written["items"]) {
    const fs::path item_dir = downloads / item["gamedirectory"].get<std::string>();
    for (const json& f : item["files"]) {
      if (f["kind"] == "partial file") continue;
      EXPECT_EQ(f.value("sha256", ""), sha256sum(item_dir / f["name"].get<std::string>())) << f;
    }
    if (item["files"].empty()) continue;
    EXPECT_EQ(std::system(("cd '" + item_dir.string() +
                           "' && sha256sum --quiet --strict -c SHA256SUMS >/dev/null")
                              .c_str()),
              0)
        << item_dir;
  }

  // Four items were captured: four thumbnails, each the preview made
  // beside the item's screenshot, 480 px wide and a few tens of KB, and
  // no file of the library.
  ASSERT_EQ(v.images.size(), 4u) << v.images;
  for (const json& img : v.images) {
    EXPECT_EQ(img[1].get<int>(), 480) << img;
    const std::string preview = file_path_of(img[0]);
    EXPECT_NE(preview.find("/hoardwick-preview_"), std::string::npos) << img;
    EXPECT_NE(preview.find("_webpage_screenshot_"), std::string::npos) << img;
    EXPECT_LT(fs::file_size(preview), 100u * 1024) << img;
  }
  EXPECT_EQ(data_text.find("\"name\": \"hoardwick-preview_"), std::string::npos);
  // Every link leads to a file that exists (or to an item of the page).
  bool markup_name_linked = false;
  for (const json& link : v.links) {
    std::string path = file_path_of(link[0]);
    EXPECT_TRUE(fs::is_regular_file(path)) << link;
    EXPECT_TRUE(link[1].get<bool>()) << link;
    if (link[2] == kMarkupName)
      markup_name_linked = path == (downloads / "odd-names" / kMarkupName).string();
  }
  EXPECT_TRUE(markup_name_linked) << v.links;
  EXPECT_NE(
      std::find(v.file_names.begin(), v.file_names.end(), "star-courier_star-courier-trailer.mp4"),
      v.file_names.end())
      << v.file_names;
  const json first = data();
  EXPECT_EQ(first["last_run"]["items_worked_on"], 5);
  EXPECT_EQ(first["last_run"]["completed"], true);

  // A second run works on the last item only.
  write_file(downloads / "hoardwick-track.txt", "5");
  r = run(*store);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The closing line counts as the page does: the items it did not reach
  // keep their entries.
  EXPECT_NE(r.out.find(" 3 items needing attention;"), std::string::npos) << r.out;
  const json second = data();
  EXPECT_EQ(records_except(second, "odd-names"), records_except(first, "odd-names"));
  EXPECT_EQ(second["last_run"]["items_worked_on"], 1);
  EXPECT_EQ(second["items"].size(), 5u);
  const PageView again = view_page(downloads / "hoardwick-library.html", home);
  EXPECT_EQ(again.failed, v.failed);
  EXPECT_EQ(again.by_hand, v.by_hand);

  // A third run ends inside that item (its download page lost its token):
  // the page is written whole, the item's entry says so, the other items
  // stay as they were.
  auto scenario = load_scenario("library");
  scenario["routes"].insert(scenario["routes"].begin(),
                            R"({"path": "/odd-names/download/pkOn5odd50505", "auth": true,
                                "body": "<html><body>maintenance</body></html>"})"_json);
  store->replace_scenario(scenario, scenarios_dir());
  write_file(downloads / "hoardwick-track.txt", "5");
  r = run(*store);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Library page written"), std::string::npos) << r.out;
  const json third = data();
  EXPECT_EQ(records_except(third, "odd-names"), records_except(first, "odd-names"));
  EXPECT_EQ(third["last_run"]["completed"], false);
  const json odd = third["items"][4];
  ASSERT_EQ(odd["needs_attention"].size(), 1u) << odd;
  EXPECT_EQ(odd["needs_attention"][0]["kind"], "run ended");
  const std::string text = odd["needs_attention"][0]["text"];
  EXPECT_NE(text.find("csrf_token"), std::string::npos) << text;
  EXPECT_NE(text.find("/odd-names/download/********"), std::string::npos) << text;
  const std::string ended_page = read_file(downloads / "hoardwick-library.html");
  EXPECT_TRUE(ended_page.ends_with("</html>\n"));
  // The red box comes first and says what to do.
  const size_t alarm = ended_page.find("<section id=\"alarm\"");
  EXPECT_LT(alarm, ended_page.find("<section id=\"attention\""));
  EXPECT_NE(ended_page.find("Run again", alarm), std::string::npos);

  // --verify reads the files, asks no network and changes nothing but the
  // data and the page: clean, then a changed byte and a removed file.
  auto files_only = [&] {
    std::string t = tree(downloads);
    return std::regex_replace(t, std::regex("[^\n]*hoardwick-library\\.(html|json)[^\n]*\n"), "");
  };
  RunOptions verify;
  verify.argv.push_back("--verify");
  const size_t requests = store->requests().size();
  RunResult clean = run_program(dir.path(), verify);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_NE(clean.out.find(" 0 changed, 0 missing, 0 unfingerprinted\n"), std::string::npos)
      << clean.out;
  const fs::path zip = downloads / "star-courier" / "StarCourier-Windows.zip";
  const auto time = fs::last_write_time(zip);
  std::string bytes = read_file(zip);
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(zip, bytes);
  fs::last_write_time(zip, time);
  const fs::path apk = downloads / "cafe-story" / "CafeStory-1.0.apk";
  ASSERT_TRUE(fs::remove(apk));
  const std::string before = files_only();
  RunResult bad = run_program(dir.path(), verify);
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("star-courier: "), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("changed: StarCourier-Windows.zip"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("missing: CafeStory-1.0.apk"), std::string::npos) << bad.out;
  EXPECT_EQ(files_only(), before);
  EXPECT_EQ(read_file(zip), bytes);
  EXPECT_EQ(store->requests().size(), requests);
  const std::string page = read_file(downloads / "hoardwick-library.html");
  EXPECT_NE(page.find("changed: StarCourier-Windows.zip"), std::string::npos);
  EXPECT_NE(page.find("Last verified on "), std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
