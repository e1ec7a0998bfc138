// Zip files opened by their POSIX path, which minizip takes as it is.
#include <unzip.h>

#include "platform/zip_open.h"

namespace hw {

void* open_zip_for_reading(const std::filesystem::path& archive) {
  return unzOpen64(archive.c_str());
}

}  // namespace hw
