// Writes the library page and its data for a synthetic library of 1,000
// items (each with two upload files, an old copy, a screenshot, a print and
// a video on disk, a needs-attention entry on every tenth) and reports the
// time: the data file read back, the directories scanned, both files
// rendered, synced and renamed into place. The goal: under one second.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/library_record.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kItems = 1000;
constexpr double kGoalSeconds = 1.0;

void write(const fs::path& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The download tree and the purchases list of the synthetic library.
std::vector<hw::Item> make_library(const fs::path& dl) {
  std::vector<hw::Item> gamelist;
  for (int i = 0; i < kItems; ++i) {
    std::string name = "item-" + std::to_string(i);
    fs::create_directories(dl / name);
    write(dl / name / (name + "-windows.zip"), 1000 + i);
    write(dl / name / ("1_" + name + "-linux_20240115.tar.gz"), 2000 + i);
    write(dl / name / (name + "-windows.zip_20261216031207.old"), 900 + i);
    write(dl / name / (name + "_webpage_screenshot_20261216.png"), 300);
    write(dl / name / (name + "_webpage_screenshot_20261216.pdf"), 300);
    write(dl / name / (name + "_trailer.mp4"), 500);
    gamelist.push_back({"Item number " + std::to_string(i) + " <of> the \"library\"",
                        "https://store.example/" + name + "/download/pkKey" + std::to_string(i)});
  }
  return gamelist;
}

double timed_write(const fs::path& dl, const std::vector<hw::Item>& gamelist, hw::Log& log) {
  hw::RunRecord record(log, hw::system_clock());
  for (int i = 0; i < kItems; ++i) {
    record.begin_item(gamelist[i].dlurl);
    if (i % 10 == 0) {
      record.note(hw::AttentionKind::kGoogleDrive, "",
                  "https://drive.google.com/file/d/" + std::to_string(i));
    }
  }
  auto start = Steady::now();
  hw::write_library(dl.string(), gamelist, record, log, 1765854727);
  return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "hw-library-bench-XXXXXX").string();
  fs::path work = mkdtemp(tmpl.data());
  fs::path dl = work / "Downloads";
  std::vector<hw::Item> gamelist = make_library(dl);
  std::ostringstream out, err;
  hw::Log log(out, err, hw::system_clock());

  double first = timed_write(dl, gamelist, log);   // no earlier data file
  double second = timed_write(dl, gamelist, log);  // reads the first one's
  uintmax_t html = fs::file_size(dl / hw::kLibraryHtml),
            json = fs::file_size(dl / hw::kLibraryJson);
  fs::remove_all(work);

  std::printf(
      "library of %d items, %d files: first write %.3f s, rerun %.3f s (goal under %.1f s); "
      "page %.1f KiB, data %.1f KiB\n",
      kItems, kItems * 6, first, second, kGoalSeconds, html / 1024.0, json / 1024.0);
  return first < kGoalSeconds && second < kGoalSeconds ? 0 : 1;
}
