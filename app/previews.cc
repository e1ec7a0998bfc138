/*
 * Makes small PNGs from the tops of screenshots and records in the library which screenshots have
 * one. add_previews() picks one screenshot per item, looks for its preview on disk and calls
 * make_preview() for a missing one while time is left.
 */
#include "app/previews.h"

#include <algorithm>
#include <tuple>

#include "core/errors.h"
#include "formats/png_image.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {

namespace fs = std::filesystem;

void make_preview(const fs::path& screenshot) {
  const std::string path = path_utf8(screenshot);
  // Only the rows that become the preview's are decoded, whatever the
  // page's length.
  RgbImage head = RgbImage::read_png_top(path, 1);
  // The one-row read serves for the width: a page 1920 wide needs 360 * 1920 / 480 = 1440 rows. A
  // width of 1 would give 0, hence the floor of one row.
  const uint32_t rows = static_cast<uint32_t>(
      std::max<uint64_t>(1, uint64_t{kPreviewHeight} * head.width() / kPreviewWidth));
  RgbImage top = RgbImage::read_png_top(path, rows);
  top.shrunk_to(kPreviewWidth)
      .write_small_png(path_utf8(screenshot.parent_path() /
                                 utf8_path(preview_name(path_utf8(screenshot.filename())))));
}

void add_previews(Library& library, const fs::path& download_directory,
                  std::chrono::steady_clock::duration budget, Log& log) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (LibraryItem& item : library.items) {
    LibraryFile* newest = nullptr;
    for (LibraryFile& f : item.files) {
      // Equal times fall back to the name, so the choice does not hang on the order of the files.
      if (f.kind == FileKind::kScreenshot &&
          (!newest || std::tie(f.modified, f.name) > std::tie(newest->modified, newest->name))) {
        newest = &f;
      }
    }
    if (!newest) continue;
    const fs::path shot =
        download_directory / utf8_path(item.gamedirectory) / utf8_path(newest->name);
    newest->preview = is_file_at(shot.parent_path() / utf8_path(preview_name(newest->name)));
    // The clock is read before each preview, not during it, so the last one may overrun the
    // budget.
    if (newest->preview || std::chrono::steady_clock::now() >= until) continue;
    try {
      make_preview(shot);
      newest->preview = true;
    } catch (const Error& e) {
      // The page shows the screenshot itself; nothing is lost.
      log.debug("No preview of " + path_utf8(shot) + ": " + e.what());
    }
  }
}

}  // namespace hw
