/*
 * Packs the entries one after another into a newly created archive, holding each one's bytes whole
 * in memory, and stops at the first that fails.
 */
#include "tests/fake_storefront/zip_writer.h"

#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hw::fake {

void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create the zip file " + path);
  bool ok = true;
  for (const ZipEntry& e : entries) {
    std::string content = e.content;
    if (!e.from_file.empty()) {
      std::ifstream in(e.from_file, std::ios::binary);
      if (!in) {
        ok = false;
        break;
      }
      std::stringstream s;
      s << in.rdbuf();
      content = s.str();
    }
    zip_fileinfo info{};
    // The Unix mode sits in the upper 16 bits; 0100000 marks a regular file, so 0100755 is one
    // with mode 0755.
    info.external_fa = static_cast<uLong>(e.executable ? 0100755 : 0100644) << 16;
    ok =
        zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_BEST_SPEED, content.size() >= 0xffffffffu) == ZIP_OK &&
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK &&
        zipCloseFileInZip(zip) == ZIP_OK;
    if (!ok) break;
  }
  // zipClose stands first so that it runs even after a failed entry; behind !ok, the || would skip
  // it and leak the handle.
  if (zipClose(zip, nullptr) != ZIP_OK || !ok) {
    throw std::runtime_error("cannot write the zip file " + path);
  }
}

}  // namespace hw::fake
