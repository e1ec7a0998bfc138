// A private scratch directory (mkdtemp; a new directory under %TEMP% on
// Windows), removed with everything in it when the object goes:
// chromedriver's temporary directory, the screenshot's tiles.
// Each names its owner, so that a later run can remove the directories of
// a run that was killed before it could remove them itself.
#pragma once

#include <string>
#include <vector>

namespace hw {

class ScratchDir {
 public:
  // Makes a new directory from `pattern` (a path ending in "XXXXXX") and
  // writes this process's identity into its file "owner". Throws FileError
  // when it cannot.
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
  int owner_fd_ = -1;  // POSIX: the open, locked "owner" file
};

// Removes the directories made from `pattern` (same parent, same name
// before "XXXXXX") that belong to this user and whose owner process has
// ended; one without an owner file only when it is older than ten minutes
// (its maker may be about to write it). Errors are ignored.
void remove_abandoned_scratch_dirs(const std::string& pattern);

// The directory for short-lived scratch directories of child processes:
// "/tmp" on POSIX (short, so that the browser's socket paths under it stay
// within their limit), the user's temporary directory on Windows.
std::string scratch_root();

// The environment variables that name a program's temporary directory
// (TMPDIR; TEMP and TMP on Windows).
std::vector<std::string> temp_directory_variables();

}  // namespace hw
