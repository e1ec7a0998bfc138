// Whole runs of the real binary over pages and situations that once stopped
// a run at one item for good, since the resume marker then points at that
// item: a page that cannot be loaded, a page without jQuery, a frame
// without an address, a page wider than the largest window; and what a run
// leaves to its children and to the next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "tests/e2e/capture_helpers.h"

namespace hw::e2e {
namespace {

std::string page_url(const std::string& path) {
  return "https://localhost:" + std::to_string(HW_FAKE_PORT) + path;
}
std::string video_url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(HW_FAKE_HTTP_PORT) + "/v/" + name;
}

std::string command_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Every item of the run is captured, whatever its page did, and the run
// reaches its end.
TEST_F(Capture, PagesThatFailAreReportedAndTheRunGoesOnToTheNextItem) {
  auto store = start_storefront("capture_dead_ends");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "ON");
  const std::string stamp = day_stamp();
  // Four browsers and four yt-dlp runs: more than the usual time limit.
  RunResult r = run_hoardwick(dir.path(), {{"HOME", home.string()}}, 300s);
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("\nDone\n")) << r.out;
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "0");

  // Nothing answers where the page redirects: the browser shows its own
  // error page, which has no jQuery, and the video stage cannot fetch it.
  const std::string refused_url = page_url("/refused");
  std::string refused = item_output(r.out, "Refused");
  EXPECT_TRUE(refused.starts_with(
      kRed + "Cannot verify domain, connection insicure\n" + kSeparator + kSeparator + kRed +
      "Error while waiting for images on: " + refused_url + "\n" + kSeparator + kSeparator))
      << refused;
  EXPECT_TRUE(refused.ends_with("[DEBUG] Downloading page: " + refused_url + "\n" + kRed +
                                "Error while downloading page: " + refused_url + "\n" + kSeparator +
                                kSeparator))
      << refused;
  EXPECT_EQ(count(refused, "Found video URL"), 0u) << refused;
  // The browser's error page is no capture of the item's page.
  EXPECT_NE(refused.find("[WARNING]\x1b[0m No screenshot or PDF of a page that did not load: " +
                         refused_url + "\n"),
            std::string::npos)
      << refused;

  std::string plain = item_output(r.out, "Plain");
  EXPECT_TRUE(in_order(plain, {"[INFO] Screenshot taken: " + capture("plain", stamp, ".png"),
                               "[INFO] PDF created: " + capture("plain", stamp, ".pdf"),
                               "[INFO] Found video URL: " + video_url("clip.mp4")}));
  EXPECT_EQ(plain.find(kRed), std::string::npos) << plain;

  std::string bare = item_output(r.out, "Bare");
  EXPECT_TRUE(bare.starts_with(kRed + "Error while waiting for images on: " + page_url("/bare") +
                               "\n" + kSeparator + kSeparator))
      << bare;
  EXPECT_TRUE(in_order(bare, {"[INFO] Screenshot taken: " + capture("bare", stamp, ".png"),
                              "[INFO] PDF created: " + capture("bare", stamp, ".pdf"),
                              "[INFO] Found video URL: " + video_url("clip.mp4")}));

  // The srcdoc frame between the two videos is passed over.
  std::string framed = item_output(r.out, "Framed");
  EXPECT_TRUE(in_order(framed, {"[INFO] Found video URL: " + video_url("clip.mp4"),
                                "[DEBUG] Skipping frame 2 of 3, which has no src\n",
                                "[INFO] Found video URL: " + video_url("clip2.mp4")}));
  EXPECT_EQ(framed.find(kRed), std::string::npos) << framed;

  struct Files {
    std::string item;
    std::vector<std::string> videos;
  } expected[] = {{"refused", {}},
                  {"plain", {"plain_clip.mp4"}},
                  {"bare", {"bare_clip.mp4"}},
                  {"framed", {"framed_clip.mp4", "framed_clip2.mp4"}}};
  const std::string clip = read_file(HW_SOURCE_DIR "/tests/data/clip.mp4");
  for (const Files& f : expected) {
    SCOPED_TRACE(f.item);
    std::vector<std::string> names = f.videos;
    if (f.item != "refused") {
      names.push_back(fs::path(capture(f.item, stamp, ".pdf")).filename());
      names.push_back(fs::path(capture(f.item, stamp, ".png")).filename());
      // and the screenshot's preview for the library page
      names.push_back("hoardwick-preview_" + names.back());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(downloads / f.item), names);
    for (const std::string& video : f.videos)
      EXPECT_EQ(read_file(downloads / f.item / video), clip);
  }

  // The error stream holds each trace block's description.
  EXPECT_TRUE(in_order(r.err, {"could not load " + refused_url, "$ is not defined",
                               "GET " + refused_url, "$ is not defined"}));
  EXPECT_TRUE(processes_marked_after(home.string(), 5s).empty()) << "the browser was left running";
}

// The image-load wait goes on past a page's failures, not past a browser
// that has gone: the run ends there, and the next run starts at this item.
TEST_F(Capture, BrowserGoneDuringTheImageWaitEndsTheRun) {
  std::unique_ptr<fake::FakeStorefront> store;
  std::unique_ptr<BackgroundRun> run;
  ASSERT_NO_FATAL_FAILURE(start_run_in_image_wait(store, run));
  for (pid_t pid : processes_marked(home.string())) {
    if (command_of(pid).find("chromium") != std::string::npos) kill(pid, SIGKILL);
  }
  RunResult r = run->wait(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error while waiting for images"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("invalid session id"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "1");
  EXPECT_TRUE(processes_marked_after(home.string(), 5s).empty()) << "a process of the run was left";
}

// Every column of a page wider than the window is in the PNG, at its
// place: the tiles are as wide as the viewport, not as the page's body.
TEST_F(Capture, PageWiderThanTheWindowIsCoveredColumnByColumn) {
  auto store = start_storefront("capture_wide");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "OFF", "OFF", "ON");
  const std::string stamp = day_stamp();
  RunResult r = run();
  if (day_stamp() != stamp) GTEST_SKIP() << "the run crossed midnight";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string out = item_output(r.out, "Wide");
  EXPECT_NE(out.find("[DEBUG] Total: (5000, 3000), Viewport: (1920,1080)\n"), std::string::npos)
      << out;
  EXPECT_GE(count(out, "[DEBUG] Capturing part_"), 2u) << out;

  RgbImage image = RgbImage::read_png(capture("wide", stamp, ".png"));
  ASSERT_EQ(image.width(), 5000u);
  ASSERT_EQ(image.height(), 3000u);
  const Rgb columns[] = {kRedBand, kGreen, kBlue, kYellow, kMagenta};
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    for (uint32_t x : {i * 1000, i * 1000 + 500, i * 1000 + 999}) {
      for (uint32_t y : {0u, 1500u, 2999u}) EXPECT_TRUE(pixel_is(image, x, y, columns[i]));
    }
  }
  size_t black = 0;
  for (uint32_t y = 0; y < image.height(); ++y) {
    for (uint32_t x = 0; x < image.width(); ++x) {
      const uint8_t* p = image.pixel(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
    }
  }
  EXPECT_EQ(black, 0u);
}

// The socket links ("socket:[inode]") among the descriptors of `pid`.
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> links;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:")) links.insert(target);
  }
  return links;
}

// hoardwick starts with a socket of ours open, and holds its own
// connections (to the storefront, to chromedriver): no process it starts
// may hold any of them. Looked at while yt-dlp waits for a video that never
// comes, when chromedriver and Chromium run too.
TEST_F(Capture, ChildProcessesHoldNoDescriptorOfTheRun) {
  // The browser shows the frame's srcdoc; only yt-dlp asks for its src.
  auto scenario = load_scenario("capture_two_items");
  for (const char* route :
       {R"({"path": "/sunrise", "body": "<iframe srcdoc='<p>video</p>' )"
        R"(src='http://127.0.0.1:{{HTTP_PORT}}/v/hang.mp4'></iframe>"})",
        R"({"scheme": "http", "path": "/v/hang.mp4", "body": "never sent", "fault": "hang"})"}) {
    scenario["routes"].insert(scenario["routes"].begin(), nlohmann::json::parse(route));
  }
  auto store = start_storefront(scenario);
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "OFF");
  int extra[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, extra), 0);  // inherited: no close-on-exec
  struct stat st {};
  fstat(extra[0], &st);
  const std::string extra_link = "socket:[" + std::to_string(st.st_ino) + "]";

  RunOptions options;
  options.env = {{"HOME", home.string()}};
  BackgroundRun run(dir.path(), options);
  close(extra[0]);
  close(extra[1]);
  ASSERT_TRUE(store->wait_for_request(
      [](const fake::LoggedRequest& q) { return q.path == "/v/hang.mp4"; }, 120s))
      << run.out() << run.err();

  std::set<std::string> ours = sockets_of(run.pid());
  EXPECT_TRUE(ours.contains(extra_link)) << "hoardwick did not get the socket";
  std::set<std::string> seen;
  for (pid_t pid : processes_marked(home.string())) {
    if (pid == run.pid()) continue;
    std::string command = command_of(pid);
    for (const char* name : {"chromedriver", "chromium", "yt-dlp"}) {
      if (command.find(name) != std::string::npos) seen.insert(name);
    }
    for (const std::string& link : sockets_of(pid)) {
      EXPECT_FALSE(ours.contains(link)) << pid << " " << command << " holds " << link;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"chromedriver", "chromium", "yt-dlp"}));

  run.signal(SIGINT);
  RunResult r = run.wait(60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
}

// A run killed while it takes a screenshot leaves its tile directory; the
// next run removes it. The tiles live under TMPDIR, here a private one.
TEST_F(Capture, TileDirectoriesOfAKilledRunAreRemovedByTheNextRun) {
  auto store = start_storefront("capture_long");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "OFF", "OFF", "ON");
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  auto tile_dirs = [&] {
    std::vector<std::string> found;
    for (const std::string& name : names_in(tmp)) {
      if (name.starts_with("hwtiles.")) found.push_back(name);
    }
    return found;
  };
  RunOptions options;
  options.env = {{"HOME", home.string()}, {"TMPDIR", tmp.string()}};
  {
    BackgroundRun killed(dir.path(), options);
    ASSERT_TRUE(killed.wait_for_stdout("[DEBUG] Capturing part_1.png", 120s))
        << killed.out() << killed.err();
    killed.signal(SIGKILL);
    killed.wait(30s);
  }
  ASSERT_EQ(tile_dirs().size(), 1u);

  RunResult r = run_hoardwick(dir.path(), options.env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "[INFO] Screenshot taken: "), 1u) << r.out;
  EXPECT_TRUE(tile_dirs().empty()) << tile_dirs().front();
}

}  // namespace
}  // namespace hw::e2e
