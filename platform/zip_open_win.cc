// Zip files on Windows opened through minizip's wide-path file functions
// (iowin32): its plain open would read the name in the ANSI code page.
#include <windows.h>

#include "platform/zip_open.h"
// unzip.h first: iowin32.h uses zlib's declarations without including them.
#include <unzip.h>
#include <iowin32.h>

namespace hw {

void* open_zip_for_reading(const std::filesystem::path& archive) {
  zlib_filefunc64_def functions;
  fill_win32_filefunc64W(&functions);
  return unzOpen2_64(archive.c_str(), &functions);
}

}  // namespace hw
