#include "tests/e2e/small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace hw::e2e {

SmallDisk::SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
  std::filesystem::create_directories(dir);
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  if (!mounted_) why_not_ = strerror(errno);
}

SmallDisk::~SmallDisk() {
  if (mounted_ && umount(dir_.c_str()) != 0) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace hw::e2e
