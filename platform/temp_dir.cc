/*
 * Creates a directory with a unique name from a mkdtemp template and deletes the whole tree on
 * remove() or destruction.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"

namespace hw {

TempDir::TempDir(const std::string& pattern) {
  std::string buf = pattern;
  if (!mkdtemp(buf.data())) {
    throw FileError("cannot create a temporary directory " + pattern + ": " + strerror(errno));
  }
  path_ = buf;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // An empty path marks the directory as gone, so a second call, such as the destructor's, does
  // nothing.
  path_.clear();
}

}  // namespace hw
