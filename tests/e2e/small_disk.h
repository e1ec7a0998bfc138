// A tmpfs of a given size mounted on a directory for a test: a file system
// that fills. Only root may mount one; mounted() says whether it worked and
// why_not() why it did not, so a test can skip and say why.
#pragma once

#include <filesystem>
#include <string>

namespace hw::e2e {

// Mounted on `dir` for the life of the object, unmounted however the test
// ends.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace hw::e2e
