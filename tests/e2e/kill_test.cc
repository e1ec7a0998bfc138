// Killed at random, nothing lost: hoardwick backs up a library whose files
// arrive slowly and whose earlier copies are already on disk, and is ended
// with SIGKILL at seeded moments spread over the run (inside transfers,
// right after an old copy is made, inside the capture stage, at random
// times), then run again after each kill. A transfer cut by a kill is
// continued by the next run that reaches it: it asks for the rest of the
// partial file only. At the end every file is whole, every earlier copy
// survives in an ".old" file, the marker is 0 and no process of the runs is
// left. Set HW_KILL_SEED to replay a seed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/three_items.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

using File = ServedFile;
const auto& kFiles = kThreeItemFiles;

// The partial files a kill left that the next transfer can continue (a
// record beside them, some bytes but not all): their sizes by address path.
std::map<std::string, uint64_t> resumable_partials(const fs::path& downloads) {
  std::map<std::string, uint64_t> found;
  for (const File& f : kFiles) {
    const fs::path partial = downloads / (f.path + ".incomplete");
    std::error_code ec;
    uint64_t size = fs::file_size(partial, ec);
    if (!ec && size > 0 && size < f.size && fs::exists(partial.string() + ".part")) {
      found[f.served_at] = size;
    }
  }
  return found;
}

// Waits until the file that the last "Starting download of" line names has
// bytes in its partial file; false when it completed or the run ended first.
bool wait_for_bytes_on_disk(BackgroundRun& run, const fs::path& dir) {
  const std::string start = "Starting download of ";
  std::string out = run.out();
  size_t at = out.rfind(start);
  if (at == std::string::npos) return false;
  at += start.size();
  const fs::path partial =
      dir / (out.substr(at, out.find_first_of("\r\n", at) - at) + ".incomplete");
  bool seen = false;
  for (int i = 0; i < 2000 && !run.finished(); ++i) {
    std::error_code ec;
    uint64_t size = fs::file_size(partial, ec);
    if (!ec && size > 0) return true;
    if (ec && seen) return false;  // renamed: the body is complete
    seen = !ec;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Every process whose environment carries this HOME: hoardwick's children
// (chromedriver, Chromium, yt-dlp, the watchdogs) all inherit it.
std::vector<std::string> processes_with_home(const fs::path& home) {
  std::vector<std::string> found;
  const std::string needle = "HOME=" + home.string() + std::string(1, '\0');
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    if (text.find(needle) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    found.push_back(pid + " " + line.substr(0, close + 1));
  }
  return found;
}

std::vector<std::string> processes_left(const fs::path& home) {
  for (int i = 0; i < 100; ++i) {
    if (processes_with_home(home).empty()) return {};
    std::this_thread::sleep_for(50ms);
  }
  return processes_with_home(home);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Waits until the run's output holds `what` `n` times; false when the run
// ended or a minute passed first.
bool wait_for_nth(BackgroundRun& run, const std::string& what, size_t n) {
  for (int i = 0; i < 12000; ++i) {
    if (occurrences(run.out(), what) >= n) return true;
    if (run.finished()) return false;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

enum class Moment { kInTransfer, kAfterOldCopy, kInCapture, kAtRandomTime };

const char* name(Moment m) {
  switch (m) {
    case Moment::kInTransfer:
      return "inside a transfer";
    case Moment::kAfterOldCopy:
      return "right after an old copy";
    case Moment::kInCapture:
      return "inside the capture stage";
    case Moment::kAtRandomTime:
      return "at a random time";
  }
  return "";
}

TEST(KilledAtRandom, NothingIsLost) {
  const char* given = std::getenv("HW_KILL_SEED");
  const unsigned seed =
      given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::cout << "HW_KILL_SEED=" << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);

  // Every body arrives slowly, so that kills land inside transfers.
  nlohmann::json scenario = load_scenario("backup_three_items");
  // They are served in ranges too, so that a cut transfer can continue.
  for (auto& route : scenario["routes"]) {
    // Unsigned, as the scenario reader wants it.
    if (route.contains("body_bytes")) {
      route["bytes_per_second"] = 500000u;
      route["ranges"] = true;
    }
  }
  auto store = start_storefront(scenario);

  TempDir dir;
  const fs::path downloads = dir / "Downloads", home = dir / "home";
  write_file(dir / "hoardwick.ini",
             "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n");
  write_cookie_file(dir.path(), *store->session_cookie());
  make_chrome_home(home);
  // Earlier copies, each unlike what the server now serves.
  std::vector<std::pair<std::string, std::string>> earlier;
  for (const File& f : kFiles) {
    std::string bytes = fake::synthetic_bytes(f.seed + 7, 0, 1000 + f.size % 997);
    write_file(downloads / f.path, bytes);
    earlier.emplace_back(f.path, bytes);
  }

  std::vector<Moment> moments = {
      Moment::kInTransfer,   Moment::kInTransfer,   Moment::kInTransfer,  Moment::kAfterOldCopy,
      Moment::kAfterOldCopy, Moment::kInCapture,    Moment::kInCapture,   Moment::kAtRandomTime,
      Moment::kAtRandomTime, Moment::kAtRandomTime, Moment::kAtRandomTime};
  std::shuffle(moments.begin(), moments.end(), random);
  // The first run is cut inside a transfer: every transfer is still to come.
  std::iter_swap(moments.begin(), std::find(moments.begin(), moments.end(), Moment::kInTransfer));
  const Env env = {{"HOME", home.string()}};
  // Partial files left by kills, by address path, each with the offset its
  // next request must ask for.
  std::map<std::string, uint64_t> to_continue;
  size_t continued = 0;
  // The first GET of each such address in the run just ended continues the
  // partial file.
  auto check_continued = [&](const std::string& when) {
    for (const auto& q : store->requests()) {
      auto it = to_continue.find(q.path);
      if (q.method != "GET" || it == to_continue.end()) continue;
      EXPECT_EQ(q.header("Range").value_or("none"), "bytes=" + std::to_string(it->second) + "-")
          << q.path << " " << when;
      EXPECT_EQ(q.status, 206) << q.path << " " << when;
      ++continued;
      to_continue.erase(it);
    }
    store->clear_requests();
  };
  for (size_t i = 0; i < moments.size(); ++i) {
    const Moment m = moments[i];
    BackgroundRun run(dir.path(), RunOptions{.env = env});
    bool reached = true;
    std::string at;
    switch (m) {
      case Moment::kInTransfer: {
        size_t n = std::uniform_int_distribution<size_t>(1, 4)(random);
        reached = wait_for_nth(run, "Starting download of ", n) &&
                  wait_for_bytes_on_disk(run, dir.path());
        auto pause = std::uniform_int_distribution<int>(0, 50)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        at = "transfer " + std::to_string(n) + ", bytes on disk + " + std::to_string(pause) + " ms";
        break;
      }
      case Moment::kAfterOldCopy: {
        size_t n = std::uniform_int_distribution<size_t>(1, 2)(random);
        reached = wait_for_nth(run, "[INFO] Renaming ", n);
        at = "old copy " + std::to_string(n);
        break;
      }
      case Moment::kInCapture: {
        size_t n = std::uniform_int_distribution<size_t>(1, 3)(random);
        reached = wait_for_nth(run, "Screenshot creation disabled", n);
        auto pause = std::uniform_int_distribution<int>(0, 300)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        at = "capture " + std::to_string(n) + " + " + std::to_string(pause) + " ms";
        break;
      }
      case Moment::kAtRandomTime: {
        auto pause = std::uniform_int_distribution<int>(500, 15000)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        at = std::to_string(pause) + " ms";
        break;
      }
    }
    run.signal(SIGKILL);
    RunResult r = run.wait(60s);
    std::cout << "kill " << i + 1 << " " << name(m) << " (" << at << "): "
              << (r.status == 128 + SIGKILL ? "killed"
                  : reached                 ? "ended first"
                                            : "run ended before the moment")
              << std::endl;
    EXPECT_TRUE(r.status == 128 + SIGKILL || r.status == 0) << r.status << "\n" << r.err;
    EXPECT_EQ(processes_left(home), std::vector<std::string>{}) << "after kill " << i + 1;
    check_continued("in the run of kill " + std::to_string(i + 1));
    for (const auto& [path, size] : resumable_partials(downloads)) to_continue[path] = size;
  }

  RunResult r = run_hoardwick(dir.path(), env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  check_continued("in the last run");
  std::cout << continued << " cut transfers continued" << std::endl;
  EXPECT_GE(continued, 1u) << "no kill left a partial file to continue";
  EXPECT_EQ(read_file(downloads / "hoardwick-track.txt"), "0");
  for (const File& f : kFiles) {
    EXPECT_TRUE(fake::file_matches_synthetic(downloads / f.path, f.size, f.seed)) << f.path;
  }
  for (const auto& [path, bytes] : earlier) {
    bool kept = false;
    for (const auto& e : fs::directory_iterator((downloads / path).parent_path())) {
      if (e.path().extension() == ".old" && fs::file_size(e.path()) == bytes.size() &&
          read_file(e.path()) == bytes) {
        kept = true;
      }
    }
    EXPECT_TRUE(kept) << "the earlier copy of " << path << " is in no .old file\n"
                      << tree(downloads);
  }
  EXPECT_EQ(processes_left(home), std::vector<std::string>{});
}

}  // namespace
}  // namespace hw::e2e
