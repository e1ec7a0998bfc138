#include "platform/scratch_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr time_t kOwnerlessAge = 600;

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/PID/stat); empty when there is no such process. With the pid it
// names a process for certain, even after the pid is reused.
std::string process_start(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return "";
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

bool abandoned(const fs::path& dir, const struct stat& st) {
  std::ifstream owner(dir / "owner");
  pid_t pid = 0;
  std::string start;
  if (!(owner >> pid >> start)) return time(nullptr) - st.st_mtime >= kOwnerlessAge;
  return process_start(pid) != start;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& pattern) {
  std::string buf = pattern;
  if (!mkdtemp(buf.data())) {
    throw FileError("cannot create a temporary directory " + pattern + ": " + strerror(errno));
  }
  path_ = buf;
  std::ofstream owner(path_ + "/owner");
  owner << getpid() << " " << process_start(getpid()) << "\n";
  owner.close();
  if (!owner) {
    int err = errno;
    remove();
    throw FileError("cannot write " + buf + "/owner: " + strerror(err));
  }
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

void remove_abandoned_scratch_dirs(const std::string& pattern) {
  fs::path model(pattern);
  std::string prefix = model.filename().string();
  prefix = prefix.substr(0, prefix.size() - std::min<size_t>(prefix.size(), 6));
  std::error_code ec;
  for (fs::directory_iterator it(model.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        !abandoned(it->path(), st)) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::string scratch_root() { return "/tmp"; }

std::vector<std::string> temp_directory_variables() { return {"TMPDIR"}; }

}  // namespace hw
