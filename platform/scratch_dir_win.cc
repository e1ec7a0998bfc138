// Scratch directories on Windows: a new directory under the user's
// temporary directory (which is the user's own, so no owner check is
// needed), named by a random suffix; its "owner" file holds the process id
// and the process's creation time, which together name a process for
// certain even after the id is reused.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/errors.h"
#include "platform/scratch_dir.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr long long kOwnerlessAge = 600;  // seconds

// The creation time of process `pid` in 100 ns units; 0 when no such
// process runs.
unsigned long long process_start(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return 0;
  FILETIME created, exited, kernel, user;
  unsigned long long start = 0;
  DWORD code = 0;
  if (GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) &&
      code == STILL_ACTIVE) {
    start = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }
  CloseHandle(h);
  return start;
}

bool abandoned(const fs::path& dir) {
  std::ifstream owner(dir / "owner");
  unsigned long pid = 0;
  unsigned long long start = 0;
  if (!(owner >> pid >> start)) {
    std::error_code ec;
    auto modified = fs::last_write_time(dir, ec);
    if (ec) return false;
    auto age = fs::file_time_type::clock::now() - modified;
    return std::chrono::duration_cast<std::chrono::seconds>(age).count() >= kOwnerlessAge;
  }
  return process_start(static_cast<DWORD>(pid)) != start;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& pattern) {
  const std::string base = pattern.substr(0, pattern.size() - std::min<size_t>(pattern.size(), 6));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::mt19937 pick(random());
  DWORD err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
    if (CreateDirectoryW(widen(name).c_str(), nullptr)) {
      path_ = name;
      break;
    }
    err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) break;
  }
  if (path_.empty()) {
    throw FileError("cannot create a temporary directory " + pattern + ": " +
                    system_error_text(err));
  }
  std::ofstream owner(fs::path(widen(path_)) / "owner");
  owner << GetCurrentProcessId() << " " << process_start(GetCurrentProcessId()) << "\n";
  owner.close();
  if (!owner) {
    std::string name = path_;
    remove();
    throw FileError("cannot write " + name + "\\owner");
  }
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(fs::path(widen(path_)), ec);
  path_.clear();
}

void remove_abandoned_scratch_dirs(const std::string& pattern) {
  fs::path model(widen(pattern));
  std::wstring prefix = model.filename().wstring();
  prefix = prefix.substr(0, prefix.size() - std::min<size_t>(prefix.size(), 6));
  std::error_code ec;
  for (fs::directory_iterator it(model.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::wstring name = it->path().filename().wstring();
    std::error_code ignored;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
        !it->is_directory(ignored) || it->is_symlink(ignored) || !abandoned(it->path())) {
      continue;
    }
    fs::remove_all(it->path(), ignored);
  }
}

std::string scratch_root() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  std::wstring dir(buffer, n);
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return narrow(dir);
}

std::vector<std::string> temp_directory_variables() { return {"TEMP", "TMP"}; }

}  // namespace hw
