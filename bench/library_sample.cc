// Makes a library of 230 items for pictures of the library page (docs/):
// titles in many scripts, files of realistic sizes (sparse, 3.4 GiB in
// all), each item's screenshot and preview copied from a backed-up demo,
// ten files left on Google Drive, three that failed, and a last run that
// could not sign in.
//
//   library_sample DEMO_DOWNLOADS OUT_DIRECTORY
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/library_record.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

const char* const kTitles[] = {"東方の夜 (Night of the East)",
                               "Ω Protocol",
                               "Café Crème",
                               "Star Courier",
                               "Hollow Lantern",
                               "Tidepool",
                               "Лесная тропа",
                               "달빛 정원",
                               "Sunrise Over Kestrel Bay",
                               "Ashes & Echoes",
                               "Ζέφυρος",
                               "Pixel Orchard"};

// The demo's item directories that hold a screenshot and its preview.
std::vector<fs::path> demo_shots(const fs::path& demo) {
  std::vector<fs::path> shots;
  // directory_iterator gives entries in no specified order, so which screenshot an item receives
  // can differ from one machine to another.
  for (const auto& dir : fs::directory_iterator(demo)) {
    if (!dir.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(dir)) {
      const std::string name = f.path().filename().string();
      // The marker may stand anywhere in the name; the prefix test keeps previews out, so that
      // main can derive each preview's name from the screenshot's.
      if (name.ends_with(".png") && name.find("_webpage_screenshot_") != std::string::npos &&
          !name.starts_with("hoardwick-preview_")) {
        shots.push_back(f.path());
      }
    }
  }
  return shots;
}

// Creates or empties the file, then extends it to `size` bytes that read as zeros; where the file
// system supports holes, they take up almost no disk space. If the file could not be created,
// resize_file throws.
void sparse(const fs::path& path, uintmax_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) std::fclose(f);
  fs::resize_file(path, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: library_sample DEMO_DOWNLOADS OUT_DIRECTORY\n");
    return 2;
  }
  const std::vector<fs::path> shots = demo_shots(argv[1]);
  // Also guards the `i % shots.size()` below, which would divide by zero on an empty list.
  if (shots.empty()) {
    std::fprintf(stderr, "no screenshot with a preview in %s\n", argv[1]);
    return 1;
  }
  const fs::path dl = argv[2];
  std::vector<hw::Item> gamelist;
  for (int i = 0; i < 230; ++i) {
    // The first twelve items carry the bare titles; later ones add their index, so titles stay
    // distinct: i = 12 wraps to the first title and ends in " 12".
    const std::string title =
        std::string(kTitles[i % std::size(kTitles)]) +
        (i < static_cast<int>(std::size(kTitles)) ? "" : " " + std::to_string(i));
    const std::string name = "item-" + std::to_string(i + 1);
    fs::create_directories(dl / name);
    // Sizes run from 9 MiB (9437184 bytes) at i % 50 = 0 up to 14337331 bytes at 49, so that
    // neighbouring items differ.
    sparse(dl / name / (name + "-windows.zip"), (uintmax_t{9} << 20) + uintmax_t(i % 50) * 100003);
    if (i % 3 == 0) sparse(dl / name / (name + "-linux.tar.gz"), uintmax_t{5} << 20);
    if (i % 17 == 0)
      sparse(dl / name / (name + "-windows.zip_20261216031207.old"), uintmax_t{8} << 20);
    const fs::path& shot = shots[i % shots.size()];
    const std::string shot_name = name + "_webpage_screenshot_20270103.png";
    // copy_file throws when the target exists, so OUT_DIRECTORY must not hold an earlier sample.
    fs::copy_file(shot, dl / name / shot_name);
    // The preview is looked up beside its screenshot and must exist there; its new name is derived
    // from the item's new screenshot name, so the pair still matches.
    fs::copy_file(shot.parent_path() / hw::preview_name(shot.filename().string()),
                  dl / name / hw::preview_name(shot_name));
    gamelist.push_back(
        {title, "https://store.example/" + name + "/download/pkSample" + std::to_string(i), title});
  }
  // The log goes to string streams, so that standard output carries just the final path.
  std::ostringstream out, err;
  hw::Log log(out, err, hw::system_clock());
  hw::RunRecord record(log, hw::system_clock());
  for (int i = 0; i < 230; ++i) {
    record.begin_item(gamelist[i].dlurl);
    // Matches i = 5, 28, ... 212, ten items; 40, 41 and 150 below leave other remainders, so no
    // item gets both kinds of note.
    if (i % 23 == 5) {
      record.note(hw::AttentionKind::kGoogleDrive, "",
                  "https://drive.google.com/file/d/1Sample" + std::to_string(i) + "/view");
    }
    if (i == 40 || i == 41 || i == 150) {
      record.note(hw::AttentionKind::kFileFailed, "NetworkError: the connection was cut",
                  "https://cdn.store.example/files/" + std::to_string(i) + "/soundtrack.zip");
    }
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  hw::write_library(dl.string(), gamelist, record, log, now);
  // The next run found the cookies expired.
  hw::RunRecord signed_out(log, hw::system_clock());
  signed_out.set_outcome("could not sign in: Not properly authenticated, please provide cookies.");
  // Written after the library and stamped five seconds later, so that this run counts as the more
  // recent; its record has an outcome but no items.
  hw::write_run_mark(dl.string(), signed_out, log, now + 5);
  std::printf("%s\n", (dl / hw::kLibraryHtml).c_str());
  return 0;
}
