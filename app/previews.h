// Previews of screenshots for the library page: the top of the captured
// page, kPreviewWidth pixels wide, as a small PNG kept beside the
// screenshot under preview_name() (app/library_page.h). A preview is made
// when its screenshot is taken; a library page's writer makes the missing
// ones of earlier screenshots within a time budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "app/library_page.h"
#include "app/log.h"

namespace hw {

inline constexpr uint32_t kPreviewWidth = 480;
// Rows of the preview: the page's top in the 4:3 of the page's thumbnail.
inline constexpr uint32_t kPreviewHeight = 360;
// What a run that ends normally spends on previews of earlier screenshots.
inline constexpr std::chrono::seconds kPreviewBudgetPerRun{30};

// Makes the preview of the screenshot `screenshot`, replacing an earlier
// one. Throws FileError or FormatError when the screenshot cannot be read
// or the preview written.
void make_preview(const std::filesystem::path& screenshot);

// Marks each item's newest screenshot as previewed when its preview stands
// beside it in `download_directory`; makes the missing ones while `budget`
// lasts. A screenshot that cannot be read gets a debug line and no
// preview (the page shows the screenshot itself).
void add_previews(Library& library, const std::filesystem::path& download_directory,
                  std::chrono::steady_clock::duration budget, Log& log);

}  // namespace hw
