// A private scratch directory (mkdtemp), removed with everything in it
// when the object goes: chromedriver's TMPDIR, the screenshot's tiles.
#pragma once

#include <string>

namespace hw {

class ScratchDir {
 public:
  // Makes a new directory from `pattern` (a path ending in "XXXXXX").
  // Throws FileError when it cannot.
  explicit ScratchDir(const std::string& pattern);
  // remove().
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Removes the directory and its contents now; errors are ignored. Safe to
  // call twice.
  void remove();

 private:
  std::string path_;
};

}  // namespace hw
