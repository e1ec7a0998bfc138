/*
 * Unpacks a zip archive entry by entry in a single pass, writing each one to disk before the next
 * is looked at. For the entry minizip currently stands on, the name is read and split into checked
 * components, these are joined onto the destination, the directories are made, and a file's bytes
 * are then copied through one reused buffer. The byte total runs across all entries and the first
 * problem throws, so what was written before it stays on disk.
 */
#include "formats/zip_archive.h"

#include <unzip.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/zip_open.h"

namespace hw {
namespace fs = std::filesystem;
namespace {

struct CloseZip {
  void operator()(void* zip) const { unzClose(static_cast<unzFile>(zip)); }
};

// The entry's name as relative components; empty (refused) when it is
// absolute, names a drive, or climbs with "..". Both slashes separate.
std::vector<std::string> safe_components(const std::string& name) {
  std::vector<std::string> parts;
  if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
  // A colon is refused anywhere, so "notes:1.txt" fails as "C:\x" does.
  if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos) return {};
  std::string part;
  // Ends one component. Empty and "." parts are dropped, so "a//./b" gives {a, b}; ".." fails even
  // where it would stay inside, as in "a/../b".
  auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return {};
    } else {
      part += c;
    }
  }
  // The last component has no separator behind it; without this call "a/.." would pass as {a}.
  if (!flush()) return {};
  return parts;
}

// One archive being unpacked: its handle, its name for errors, the limits
// and the bytes unpacked so far.
struct Unpacking {
  // Borrowed: unzip_into owns the handle and closes it, also when something here throws.
  unzFile z;
  const std::string& where;
  const UnzipLimits& limits;
  uint64_t total = 0;
  std::vector<char> buffer = std::vector<char>(64 * 1024);

  // The current entry's name.
  std::string entry_name() {
    unz_file_info64 info{};
    char name_buf[4096];
    if (unzGetCurrentFileInfo64(z, &info, name_buf, sizeof name_buf, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        info.size_filename >= sizeof name_buf) {
      throw FormatError(where + " is damaged: an entry's name cannot be read");
    }
    // Built with the stored length, so a NUL inside the name survives for safe_components to
    // refuse.
    return std::string(name_buf, info.size_filename);
  }

  // Where the entry `name` goes inside `into`.
  fs::path target_of(const fs::path& into, const std::string& name) const {
    std::vector<std::string> parts = safe_components(name);
    // Names such as "" and "./" also end here, so a caller that gets a target knows that `name` is
    // not empty.
    if (parts.empty()) {
      throw FormatError(where + " refused: the entry \"" + name +
                        "\" would be unpacked outside its folder");
    }
    fs::path target = into;
    for (const auto& p : parts) target /= utf8_path(p);
    return target;
  }

  // Writes the current entry, a file, to `target`.
  void write_entry(const std::string& name, const fs::path& target) {
    if (unzOpenCurrentFile(z) != UNZ_OK) {
      throw FormatError(where + " is damaged: the entry \"" + name + "\" cannot be opened");
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      unzCloseCurrentFile(z);
      throw FileError("cannot create " + path_utf8(target));
    }
    // When this throws for bad data or the limit, it has already closed the entry.
    copy_entry(name, out);
    // The checksum is compared here, once the whole entry was read.
    if (unzCloseCurrentFile(z) != UNZ_OK) {
      throw FormatError(where + " is damaged: the entry \"" + name + "\" fails its checksum");
    }
    // Closing flushes the last bytes, and an earlier failed write leaves the stream failed, so one
    // check covers both.
    out.close();
    if (!out) throw FileError("cannot write " + path_utf8(target));
  }

  // The open entry's bytes into `out`, counted against the limit.
  void copy_entry(const std::string& name, std::ofstream& out) {
    while (true) {
      int n = unzReadCurrentFile(z, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n == 0) break;
      if (n < 0) {
        unzCloseCurrentFile(z);
        throw FormatError(where + " is damaged: the entry \"" + name + "\" cannot be unpacked");
      }
      total += static_cast<uint64_t>(n);
      // Checked before writing: exactly the limit passes, and the piece that crosses it never
      // reaches the disk.
      if (total > limits.max_total_bytes) {
        unzCloseCurrentFile(z);
        throw FormatError(where + " refused: it unpacks to more than " +
                          std::to_string(limits.max_total_bytes) + " bytes");
      }
      out.write(buffer.data(), n);
    }
  }
};

}  // namespace

void unzip_into(const fs::path& archive, const fs::path& into, const UnzipLimits& limits) {
  const std::string where = path_utf8(archive);
  std::unique_ptr<void, CloseZip> zip(open_zip_for_reading(archive));
  if (!zip) throw FormatError(where + " is not a zip archive (or cannot be read)");
  Unpacking unpacking{static_cast<unzFile>(zip.get()), where, limits};
  unzFile z = unpacking.z;

  uint64_t entries = 0;
  for (int rc = unzGoToFirstFile(z); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(z)) {
    if (rc != UNZ_OK) throw FormatError(where + " is damaged: its list of entries cannot be read");
    // Directories count too; with a limit of 10000, entry 10001 throws.
    if (++entries > limits.max_entries) {
      throw FormatError(where + " refused: more than " + std::to_string(limits.max_entries) +
                        " entries");
    }
    const std::string name = unpacking.entry_name();
    const fs::path target = unpacking.target_of(into, name);
    std::error_code ec;
    // Taken from the raw name, since "a/b/" and "a/b" give the same target.
    bool is_dir = name.back() == '/' || name.back() == '\\';
    fs::create_directories(is_dir ? target : target.parent_path(), ec);
    if (ec) {
      throw FileError("cannot create " + path_utf8(target.parent_path()) + ": " + ec.message());
    }
    if (!is_dir) unpacking.write_entry(name, target);
  }
}

}  // namespace hw
