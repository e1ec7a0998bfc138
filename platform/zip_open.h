// Opening a zip file for minizip by its path: the one step of reading an
// archive that differs between systems.
#pragma once

#include <filesystem>

namespace hw {

// The zip file at `archive` opened for reading by minizip (an unzFile), or
// nullptr when it cannot be opened or is no zip file. Windows opens the
// path's wide form, so any name opens (zip_open_posix.cc,
// zip_open_win.cc).
void* open_zip_for_reading(const std::filesystem::path& archive);

}  // namespace hw
