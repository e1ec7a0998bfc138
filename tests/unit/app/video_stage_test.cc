#include "app/video_stage.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "tests/unit/fake_clock.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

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

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  bool hang = false;  // answer only when the server stops
};

// A small server for one test: replies by path, on 127.0.0.1 and a port of
// its own, over TLS with the test certificates or over plain http.
class TestServer {
 public:
  explicit TestServer(bool tls) {
    if (tls) {
      server_ = std::make_unique<httplib::SSLServer>(HW_TEST_CA_DIR "/server.crt",
                                                     HW_TEST_CA_DIR "/server.key");
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply{404, "text/plain", "not here"};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req.path);
        if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
      }
      while (reply.hang && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~TestServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }

  void reply(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(r);
  }
  int port() const { return port_; }
  size_t count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(requests_.begin(), requests_.end(), path);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::atomic<bool> stopping_{false};
};

// yt-dlp as the stage finds it on PATH: a wrapper around the real one that
// records each run's arguments (and its process id) and adds `extra`
// arguments: the test certificates are not in yt-dlp's trust store.
class YtdlpOnPath {
 public:
  YtdlpOnPath(const fs::path& dir, const std::string& extra) : dir_(dir) {
    std::string real = find_real();
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "yt-dlp",
               "#!/bin/sh\n"
               "echo $$ > '" +
                   (dir_ / "pid").string() +
                   "'\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                   runs_file() +
                   "'\n"
                   "echo '--end of run--' >> '" +
                   runs_file() +
                   "'\n"
                   "exec '" +
                   real + "' " + extra + " \"$@\"\n");
    fs::permissions(dir_ / "bin" / "yt-dlp", fs::perms::owner_all);
    old_path_ = getenv("PATH");
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  ~YtdlpOnPath() { setenv("PATH", old_path_.c_str(), 1); }

  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result(1);
    std::istringstream in(read_file(runs_file()));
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
  fs::path pid_file() const { return dir_ / "pid"; }

 private:
  static std::string find_real() {
    std::string path = getenv("PATH");
    std::istringstream in(path);
    for (std::string d; std::getline(in, d, ':');) {
      if (access((d + "/yt-dlp").c_str(), X_OK) == 0) return d + "/yt-dlp";
    }
    ADD_FAILURE() << "yt-dlp is not on PATH";
    return "yt-dlp";
  }
  std::string runs_file() const { return (dir_ / "runs").string(); }

  fs::path dir_;
  std::string old_path_;
};

constexpr size_t kStampSize = 20;  // "2025-03-07 14:05:09 "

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

std::string frame(const std::string& src) { return "<iframe src=\"" + src + "\"></iframe>"; }

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

struct VideoStageTest : ::testing::Test {
  VideoStageTest() {
    fs::remove_all(root);
    fs::create_directories(items);
    video = read_file(HW_SOURCE_DIR "/tests/data/clip.mp4");
    http.ca_bundle = HW_TEST_CA_DIR "/ca.crt";
    videos.reply("/v/clip.mp4", {200, "video/mp4", video});
    videos.reply("/v/page.html", {200, "text/html", "<html><body><p>No video here.</p>"});
    pages.reply("/v/tls.mp4", {200, "video/mp4", video});
    pages.reply("/v/rel.mp4", {200, "video/mp4", video});
  }
  ~VideoStageTest() override { fs::remove_all(root); }

  std::string page_address(const std::string& path) {
    return "https://localhost:" + std::to_string(pages.port()) + path;
  }
  std::string video_host() { return "127.0.0.1:" + std::to_string(videos.port()); }
  std::string tls_host() { return "127.0.0.1:" + std::to_string(pages.port()); }

  // Runs the stage for `gamedirectory`, whose public page `pages` serves
  // under "/" + gamedirectory.
  void run_stage(const std::string& gamedirectory) {
    fs::create_directories(items / gamedirectory);
    video_stage(
        page_address("/" + gamedirectory), (items / gamedirectory).string(), gamedirectory, log,
        [this] { return debug_logs; }, http);
  }

  fs::path root =
      fs::temp_directory_path() / ("hw_video_" + std::to_string(getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The download directory is the user's choice: a "%(" in it must stay
  // literal in yt-dlp's output template.
  fs::path items = root / "dl 100%(id)s";
  std::string video;
  TestServer pages{true};
  TestServer videos{false};
  HttpOptions http;
  std::ostringstream out, errs;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, errs, clock};
  bool debug_logs = false;
};

// One page with every kind of frame, in nested markup: a video, a 404, a
// page without video, the first video again, and the two address forms
// that get https in front (served over TLS).
TEST_F(VideoStageTest, SavesEachFramesVideoAndGoesOnPastFailures) {
  // A path segment may hold "%" too.
  const std::string game = "game%20one";
  const std::string dir = (items / game).string();
  const std::string v = "http://" + video_host() + "/v/";
  // The path as the server decodes it.
  pages.reply("/game one",
              {200, "text/html",
               "<html><body><div><section>" + frame(v + "clip.mp4") + "</section></div>" +
                   frame(v + "missing.mp4") + "<p>" + frame(v + "page.html") + "</p>" +
                   frame(v + "clip.mp4") + frame("//" + tls_host() + "/v/tls.mp4") +
                   frame("/" + tls_host() + "/v/rel.mp4") + "</body></html>"});
  YtdlpOnPath ytdlp(root / "wrap", "--no-check-certificates");

  run_stage(game);

  const std::string clip = "http://" + video_host() + "/v/clip.mp4";
  const std::string ext = "External links downloader: ";
  EXPECT_TRUE(has_in_order(
      out.str(), {
                     "[INFO] Found video URL: " + clip,
                     "[INFO] " + ext + "[generic] Extracting URL: " + clip,
                     "[INFO] " + ext + "[download] Destination: " + dir + "/" + game + "_clip.mp4",
                     "[INFO] " + ext + "[download] 100% of ",
                     "[INFO] " + ext + "done downloading, now post-processing ...",
                     "[INFO] Found video URL: http://" + video_host() + "/v/missing.mp4",
                     err(ext + "ERROR: *HTTP Error 404"),
                     "[INFO] Found video URL: http://" + video_host() + "/v/page.html",
                     warn(ext + "[generic] Falling back on generic information extractor"),
                     err(ext + "ERROR: Unsupported URL: http://" + video_host() + "/v/page.html"),
                     "[INFO] Found video URL: " + clip,
                     "[INFO] " + ext + "[download] " + dir + "/" + game +
                         "_clip.mp4 has already been downloaded",
                     "[INFO] " + ext + "done downloading, now post-processing ...",
                     "[INFO] Found video URL: https://" + tls_host() + "/v/tls.mp4",
                     "[INFO] " + ext + "done downloading, now post-processing ...",
                     "[INFO] Found video URL: https://" + tls_host() + "/v/rel.mp4",
                     "[INFO] " + ext + "done downloading, now post-processing ...",
                 }));
  EXPECT_EQ(out.str().find("[DEBUG]"), std::string::npos);
  EXPECT_EQ(errs.str(), "");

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
    EXPECT_TRUE(read_file(items / game / name) == video) << name << " differs from what was served";
  }
}

// With yt-dlp in verbose mode its "[debug] " messages reach the adapter:
// they show only with debug_logs on, together with the stage's own debug
// lines; its ordinary messages show either way.
TEST_F(VideoStageTest, DebugLinesOnlyWithDebugLogsOn) {
  const std::string page = "<html><body><p>Caf\xC3\xA9</p><iframe src=\"http://" + video_host() +
                           "/v/clip.mp4\"></iframe></body></html>";
  pages.reply("/game", {200, "text/html; charset=utf-8", page});
  YtdlpOnPath ytdlp(root / "wrap", "--verbose");
  const std::string address = page_address("/game");

  run_stage("game");
  EXPECT_EQ(out.str().find("[DEBUG]"), std::string::npos) << out.str();
  EXPECT_TRUE(has_in_order(
      out.str(), {"[INFO] Found video URL: ", "[INFO] External links downloader: [generic] "}));

  out.str("");
  debug_logs = true;
  run_stage("game");
  EXPECT_TRUE(has_in_order(out.str(), {
                                          "[DEBUG] Downloading page: " + address,
                                          "[DEBUG] Got back response: 200",
                                          // One two-byte character.
                                          "[DEBUG] Page length: " + std::to_string(page.size() - 1),
                                          "[INFO] Found video URL: ",
                                          "[DEBUG] External links downloader: [debug] ",
                                          "[INFO] External links downloader: [generic] ",
                                      }));
}

// The page's status is only shown; a page without frames calls no
// downloader.
TEST_F(VideoStageTest, PageWithoutFramesStartsNoDownloader) {
  struct Case {
    std::string game;
    Reply reply;
  } cases[] = {
      {"quiet", {200, "text/html", "<html><body><p>Nothing</p></body></html>"}},
      {"gone", {404, "text/html", "<p>gone</p>"}},
  };
  YtdlpOnPath ytdlp(root / "wrap", "");
  debug_logs = true;
  for (const Case& c : cases) {
    out.str("");
    pages.reply("/" + c.game, c.reply);
    run_stage(c.game);
    std::string stamp = "2025-03-07 14:05:09 ";
    EXPECT_EQ(out.str(),
              stamp + "[DEBUG] Downloading page: " + page_address("/" + c.game) + "\n" + stamp +
                  "[DEBUG] Got back response: " + std::to_string(c.reply.status) + "\n" + stamp +
                  "[DEBUG] Page length: " + std::to_string(c.reply.body.size()) + "\n");
  }
  EXPECT_TRUE(ytdlp.runs().empty());
}

TEST_F(VideoStageTest, FrameWithoutSrcEndsTheStageNamingPageAndFrame) {
  pages.reply("/game", {200, "text/html",
                        "<iframe src=\"http://" + video_host() +
                            "/v/page.html\"></iframe>"
                            "<iframe title=\"broken\"></iframe>"
                            "<iframe src=\"http://" +
                            video_host() + "/v/clip.mp4\"></iframe>"});
  YtdlpOnPath ytdlp(root / "wrap", "");
  try {
    run_stage("game");
    FAIL() << "no error";
  } catch (const FormatError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find(page_address("/game")), std::string::npos) << what;
    EXPECT_NE(what.find("<iframe title=\"broken\">"), std::string::npos) << what;
  }
  // The frame before it was handled, the one after it was not.
  ASSERT_EQ(ytdlp.runs().size(), 1u);
  EXPECT_EQ(ytdlp.runs()[0].back(), "http://" + video_host() + "/v/page.html");
}

TEST_F(VideoStageTest, MissingYtdlpIsAnErrorLinePerFrameAndTheStageGoesOn) {
  fs::create_directories(root / "empty");
  std::string old_path = getenv("PATH");
  setenv("PATH", (root / "empty").c_str(), 1);
  pages.reply("/game", {200, "text/html",
                        "<iframe src=\"http://" + video_host() +
                            "/v/a.mp4\"></iframe>"
                            "<iframe src=\"http://" +
                            video_host() + "/v/b.mp4\"></iframe>"});
  EXPECT_NO_THROW(run_stage("game"));
  setenv("PATH", old_path.c_str(), 1);
  const std::string missing =
      "External links downloader: ERROR: cannot start yt-dlp: No such file or directory";
  EXPECT_TRUE(has_in_order(
      out.str(), {"[INFO] Found video URL: http://" + video_host() + "/v/a.mp4", err(missing),
                  "[INFO] Found video URL: http://" + video_host() + "/v/b.mp4", err(missing)}));
}

// A yt-dlp that refuses its arguments (one too old for an option) fails
// beyond continue-on-error: its lines are shown and the run must end.
TEST_F(VideoStageTest, YtdlpRefusingItsArgumentsEndsTheStage) {
  pages.reply("/game", {200, "text/html", frame("http://" + video_host() + "/v/clip.mp4")});
  YtdlpOnPath ytdlp(root / "wrap", "--no-such-option");
  try {
    run_stage("game");
    FAIL() << "no error";
  } catch (const ProcessError& e) {
    EXPECT_NE(std::string(e.what()).find("exit status 2"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(has_in_order(
      out.str(),
      {err("External links downloader: Usage: yt-dlp "),
       err("External links downloader: yt-dlp: error: no such option: --no-such-option")}));
}

TEST_F(VideoStageTest, UnreachablePageIsANetworkError) {
  int port;
  {
    TestServer gone(true);
    port = gone.port();
  }
  EXPECT_THROW(video_stage(
                   "https://localhost:" + std::to_string(port) + "/game", (items / "game").string(),
                   "game", log, [] { return false; }, http),
               NetworkError);
}

// Ctrl+C while yt-dlp waits on a page that never answers: the stage ends
// with Interrupted and yt-dlp is gone. Runs in a child process, since the
// interrupt flag cannot be taken back.
TEST_F(VideoStageTest, CtrlCStopsTheDownloaderAndEndsTheStage) {
  videos.reply("/v/hang.mp4", {200, "video/mp4", video, true});
  pages.reply("/game", {200, "text/html",
                        "<iframe src=\"http://" + video_host() + "/v/hang.mp4\"></iframe>"});
  YtdlpOnPath ytdlp(root / "wrap", "");
  fs::create_directories(items / "game");
  pid_t child = fork();
  if (child == 0) {
    install_interrupt_handlers();
    int code = 0;
    try {
      run_stage("game");
    } catch (const Interrupted&) {
      code = 3;
    } catch (...) {
      code = 4;
    }
    _exit(code);
  }
  for (int i = 0; i < 1000 && videos.count("/v/hang.mp4") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(videos.count("/v/hang.mp4"), 1u) << "yt-dlp never asked for the video";
  pid_t ytdlp_pid = std::stoi(read_file(ytdlp.pid_file()));
  kill(child, SIGINT);
  int status = 0;
  // A guard against a hang, far above what the stage needs.
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = waitpid(child, &status, WNOHANG);
  }
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the stage did not end after Ctrl+C";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(kill(ytdlp_pid, 0), 0) << "yt-dlp " << ytdlp_pid << " outlived the stage";
}

}  // namespace
}  // namespace hw
