// Whole runs of the real binary with the capture stage: headless Chromium
// through chromedriver photographs and prints every item's public page, and
// yt-dlp fetches its video. Chromium trusts the test CA through a private
// HOME, which also marks every process that a run starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>

#include "tests/e2e/capture_helpers.h"

namespace hw::e2e {
namespace {

// A request that headless Chromium sent.
bool by_browser(const fake::LoggedRequest& q) {
  return q.header("User-Agent").value_or("").find("HeadlessChrome") != std::string::npos;
}

// What pdfinfo says of a PDF: its page count and page size in points.
struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;
};
PdfInfo pdf_info(const fs::path& pdf) {
  RunOptions options;
  options.argv = {"pdfinfo", pdf.string()};
  RunResult r = run_program(pdf.parent_path(), options);
  PdfInfo info;
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(r.out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    info.width = std::stod(m[1]);
    info.height = std::stod(m[2]);
  }
  return info;
}

// The "Total: (w, h)" of the full-page screenshot's measurement line.
std::pair<uint32_t, uint32_t> screenshot_total(const std::string& item_out) {
  std::smatch m;
  if (!std::regex_search(item_out, m, std::regex(R"(\[DEBUG\] Total: \((\d+), (\d+)\))"))) {
    return {0, 0};
  }
  return {static_cast<uint32_t>(std::stoul(m[1])), static_cast<uint32_t>(std::stoul(m[2]))};
}

TEST_F(Capture, TwoItemsGetFilesScreenshotPrintAndVideoThenASecondRunSkipsThem) {
  auto store = start_storefront("capture_two_items");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string clip = read_file(HW_SOURCE_DIR "/tests/data/clip.mp4");

  struct Band {
    uint32_t x, y;
    Rgb colour;
  };
  struct Item {
    std::string title, name, file;
    uintmax_t file_size;
    uint32_t width;  // the body's width; the bands and a 180 px frame make 1380 px
    std::vector<Band> bands;
  } items[] = {
      {"Sunrise",
       "sunrise",
       "sunrise.zip",
       65536,
       1200,
       {{600, 200, kRedBand},
        {1195, 200, kRedBand},
        {600, 600, kGreen},
        {600, 1000, kBlue},
        {600, 1300, kGrey}}},
      {"Tidepool",
       "tidepool",
       "1_tidepool-10_20240220.zip",
       98304,
       640,
       {{320, 150, kYellow},
        {635, 150, kYellow},
        {320, 450, kCyan},
        {320, 750, kMagenta},
        {320, 1050, kBlack},
        {500, 1300, kGrey}}},
  };
  std::map<std::string, std::string> first_captures;
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    std::string out = item_output(r.out, item.title);
    const std::string png = capture(item.name, stamp, ".png");
    const std::string pdf = capture(item.name, stamp, ".pdf");
    EXPECT_NE(out.find("[INFO] Screenshot taken: " + png + "\n[INFO] PDF created: " + pdf + "\n"),
              std::string::npos)
        << out;
    // and the screenshot's preview for the library page
    std::vector<std::string> names{"hoardwick-preview_" + fs::path(png).filename().string(),
                                   item.file, item.name + "_clip.mp4",
                                   fs::path(pdf).filename().string(),
                                   fs::path(png).filename().string()};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(downloads / item.name), names);
    EXPECT_EQ(fs::file_size(downloads / item.name / item.file), item.file_size);
    EXPECT_EQ(read_file(downloads / item.name / (item.name + "_clip.mp4")), clip);

    // A reader's window: two tiles of 1080 px cover the page, as wide as
    // the window, where the page's grey background shows right of the body.
    auto [total_width, total_height] = screenshot_total(out);
    EXPECT_EQ(total_width, 1920u) << out;
    EXPECT_EQ(total_height, 1380u) << out;
    EXPECT_EQ(count(out, "[DEBUG] Capturing part_"), 2u) << out;
    RgbImage image = RgbImage::read_png(png);
    EXPECT_EQ(image.width(), total_width);
    EXPECT_EQ(image.height(), total_height);
    for (const Band& band : item.bands) EXPECT_TRUE(pixel_is(image, band.x, band.y, band.colour));
    EXPECT_TRUE(pixel_is(image, item.width + 10, image.height() - 1, kGrey));

    PdfInfo info = pdf_info(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.width, 3370.4, 2.0);  // A0 landscape: 1189 x 841 mm
    EXPECT_NEAR(info.height, 2383.9, 2.0);
    first_captures[png] = read_file(png);
    first_captures[pdf] = read_file(pdf);
  }

  // The same day, nothing new: the day's captures stay as they are, and no
  // browser is started for them; the video stage still fetches each page.
  store->clear_requests();
  RunResult again = run();
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  for (const char* title : {"Sunrise", "Tidepool"}) {
    SCOPED_TRACE(title);
    std::string out = item_output(again.out, title);
    EXPECT_NE(out.find("already fully downloaded - skipping\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] Recent screenshot exists. Skipped.\n"
                       "[INFO] Recent PDF exists. Skipped.\n[INFO] Found video URL: "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[DEBUG]"), std::string::npos) << out;
  }
  for (const auto& [path, content] : first_captures) EXPECT_EQ(read_file(path), content) << path;
  for (const auto& q : store->requests()) EXPECT_FALSE(by_browser(q)) << q.line();
}

TEST_F(Capture, SettingsTurnOffScreenshotPrintAndVideos) {
  auto store = start_storefront("capture_options");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("OFF", "off", "", "OFF");
  // A print of another day counts as a recent one.
  write_file(downloads / "archived/archived_webpage_screenshot_20200101.png", "old png");
  write_file(downloads / "archived/archived_webpage_screenshot_20200101.pdf", "old pdf");
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string png_off =
      "[INFO] Screenshot creation disabled as config setting not equal to ON\n";
  const std::string pdf_off = "[INFO] PDF creation disabled as config setting not equal to ON\n";
  const std::string videos_off =
      "[INFO] Video downloads disabled as config setting not equal to ON\n";
  // No earlier print and debug_logs off: the print decision says nothing.
  EXPECT_EQ(item_output(r.out, "Plain"), png_off + videos_off);
  // An earlier print: the line comes whatever debug_logs says.
  EXPECT_EQ(item_output(r.out, "Archived"),
            png_off + pdf_off + videos_off +
                "[INFO] Fingerprinted 2 files from before in archived (14 B)\n");
  EXPECT_EQ(r.err, "");

  // With nothing to capture no browser was started, yet the item directory
  // was made; the video stage, which fetches the page on its own, did not
  // run: nothing asked for the pages or the video.
  for (const auto& q : store->requests()) {
    EXPECT_FALSE(by_browser(q)) << q.line();
    EXPECT_FALSE(q.scheme == "http" || q.path == "/plain" || q.path == "/archived") << q.line();
  }
  EXPECT_TRUE(names_in(downloads / "plain").empty());
  EXPECT_EQ(names_in(downloads / "archived"),
            (std::vector<std::string>{"archived_webpage_screenshot_20200101.pdf",
                                      "archived_webpage_screenshot_20200101.png"}));
  EXPECT_EQ(read_file(downloads / "archived/archived_webpage_screenshot_20200101.pdf"), "old pdf");
}

// A page far taller than the window: the screenshot's tiles cover it, so
// the PNG is exactly the page.
TEST_F(Capture, LongPageIsCoveredByTilesAndDebugLogsShowThePrintSwitchedOff) {
  auto store = start_storefront("capture_long");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "OFF", "OFF", "ON");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string out = item_output(r.out, "Scroll");
  const std::string png = capture("scroll", stamp, ".png");
  EXPECT_NE(out.find("[DEBUG] Taking screenshot and creating PDF with Selenium, width: 1920, "
                     "height: 1080\n[DEBUG] Starting chrome full page screenshot workaround ...\n"
                     "[DEBUG] Total: (1920, 15000), Viewport: (1920,1080)\n"),
            std::string::npos)
      << out;
  EXPECT_GE(count(out, "[DEBUG] Capturing part_"), 2u) << out;
  EXPECT_NE(out.find("[INFO] Screenshot taken: " + png + "\n" +
                     "[INFO] PDF creation disabled as config setting not equal to ON\n"
                     "[INFO] Video downloads disabled as config setting not equal to ON\n"),
            std::string::npos)
      << out;

  RgbImage image = RgbImage::read_png(png);
  EXPECT_EQ(image.width(), 1920u);
  EXPECT_EQ(image.height(), 15000u);
  const Rgb bands[] = {kRedBand, kGreen, kBlue, kYellow, kMagenta};
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pixel_is(image, 400, i * 3000, bands[i]));
    EXPECT_TRUE(pixel_is(image, 799, i * 3000 + 1500, bands[i]));
    EXPECT_TRUE(pixel_is(image, 0, i * 3000 + 2999, bands[i]));
  }
  EXPECT_EQ(names_in(downloads / "scroll"),
            (std::vector<std::string>{"hoardwick-preview_" + fs::path(png).filename().string(),
                                      fs::path(png).filename().string()}));
}

// A blocked item directory and a failed navigation are reported and the
// run goes on: the item whose directory is a file is passed over with one
// line, the other is captured.
TEST_F(Capture, FailuresAreReportedAndTheStageGoesOn) {
  auto store = start_storefront("capture_faults");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "OFF");
  write_file(downloads / "blocked", "a file where the item directory should be");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";

  std::string blocked = item_output(r.out, "Blocked");
  EXPECT_EQ(blocked, kRed +
                         "Cannot write the item directory Downloads/blocked: it is not a "
                         "directory; the item is passed over\n")
      << blocked;
  EXPECT_EQ(read_file(downloads / "blocked"), "a file where the item directory should be");

  // The browser cannot tell where the navigation landed while the page's
  // alert is open: a failed navigation, after which the capture goes on.
  std::string alerting = item_output(r.out, "Alerting");
  EXPECT_EQ(alerting.substr(0, alerting.find("[DEBUG]")),
            kRed + "Cannot verify domain, connection insicure\n" + kSeparator + kSeparator)
      << alerting;
  EXPECT_NE(alerting.find("[INFO] Screenshot taken: " + capture("alerting", stamp, ".png") +
                          "\n[INFO] PDF created: " + capture("alerting", stamp, ".pdf") + "\n"),
            std::string::npos)
      << alerting;

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(processes_marked_after(home.string(), 5s).empty()) << "the browser was left running";

  // The description of the trace block.
  EXPECT_NE(r.err.find("unexpected alert open"), std::string::npos) << r.err;
}

// The text of a PDF's first page (pdftotext).
std::string first_page_text(const fs::path& pdf) {
  RunOptions options;
  options.argv = {"pdftotext", "-f", "1", "-l", "1", pdf.string(), "-"};
  return run_program(pdf.parent_path(), options).out;
}

// A page that did not load leaves no capture to count as a recent one: the
// item is listed for attention and the next run captures it. A page longer
// than the window is printed from its top, after the screenshot scrolled
// it to its end.
TEST_F(Capture, AFailedPageIsCapturedByTheNextRunAndThePrintStartsAtTheTop) {
  auto store = start_storefront("capture_reader");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "OFF", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string retry_url = "https://localhost:" + std::to_string(HW_FAKE_PORT) + "/retry";
  std::string retry = item_output(r.out, "Retry");
  EXPECT_TRUE(in_order(retry, {kRed + "Cannot verify domain, connection insicure\n",
                               "\x1b[33m[WARNING]\x1b[0m No screenshot or PDF of a page that did "
                               "not load: " +
                                   retry_url + "\n"}));
  EXPECT_EQ(retry.find("Screenshot taken"), std::string::npos) << retry;
  EXPECT_TRUE(names_in(downloads / "retry").empty());
  nlohmann::json library = nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"));
  bool listed = false;
  for (const auto& item : library["items"]) {
    if (item["gamedirectory"] != "retry") continue;
    for (const auto& a : item["needs_attention"]) listed = listed || a["kind"] == "capture";
  }
  EXPECT_TRUE(listed) << library.dump(2);

  // The print's first page begins with the page's header, not where the
  // screenshot's last tile left the page.
  const std::string pdf = capture("headed", stamp, ".pdf");
  std::string first = first_page_text(pdf);
  EXPECT_NE(first.find("Headedpagetop"), std::string::npos) << first;

  RunResult again = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  std::string retried = item_output(again.out, "Retry");
  EXPECT_NE(retried.find("[INFO] Screenshot taken: " + capture("retry", stamp, ".png") +
                         "\n[INFO] PDF created: " + capture("retry", stamp, ".pdf") + "\n"),
            std::string::npos)
      << retried;
  EXPECT_TRUE(pixel_is(RgbImage::read_png(capture("retry", stamp, ".png")), 300, 300, kGreen));
  EXPECT_NE(item_output(again.out, "Headed").find("[INFO] Recent screenshot exists. Skipped."),
            std::string::npos);
}

// A public page that answers an error status is no capture either: run 1
// keeps nothing under the capture's names and lists the item; run 2, when
// the page is served, captures it.
TEST_F(Capture, APageAnsweredWithAnErrorStatusIsCapturedByTheNextRun) {
  auto scenario = load_scenario("capture_reader");
  for (auto& route : scenario["routes"]) {
    if (route["path"] != "/retry") continue;
    route["responses"][0] = nlohmann::json::parse(
        R"({"status": 503, "body": "<html><body style='background: #ff0000'>Down</body></html>"})");
  }
  auto store = start_storefront(scenario);
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "OFF", "OFF");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string retry_url = "https://localhost:" + std::to_string(HW_FAKE_PORT) + "/retry";
  std::string retry = item_output(r.out, "Retry");
  EXPECT_NE(retry.find("\x1b[33m[WARNING]\x1b[0m No screenshot or PDF of a page that answered "
                       "503: " +
                       retry_url + "\n"),
            std::string::npos)
      << retry;
  EXPECT_TRUE(names_in(downloads / "retry").empty());
  nlohmann::json library = nlohmann::json::parse(read_file(downloads / "hoardwick-library.json"));
  std::string listed;
  for (const auto& item : library["items"]) {
    if (item["gamedirectory"] != "retry") continue;
    for (const auto& a : item["needs_attention"]) listed += a.dump();
  }
  EXPECT_NE(listed.find("answered 503"), std::string::npos) << library.dump(2);

  RunResult again = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(item_output(again.out, "Retry")
                .find("[INFO] Screenshot taken: " + capture("retry", stamp, ".png") +
                      "\n[INFO] PDF created: " + capture("retry", stamp, ".pdf") + "\n"),
            std::string::npos)
      << again.out;
  EXPECT_TRUE(pixel_is(RgbImage::read_png(capture("retry", stamp, ".png")), 300, 300, kGreen));
}

TEST_F(Capture, RunKilledDuringACaptureLeavesNoBrowser) {
  std::unique_ptr<fake::FakeStorefront> store;
  std::unique_ptr<BackgroundRun> run;
  ASSERT_NO_FATAL_FAILURE(start_run_in_image_wait(store, run));
  std::vector<pid_t> before = processes_marked(home.string());
  std::erase(before, run->pid());
  EXPECT_GE(before.size(), 2u) << "chromedriver and chromium should be running";

  run->signal(SIGKILL);
  RunResult r = run->wait(30s);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  std::vector<pid_t> left = processes_marked_after(home.string(), 10s);
  EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "1");
}

// Ctrl+C while the browser loads the page is no failed navigation: the run
// ends at once, with the browser closed.
TEST_F(Capture, CtrlCDuringANavigationEndsTheRun) {
  auto scenario = load_scenario("capture_hang");
  scenario["routes"].insert(scenario["routes"].begin(),
                            nlohmann::json::parse(R"({"path": "/stalled", "body": "never sent",
                                                      "fault": "hang"})"));
  auto store = start_storefront(scenario);
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "OFF");
  RunOptions options;
  options.env = {{"HOME", home.string()}};
  BackgroundRun run(dir.path(), options);
  ASSERT_TRUE(store->wait_for_request(
      [](const fake::LoggedRequest& q) { return q.path == "/stalled"; }, 60s))
      << run.out() << run.err();
  run.signal(SIGINT);
  RunResult r = run.wait(30s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(item_output(r.out, "Stalled"), "") << r.out;
  EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(processes_marked_after(home.string(), 5s).empty()) << "the browser was left running";
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "1");
}

}  // namespace
}  // namespace hw::e2e
