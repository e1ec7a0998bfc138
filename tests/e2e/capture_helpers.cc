/*
 * Turns what a finished or running program left behind (its output text, its directories, its PNG
 * pixels, its processes) into values that a test can compare. The text, pixel and process helpers
 * share no state and can be called in any order. The fixture methods work on the test's own run
 * directory: settings are written there before a run starts, and capture paths are built under its
 * downloads directory. The private HOME path given to a run doubles as the marker by which its
 * processes are later found in /proc.
 */
#include "tests/e2e/capture_helpers.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

namespace hw::e2e {

std::string day_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// Both the title line and the end are searched for after timestamps are stripped, since a stamp at
// the start of a line would break the multi-line matches. An unknown title gives a placeholder
// text, so a failed comparison shows which item was absent.
std::string item_output(const std::string& out, const std::string& title) {
  std::string s = strip_timestamps(out);
  std::string head = ". Title: " + title + "\n";
  size_t at = s.find(head);
  if (at == std::string::npos) return "<no item " + title + ">";
  at += head.size();
  // The last item's lines end before the line naming the library page.
  size_t end = std::min(s.find("\n\n", at), s.find("\n[INFO] Library page written", at));
  // The newline at end is kept: with at = 100 and end = 140 the result is 41 characters long.
  return s.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    at = text.find(piece, at);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "no \"" << piece << "\" in order in:\n" << text;
    }
    // The next search starts behind this piece, so pieces cannot share characters and a piece
    // listed twice must occur twice.
    at += piece.size();
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The run's own bookkeeping: fingerprints and the directory's lock.
    if (name == "SHA256SUMS" || name == "hoardwick.lock") continue;
    names.push_back(name);
  }
  // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

::testing::AssertionResult pixel_is(const RgbImage& image, uint32_t x, uint32_t y, Rgb want) {
  if (x >= image.width() || y >= image.height()) {
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") is outside the image";
  }
  const uint8_t* p = image.pixel(x, y);
  // The bytes promote to int, so differences may be negative: for a wanted 255, 252 passes and 251
  // does not.
  if (std::abs(p[0] - want.r) <= 3 && std::abs(p[1] - want.g) <= 3 &&
      std::abs(p[2] - want.b) <= 3) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << x << "," << y << ") is " << int{p[0]} << "," << int{p[1]} << "," << int{p[2]}
         << ", not " << want.r << "," << want.g << "," << want.b;
}

std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // atoi gives 0 for entries such as "self", which leaves just the numeric process directories.
    if (pid <= 0) continue;
    for (const char* part : {"environ", "cmdline"}) {
      std::ifstream in("/proc/" + std::string(e->d_name) + "/" + part, std::ios::binary);
      // A process that has exited or may not be read yields empty text, hence no match for a
      // non-empty marker.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(marker) != std::string::npos) {
        found.push_back(pid);
        // One match is enough; going on could list the same pid twice.
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

void Capture::settings(const std::string& png, const std::string& pdf, const std::string& videos,
                       const std::string& debug) {
  write_file(dir / "hoardwick.ini", "[DEFAULT]\ncreate_png = " + png + "\ncreate_pdf = " + pdf +
                                        "\ndownload_videos = " + videos +
                                        "\ndebug_logs = " + debug + "\n");
}

void Capture::start_run_in_image_wait(std::unique_ptr<fake::FakeStorefront>& store,
                                      std::unique_ptr<BackgroundRun>& run) {
  // The storefront comes first because the cookie file needs its session cookie.
  store = start_storefront("capture_hang");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("ON", "ON", "ON", "OFF");
  RunOptions options;
  options.env = {{"HOME", home.string()}};
  run = std::make_unique<BackgroundRun>(dir.path(), options);
  ASSERT_TRUE(store->wait_for_request(
      [](const fake::LoggedRequest& q) { return q.path == "/images/stalled-cover.png"; },
      std::chrono::seconds(60)))
      << run->out() << run->err();
}

std::string Capture::capture(const std::string& item, const std::string& stamp,
                             const std::string& ext) const {
  return (downloads / item / (item + "_webpage_screenshot_" + stamp + ext)).string();
}

std::vector<pid_t> processes_marked_after(const std::string& marker,
                                          std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> left = processes_marked(marker);
  // The first scan happens before the deadline is looked at, so even a zero limit gives a real
  // answer.
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = processes_marked(marker);
  }
  return left;
}

}  // namespace hw::e2e
