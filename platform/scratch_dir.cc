/*
 * Makes a directory with mkdtemp and deletes it with its contents on destruction; an empty path_
 * means nothing is left to delete.
 */
#include "platform/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"

namespace hw {

ScratchDir::ScratchDir(const std::string& pattern) {
  // mkdtemp overwrites the X's in place, hence the copy.
  std::string buf = pattern;
  if (!mkdtemp(buf.data())) {
    throw FileError("cannot create a temporary directory " + pattern + ": " + strerror(errno));
  }
  path_ = buf;
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace hw
