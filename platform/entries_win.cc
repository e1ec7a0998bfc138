// Entries on Windows: the W functions on the long-path form of each path
// (long_path() of wide_text.h), and FindFirstFileW for a listing, never the
// C runtime's calls, which are limited to 260 characters.
#include <windows.h>

#include "core/errors.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/wide_text.h"

namespace hw {

namespace fs = std::filesystem;

fs::path system_path(const fs::path& path) { return fs::path(long_path(path)); }

namespace {

// Takes the raw attribute fields, so that the three Windows structures that carry them can share
// it. The size stays 0 for anything but a file.
EntryInfo info_of(DWORD attributes, DWORD size_high, DWORD size_low) {
  EntryInfo info;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.type = EntryType::kDirectory;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    info.type = EntryType::kOther;
  } else {
    info.type = EntryType::kFile;
    // Widened before the shift, since a 32-bit value cannot be shifted by 32. High 1 and low 5
    // give 4294967301.
    info.size = (static_cast<std::uintmax_t>(size_high) << 32) | size_low;
  }
  return info;
}

// What the system says of the entry at `path` (in its long form), opened
// through a link; false when it cannot be opened.
bool information(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& data) {
  // Asks only for attributes and shares everything, so that files others hold open can still be
  // examined. FILE_FLAG_BACKUP_SEMANTICS is required to open a directory.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &data);
  CloseHandle(h);
  return ok;
}

// The entry that the link `path` names.
EntryInfo followed(const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!information(path, data)) return EntryInfo{};
  return info_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

}  // namespace

EntryInfo entry_at(const fs::path& path, bool follow_links) {
  if (path.empty()) return EntryInfo{};
  const std::wstring name = long_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return EntryInfo{};
  // The attributes read above describe the link itself, size included, so the target has to be
  // opened for its own. A target that cannot be opened gives kNone.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return follow_links ? followed(name) : EntryInfo{EntryType::kLink, 0};
  }
  return info_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

bool nothing_at(const fs::path& path) {
  if (path.empty()) return false;
  // This call does not follow links, so a link to nothing counts as an entry.
  if (GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  BY_HANDLE_FILE_INFORMATION in_a{}, in_b{};
  // Volume serial number and file index together identify a file, so two hard links to one file
  // also compare equal.
  return information(long_path(a), in_a) && information(long_path(b), in_b) &&
         in_a.dwVolumeSerialNumber == in_b.dwVolumeSerialNumber &&
         in_a.nFileIndexHigh == in_b.nFileIndexHigh && in_a.nFileIndexLow == in_b.nFileIndexLow;
}

std::vector<DirectoryEntry> list_directory(const fs::path& dir) {
  std::wstring pattern = long_path(dir);
  // Without the separator, "C:\data" would become "C:\data*" and match its siblings instead of its
  // contents.
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    throw FileError("cannot list " + path_utf8(dir) + ": " + system_error_text(GetLastError()));
  }
  std::vector<DirectoryEntry> entries;
  // The opening call has already delivered the first entry, so the body runs before FindNextFileW;
  // `continue` still moves on to the next one.
  for (bool more = true; more; more = FindNextFileW(h, &found)) {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    DirectoryEntry entry{fs::path(name), {}};
    // The listing describes the link, not its target, so links cost an extra lookup; other entries
    // use the data already at hand.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry.info = entry_at(dir / entry.name);
    } else {
      entry.info = info_of(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow);
    }
    entries.push_back(std::move(entry));
  }
  // Read before FindClose(), which could overwrite it. ERROR_NO_MORE_FILES is the normal end; any
  // other code means the listing is incomplete, and it is thrown away.
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    throw FileError("cannot list " + path_utf8(dir) + ": " + system_error_text(err));
  }
  return entries;
}

namespace {

// False with the reason for the error `err` in `why` (when given).
bool failed(std::string* why, DWORD err = GetLastError()) {
  // The default argument is evaluated at the call, so `call || failed(why)` picks up the error of
  // the call that just failed, before any text is built.
  if (why) *why = system_error_text(err);
  return false;
}

}  // namespace

bool remove_entry(const fs::path& path, std::string* why) {
  const std::wstring name = long_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    // An entry that is already gone counts as removed, and `why` is left untouched.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || failed(why, err);
  }
  // Directories need their own call, which refuses one that is not empty.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return RemoveDirectoryW(name.c_str()) || failed(why);
  }
  return DeleteFileW(name.c_str()) || failed(why);
}

bool rename_replacing(const fs::path& from, const fs::path& to, std::string* why) {
  // Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of turning into
  // a copy. The write-through flag delays the return until the move has reached the disk.
  return MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         failed(why);
}

bool make_directory(const fs::path& dir, std::string& why) {
  const std::wstring name = long_path(dir);
  if (CreateDirectoryW(name.c_str(), nullptr)) return true;
  const DWORD err = GetLastError();
  // The same error comes back when a file has this name, so the type is checked. `err` was saved
  // first because entry_at() makes system calls of its own.
  if (err == ERROR_ALREADY_EXISTS && entry_at(dir).type == EntryType::kDirectory) return true;
  why = system_error_text(err);
  return false;
}

}  // namespace hw
