#include "app/video_stage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/video_downloader.h"
#include "core/errors.h"
#include "platform/interrupt.h"
#include "tests/fake_storefront/fake_storefront.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VideoAddressTest, NormalisesFrameSources) {
  struct Case {
    std::string src, expected;
  } cases[] = {
      {"//www.youtube.com/embed/abc", "https://www.youtube.com/embed/abc"},
      {"http://example.com/v", "http://example.com/v"},
      {"https://example.com/v", "https://example.com/v"},
      {"/player.example/v/1", "https://player.example/v/1"},
      {"player.example/v/1", "https://player.example/v/1"},
      {"HTTPS://example.com/v", "https://HTTPS://example.com/v"},
      {"Http://example.com/v", "https://Http://example.com/v"},
      {"///x", "https:///x"},
      {"", "https://"},
      {"/", "https://"},
  };
  for (const Case& c : cases) EXPECT_EQ(video_address(c.src), c.expected) << c.src;
}

const std::string kScenarioDir = HW_SOURCE_DIR "/tests/fake_storefront/scenarios";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// yt-dlp as the stage finds it on PATH: a wrapper around the real one that
// records each run's arguments and its process id, and adds `extra`
// arguments (the test certificates are not in yt-dlp's trust store).
class YtdlpOnPath {
 public:
  YtdlpOnPath(const fs::path& dir, const std::string& extra) : dir_(dir) {
    fs::create_directories(dir_ / "bin");
    std::string script = R"(#!/bin/sh
echo $$ > 'DIR/pid'
for a in "$@"; do printf '%s\n' "$a"; done >> 'DIR/runs'
echo '--end of run--' >> 'DIR/runs'
exec 'REAL' EXTRA "$@"
)";
    script = replace_all(script, "DIR", dir_.string());
    script = replace_all(replace_all(script, "REAL", find_real()), "EXTRA", extra);
    std::ofstream(dir_ / "bin" / "yt-dlp") << script;
    fs::permissions(dir_ / "bin" / "yt-dlp", fs::perms::owner_all);
    old_path_ = getenv("PATH");
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  ~YtdlpOnPath() { setenv("PATH", old_path_.c_str(), 1); }

  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result(1);
    std::istringstream in(read_file(dir_ / "runs"));
    for (std::string line; std::getline(in, line);) {
      if (line == "--end of run--") {
        result.emplace_back();
      } else {
        result.back().push_back(line);
      }
    }
    result.pop_back();
    return result;
  }
  // The process id of the last run of the wrapper made in `dir`.
  static pid_t last_pid(const fs::path& dir) { return std::stoi(read_file(dir / "pid")); }

 private:
  static std::string find_real() {
    std::istringstream in(getenv("PATH"));
    for (std::string d; std::getline(in, d, ':');) {
      if (access((d + "/yt-dlp").c_str(), X_OK) == 0) return d + "/yt-dlp";
    }
    ADD_FAILURE() << "yt-dlp is not on PATH";
    return "yt-dlp";
  }

  fs::path dir_;
  std::string old_path_;
};

constexpr size_t kStampSize = 20;  // "2025-03-07 14:05:09 "
const std::string kFrom = "External links downloader: ";

std::string err(const std::string& text) { return "\x1b[31m[ERROR]\x1b[0m " + text; }
std::string warn(const std::string& text) { return "\x1b[33m[WARNING]\x1b[0m " + text; }

// True when `line` begins with the pattern's first "*"-separated piece and
// holds the others after it, in order.
bool matches(const std::string& line, const std::string& pattern) {
  size_t pos = 0;
  size_t begin = 0;
  for (bool first = true;; first = false) {
    size_t star = pattern.find('*', begin);
    std::string piece = pattern.substr(begin, star == std::string::npos ? star : star - begin);
    size_t at = first ? (line.starts_with(piece) ? 0 : std::string::npos) : line.find(piece, pos);
    if (at == std::string::npos) return false;
    pos = at + piece.size();
    if (star == std::string::npos) return true;
    begin = star + 1;
  }
}

// Fails unless each pattern matches a line of `output` (timestamps cut
// off), in the order given; other lines may stand between them.
::testing::AssertionResult has_in_order(const std::string& output,
                                        const std::vector<std::string>& patterns) {
  std::istringstream in(output);
  auto next = patterns.begin();
  for (std::string line; next != patterns.end() && std::getline(in, line);) {
    if (line.size() >= kStampSize && matches(line.substr(kStampSize), *next)) ++next;
  }
  if (next == patterns.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no line for \"" << *next << "\" in order in:\n"
                                       << output;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The fake storefront with the "videos" scenario on ports the system picks.
struct VideoStageTest : ::testing::Test {
  VideoStageTest() {
    store.start();
    http.ca_bundle = HW_TEST_CA_DIR "/ca.crt";
  }

  static nlohmann::json scenario() {
    return nlohmann::json::parse(read_file(kScenarioDir + "/videos.json"));
  }
  std::string page_address(const std::string& path) {
    return "https://localhost:" + std::to_string(store.port()) + path;
  }
  std::string video(const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(store.http_port()) + "/v/" + name;
  }
  std::string tls_video(const std::string& name) {
    return "https://127.0.0.1:" + std::to_string(store.port()) + "/v/" + name;
  }

  // Runs the stage for the public page "/" + `page` with `gamedirectory`.
  void run_stage(const std::string& page, const std::string& gamedirectory) {
    fs::create_directories(items / gamedirectory);
    video_stage(
        page_address("/" + page), (items / gamedirectory).string(), gamedirectory, log,
        [this] { return debug_logs; }, http, record);
  }

  fake::FakeStorefront store{scenario(), kScenarioDir, HW_TEST_CA_DIR, 0, 0};
  TempDir tmp;
  fs::path root = tmp.path();
  // The download directory is the user's choice: a "%(" in it must stay
  // literal in yt-dlp's output template.
  fs::path items = root / "dl 100%(id)s";
  std::string served = read_file(HW_SOURCE_DIR "/tests/data/clip.mp4");
  HttpOptions http;
  std::ostringstream out, errs;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, errs, clock};
  bool debug_logs = false;
  RunRecord* record = nullptr;  // given to the stage when set
};

// One page with every kind of frame in nested markup: a video, a 404, a
// page without video, the first video again, and the two address forms
// that get https in front (served over TLS).
TEST_F(VideoStageTest, SavesEachFramesVideoAndGoesOnPastFailures) {
  // A path segment may hold "%" too.
  const std::string game = "game%20one";
  const std::string dir = (items / game).string();
  YtdlpOnPath ytdlp(root / "wrap", "--no-check-certificates");
  RunRecord run_record(log, clock);
  run_record.begin_item("https://localhost/" + game + "/download/pk");
  record = &run_record;

  run_stage(game, game);

  const std::string clip = video("clip.mp4");
  EXPECT_TRUE(has_in_order(
      out.str(),
      {
          "[INFO] Found video URL: " + clip,
          "[INFO] " + kFrom + "[generic] Extracting URL: " + clip,
          "[INFO] " + kFrom + "[download] Destination: " + dir + "/" + game + "_clip.mp4",
          "[INFO] " + kFrom + "[download] 100% of ",
          "[INFO] " + kFrom + "done downloading, now post-processing ...",
          "[INFO] Found video URL: " + video("missing.mp4"),
          err(kFrom + "ERROR: *HTTP Error 404"),
          "[INFO] Found video URL: " + video("page.html"),
          warn(kFrom + "[generic] Falling back on generic information extractor"),
          err(kFrom + "ERROR: Unsupported URL: " + video("page.html")),
          "[INFO] Found video URL: " + clip,
          "[INFO] " + kFrom + "[download] " + dir + "/" + game +
              "_clip.mp4 has already been downloaded",
          "[INFO] " + kFrom + "done downloading, now post-processing ...",
          "[INFO] Found video URL: " + tls_video("tls.mp4"),
          "[INFO] " + kFrom + "done downloading, now post-processing ...",
          "[INFO] Found video URL: " + tls_video("rel.mp4"),
          "[INFO] " + kFrom + "done downloading, now post-processing ...",
      }));
  EXPECT_EQ(out.str().find("[DEBUG]"), std::string::npos);
  EXPECT_EQ(errs.str(), "");
  // The two videos that were not fetched are listed, with yt-dlp's error.
  const auto& entries = run_record.worked().at(game).attention;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].address, video("missing.mp4"));
  EXPECT_NE(entries[0].text.find("HTTP Error 404"), std::string::npos) << entries[0].text;
  EXPECT_EQ(entries[1].address, video("page.html"));
  EXPECT_EQ(entries[1].kind, AttentionKind::kVideo);

  // Six frames, six runs; the repeated address makes one file.
  auto runs = ytdlp.runs();
  ASSERT_EQ(runs.size(), 6u);
  const std::vector<std::string> expected = {
      "--ignore-config",
      "--no-colors",
      "--encoding",
      "utf-8",
      "--newline",
      "-i",
      "--retries",
      "0",
      "--fragment-retries",
      "0",
      "--file-access-retries",
      "0",
      "--buffer-size",
      "16K",
      "--no-resize-buffer",
      "--progress-template",
      "download:[hoardwick-progress:%(progress.status)s] [download] "
      "%(progress._default_template)s",
      "-o",
      root.string() + "/dl 100%%(id)s/game%%20one/game%%20one_%(id)s.%(ext)s",
      "--",
      clip};
  EXPECT_EQ(runs[0], expected);
  EXPECT_EQ(runs[3], expected);
  EXPECT_EQ(files_in(items / game),
            (std::set<std::string>{game + "_clip.mp4", game + "_tls.mp4", game + "_rel.mp4"}));
  for (const auto& name : files_in(items / game)) {
    EXPECT_TRUE(read_file(items / game / name) == served)
        << name << " differs from what was served";
  }
}

// With yt-dlp in verbose mode its "[debug] " messages reach the adapter:
// they show only with debug_logs on, together with the stage's own debug
// lines; its ordinary messages show either way.
TEST_F(VideoStageTest, DebugLinesOnlyWithDebugLogsOn) {
  YtdlpOnPath ytdlp(root / "wrap", "--verbose");
  run_stage("one-video", "game");
  EXPECT_EQ(out.str().find("[DEBUG]"), std::string::npos) << out.str();
  EXPECT_TRUE(has_in_order(out.str(), {"[INFO] Found video URL: " + video("clip.mp4"),
                                       "[INFO] " + kFrom + "[generic] "}));

  out.str("");
  debug_logs = true;
  run_stage("one-video", "game");
  // The page holds one two-byte character.
  size_t length = HttpSession(http).get(page_address("/one-video")).body.size() - 1;
  EXPECT_TRUE(has_in_order(out.str(), {
                                          "[DEBUG] Downloading page: " + page_address("/one-video"),
                                          "[DEBUG] Got back response: 200",
                                          "[DEBUG] Page length: " + std::to_string(length),
                                          "[INFO] Found video URL: " + video("clip.mp4"),
                                          "[DEBUG] " + kFrom + "[debug] ",
                                          "[INFO] " + kFrom + "[generic] ",
                                      }));
}

// The page's status is only shown; a page without frames calls no
// downloader.
TEST_F(VideoStageTest, PageWithoutFramesStartsNoDownloader) {
  struct Case {
    std::string page, status, body;
  } cases[] = {
      {"no-frames", "200", "<html><body><p>Nothing to see</p></body></html>"},
      {"gone", "404", "<p>gone</p>"},
  };
  YtdlpOnPath ytdlp(root / "wrap", "");
  debug_logs = true;
  for (const Case& c : cases) {
    out.str("");
    run_stage(c.page, "game");
    std::string stamp = "2025-03-07 14:05:09 ";
    EXPECT_EQ(out.str(), stamp + "[DEBUG] Downloading page: " + page_address("/" + c.page) + "\n" +
                             stamp + "[DEBUG] Got back response: " + c.status + "\n" + stamp +
                             "[DEBUG] Page length: " + std::to_string(c.body.size()) + "\n");
  }
  EXPECT_TRUE(ytdlp.runs().empty());
}

// A frame without "src" (a srcdoc frame) is passed over; the frames on
// both sides of it are handled.
TEST_F(VideoStageTest, FrameWithoutSrcIsPassedOverWithADebugLine) {
  YtdlpOnPath ytdlp(root / "wrap", "");
  debug_logs = true;
  EXPECT_NO_THROW(run_stage("broken-frame", "game"));
  auto runs = ytdlp.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].back(), video("page.html"));
  EXPECT_EQ(runs[1].back(), video("clip.mp4"));
  EXPECT_TRUE(has_in_order(out.str(), {"[INFO] Found video URL: " + video("page.html"),
                                       "[DEBUG] Skipping frame 2 of 3, which has no src",
                                       "[INFO] Found video URL: " + video("clip.mp4")}));
  out.str("");
  debug_logs = false;
  run_stage("broken-frame", "game");
  EXPECT_EQ(out.str().find("Skipping"), std::string::npos) << out.str();
}

TEST_F(VideoStageTest, MissingYtdlpIsAnErrorLinePerFrameAndTheStageGoesOn) {
  fs::create_directories(root / "empty");
  std::string old_path = getenv("PATH");
  setenv("PATH", (root / "empty").c_str(), 1);
  EXPECT_NO_THROW(run_stage("two-frames", "game"));
  setenv("PATH", old_path.c_str(), 1);
  const std::string missing = kFrom + "ERROR: cannot start yt-dlp: No such file or directory";
  EXPECT_TRUE(has_in_order(out.str(), {"[INFO] Found video URL: " + video("a.mp4"), err(missing),
                                       "[INFO] Found video URL: " + video("b.mp4"), err(missing)}));
}

// With the run's record, a missing yt-dlp is said once per run and every
// video that was not fetched is listed under its item.
TEST_F(VideoStageTest, MissingYtdlpIsSaidOncePerRunAndEveryVideoListed) {
  fs::create_directories(root / "empty");
  fs::create_directories(items / "game");
  std::string old_path = getenv("PATH");
  setenv("PATH", (root / "empty").c_str(), 1);
  RunRecord record(log, clock);
  record.begin_item("https://localhost/game/download/pk", 1, 2);
  EXPECT_NO_THROW(video_stage(
      page_address("/two-frames"), (items / "game").string(), "game", log, [] { return false; },
      http, &record));
  record.begin_item("https://localhost/other/download/pk", 2, 2);
  EXPECT_NO_THROW(video_stage(
      page_address("/two-frames"), (items / "game").string(), "game", log, [] { return false; },
      http, &record));
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(without_stamps(out.str()).find("cannot start yt-dlp"),
            without_stamps(out.str()).rfind("cannot start yt-dlp"))
      << out.str();
  for (const char* item : {"game", "other"}) {
    const auto& entries = record.worked().at(item).attention;
    ASSERT_EQ(entries.size(), 2u) << item;
    EXPECT_EQ(entries[0].kind, AttentionKind::kVideo);
    EXPECT_EQ(entries[0].text, "yt-dlp not found");
    EXPECT_EQ(entries[1].address, video("b.mp4"));
  }
}

// A yt-dlp that refuses its arguments (one too old for an option) ends
// with exit status 2 for every video: each is said and listed under its
// item, and the stage goes on with the next frame.
TEST_F(VideoStageTest, YtdlpEndingWithStatusTwoFailsThatVideoAlone) {
  YtdlpOnPath ytdlp(root / "wrap", "--no-such-option");
  RunRecord run_record(log, clock);
  run_record.begin_item("https://localhost/game/download/pk");
  record = &run_record;
  EXPECT_NO_THROW(run_stage("two-frames", "game"));
  const std::string ended = err(kFrom + "ERROR: yt-dlp ended with exit status 2");
  EXPECT_TRUE(
      has_in_order(out.str(), {err(kFrom + "Usage: yt-dlp "),
                               err(kFrom + "yt-dlp: error: no such option: --no-such-option"),
                               ended, "[INFO] Found video URL: " + video("b.mp4"), ended}))
      << out.str();
  EXPECT_EQ(ytdlp.runs().size(), 2u);
  const auto& entries = run_record.worked().at("game").attention;
  ASSERT_EQ(entries.size(), 2u);
  for (const Attention& a : entries) {
    EXPECT_EQ(a.kind, AttentionKind::kVideo);
    EXPECT_EQ(a.text, "ERROR: yt-dlp ended with exit status 2");
  }
  EXPECT_EQ(entries[1].address, video("b.mp4"));
}

// The downloader's own bounds: a video that trickles below the stall floor
// is stopped once a stall window has passed, one that keeps a fair rate at
// the whole-video limit. Each is an error of that video alone; a partial
// file stays, for a later run to continue, while the disk has room.
TEST_F(VideoStageTest, TricklingAndEndlessVideosAreStoppedAtTheirBounds) {
  YtdlpOnPath ytdlp(root / "wrap", "");
  const fs::path dir = items / "game";
  fs::create_directories(dir);
  ydLogger logger(log, [] { return false; });
  struct Case {
    const char* video;
    YdBounds bounds;
    const char* reason;
    bool partial;  // the trickle is stopped while yt-dlp still probes it
  } cases[] = {
      {"trickle.mp4", {dir, "game_", 2, 1024, 0}, "ERROR: yt-dlp stopped: it brought ", false},
      {"slow.mp4",
       {dir, "game_", 2, 1024, 3},
       "ERROR: yt-dlp stopped: it took longer than 3 s",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    YdSettings settings{video_output_template(dir.string(), "game"), &logger, {}, c.bounds};
    const auto began = std::chrono::steady_clock::now();
    YdOutcome outcome = yd_download(settings, video(c.video));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_TRUE(outcome.started);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with(c.reason)) << *outcome.error;
    EXPECT_NE(out.str().find(err(kFrom + *outcome.error)), std::string::npos) << out.str();
    const std::string stem = fs::path(c.video).stem().string();
    EXPECT_EQ(fs::exists(dir / ("game_" + stem + ".mp4.part")), c.partial) << stem;
  }
}

// A page that cannot be fetched ends the stage with an error line naming
// it and a trace block; the run goes on.
TEST_F(VideoStageTest, UnreachablePageIsAnErrorLineAndNoFrames) {
  YtdlpOnPath ytdlp(root / "wrap", "");
  // Nothing listens on port 1.
  EXPECT_NO_THROW(video_stage(
      "https://localhost:1/game", (items / "game").string(), "game", log, [] { return false; },
      http));
  const std::string separator = err("=====================================");
  EXPECT_TRUE(has_in_order(
      out.str(),
      {err("Error while downloading page: https://localhost:1/game"), separator, separator}));
  EXPECT_NE(errs.str().find("GET https://localhost:1/game"), std::string::npos) << errs.str();
  EXPECT_TRUE(ytdlp.runs().empty());
}

// Ctrl+C while yt-dlp waits for a video that never comes: the stage ends
// with Interrupted and yt-dlp is gone. Runs in a child process, since the
// interrupt flag cannot be taken back; the child is started afresh (gtest's
// threadsafe death test: the test binary run again up to this statement),
// because a child forked from this process, whose storefront threads may
// hold allocator or OpenSSL locks at that instant, can block for ever on
// its first allocation (seen under AddressSanitizer).
void ctrl_c_once_the_video_is_asked(VideoStageTest& t, const std::string& page) {
  install_interrupt_handlers();
  std::atomic<bool> stage_ended = false;
  std::thread ctrl_c([&] {
    if (!t.store.wait_for_request(
            [](const fake::LoggedRequest& r) { return r.path == "/v/hang.mp4"; }, 30s)) {
      std::fprintf(stderr, "yt-dlp never asked for the video\n");
      _exit(4);
    }
    kill(getpid(), SIGINT);
    // A guard against a hang, far above what the stage needs.
    for (int i = 0; i < 1000 && !stage_ended; ++i) std::this_thread::sleep_for(20ms);
    if (!stage_ended) {
      std::fprintf(stderr, "the stage did not end after Ctrl+C\n");
      _exit(5);
    }
  });
  ctrl_c.detach();
  int code = 6;
  try {
    t.run_stage(page, "game");
    std::fprintf(stderr, "the stage ended without Interrupted\n");
  } catch (const Interrupted&) {
    code = 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the stage threw: %s\n", e.what());
  }
  stage_ended = true;
  pid_t ytdlp_pid = 0;
  try {
    ytdlp_pid = YtdlpOnPath::last_pid(t.root / "wrap");
  } catch (...) {
  }
  if (code == 3 && (ytdlp_pid <= 0 || kill(ytdlp_pid, 0) == 0)) {
    std::fprintf(stderr, "yt-dlp %d outlived the stage\n", static_cast<int>(ytdlp_pid));
    code = 7;
  }
  _exit(code);
}

TEST_F(VideoStageTest, CtrlCStopsTheDownloaderAndEndsTheStage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  YtdlpOnPath ytdlp(root / "wrap", "");
  fs::create_directories(items / "game");
  EXPECT_EXIT(ctrl_c_once_the_video_is_asked(*this, "hanging-video"), testing::ExitedWithCode(3),
              "");
}

}  // namespace
}  // namespace hw
