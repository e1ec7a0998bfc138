// Zip files made by tests (minizip): a chromedriver download as Chrome for
// Testing serves it, or an archive that is broken on purpose.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hw::fake {

struct ZipEntry {
  ZipEntry(std::string name, std::string content, std::string from_file = "",
           bool executable = false)
      : name(std::move(name)),
        content(std::move(content)),
        from_file(std::move(from_file)),
        executable(executable) {}

  std::string name;         // as stored, "../x" and "/x" included
  std::string content;      // the entry's bytes, unless `from_file` is set
  std::string from_file;    // a file whose bytes are the entry's
  bool executable = false;  // unix mode 0755 instead of 0644
};

// Writes the entries, deflated, to a new zip file at `path`. Throws
// std::runtime_error when it cannot.
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace hw::fake
