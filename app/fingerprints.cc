/*
 * Collects SHA-256 fingerprints during a run, carries them over into the library data and writes
 * them out as checksum files. Transfers and captures put theirs into the RunRecord; a snapshot
 * taken before the capture stage shows which captures are new. adopt_fingerprints then fills the
 * library's files from that record or from the earlier data, and fingerprint_files_from_before
 * hashes those still empty. That order matters: hashing before adopting would read files again
 * whose fingerprint is already known. write_checksum_files comes last, since it writes only what
 * the library holds by then.
 */
#include "app/fingerprints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/library_page.h"
#include "app/library_text.h"
#include "core/errors.h"
#include "dltool/old_copies.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/sha256.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

int64_t seconds_now(Log& log) {
  return std::chrono::duration_cast<std::chrono::seconds>(log.clock().now().time_since_epoch())
      .count();
}

bool is_capture(FileKind kind) {
  return kind == FileKind::kScreenshot || kind == FileKind::kPrint || kind == FileKind::kVideo;
}

std::string read_all(const fs::path& path, bool& ok) {
  std::ifstream in(system_path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The state of `in` is what counts: an empty file sets the fail bit on `text` alone and is still
  // reported as read.
  ok = static_cast<bool>(in);
  return text.str();
}

// True when every line of `text` is "HASH  NAME" or its escaped form.
bool is_checksum_text(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '\\') line.erase(0, 1);
    // 67 is the shortest line possible: 64 hash digits, two spaces and a name of one character.
    if (line.size() < 67 || line.compare(64, 2, "  ") != 0 || !is_sha256_hex(line.substr(0, 64))) {
      return false;
    }
  }
  // Empty text passes, while a last line without its line end does not.
  return text.empty() || text.back() == '\n';
}

}  // namespace

bool is_checksum_file_name(const std::string& name) {
  return name == kChecksumFile || (name.starts_with(kChecksumFile) && is_temporary_name(name));
}

void note_received(RunRecord* record, const ReceivedFile& received) {
  if (record && !received.path.empty()) {
    record->note_fingerprint(received.path, received.sha256, received.taken);
  }
}

DirectorySnapshot snapshot_directory(const fs::path& dir) {
  DirectorySnapshot files;
  std::vector<DirectoryEntry> entries;
  try {
    entries = list_directory(dir);
  } catch (const FileError&) {
    return files;  // nothing there yet
  }
  for (const DirectoryEntry& entry : entries) {
    if (entry.info.type != EntryType::kFile) continue;
    const std::optional<long double> modified = modification_time(dir / entry.name);
    // A file without a readable time is left out, so if it is missing from the `before` snapshot
    // only for that reason, it later counts as new.
    if (!modified) continue;
    // Rounded down to whole seconds, also before 1970: -0.5 becomes -1, where a plain cast would
    // give 0.
    files[path_utf8(entry.name)] = {entry.info.size, static_cast<int64_t>(std::floor(*modified))};
  }
  return files;
}

void fingerprint_new_captures(RunRecord* record, const fs::path& dir,
                              const std::string& gamedirectory, const DirectorySnapshot& before,
                              Log& log) {
  if (!record) return;
  for (const auto& [name, state] : snapshot_directory(dir)) {
    if (!is_capture(classify_file(gamedirectory, name))) continue;
    auto was = before.find(name);
    // Size and time must both be unchanged for a capture to be passed over; a difference in either
    // has it hashed again.
    if (was != before.end() && was->second == state) continue;
    try {
      const fs::path file = dir / utf8_path(name);
      // The record gets the fingerprint only once the whole file is hashed; a failure costs this
      // one file, and the loop goes on.
      record->note_fingerprint(file, sha256_of_file(file), seconds_now(log));
    } catch (const FileError& e) {
      log.warning("No fingerprint of " + path_utf8(dir / utf8_path(name)) + ": " + e.what());
    }
  }
}

void adopt_fingerprints(LibraryItem& item, const LibraryItem* was, const RunRecord& record) {
  const std::map<std::string, RunRecord::Noted>* noted = nullptr;
  if (auto it = record.fingerprints().find(item.gamedirectory); it != record.fingerprints().end()) {
    noted = &it->second;
  }
  std::map<std::string, const LibraryFile*> earlier;
  if (was) {
    for (const LibraryFile& f : was->files) earlier.emplace(f.name, &f);
  }
  for (LibraryFile& f : item.files) {
    if (f.kind == FileKind::kPartial) continue;
    if (noted) {
      auto n = noted->find(f.name);
      // A noted fingerprint whose size or time no longer fits is ignored, and the earlier data
      // gets its chance below.
      if (n != noted->end() && n->second.size == f.size && n->second.modified == f.modified) {
        // A fingerprint from this run starts out as not verified; one taken from the earlier data
        // is copied whole, with its verification state.
        f.fingerprint = {n->second.sha256, n->second.taken, std::nullopt, VerifyState::kNotVerified};
        continue;
      }
    }
    // An old copy is the earlier file renamed: same bytes, size and time.
    auto e = earlier.find(f.name);
    // The old copy's own name goes first, since earlier data may already list it; only then is the
    // name it had before looked up.
    if (e == earlier.end() && f.kind == FileKind::kOldCopy)
      e = earlier.find(old_copy_of(f.name).value_or(""));
    if (e != earlier.end() && !e->second->fingerprint.sha256.empty() &&
        e->second->size == f.size && e->second->modified == f.modified) {
      f.fingerprint = e->second->fingerprint;
    }
  }
}

void fingerprint_files_from_before(Library& library, const fs::path& dir, uint64_t budget,
                                   Log& log, int64_t now) {
  if (budget == 0) return;  // a run that ends early: not a word about them
  uint64_t read = 0;
  size_t left = 0;
  uintmax_t left_bytes = 0;
  for (LibraryItem& item : library.items) {
    size_t count = 0;
    uintmax_t bytes = 0;
    for (LibraryFile& f : item.files) {
      if (f.kind == FileKind::kPartial || !f.fingerprint.sha256.empty()) continue;
      // Tested before a file is begun, not during it. With a budget of 10 and three files of 6
      // bytes, the first two are read (12 in all) and the third waits. The loop still runs to its
      // end, so that the closing line can count everything left.
      if (read >= budget || interrupted()) {
        ++left;
        left_bytes += f.size;
        continue;
      }
      const fs::path path = dir / utf8_path(item.gamedirectory) / utf8_path(f.name);
      try {
        Sha256 digest;
        // When hashing throws, neither the budget nor the file's fingerprint changes, so no hash
        // of half a file is ever stored.
        read += hash_file_into(digest, path);
        f.fingerprint.sha256 = digest.hex_digest();
        f.fingerprint.taken = now;
        ++count;
        bytes += f.size;
      } catch (const Interrupted&) {
        ++left;
        left_bytes += f.size;
      } catch (const FileError& e) {
        // An unreadable file has its own warning and is not counted among those left for later
        // runs.
        log.warning("No fingerprint of " + path_utf8(path) + ": " + e.what());
      }
    }
    if (count > 0) {
      log.info("Fingerprinted " + std::to_string(count) + (count == 1 ? " file" : " files") +
               " from before in " + item.gamedirectory + " (" + human_size(bytes) + ")");
    }
  }
  if (left > 0) {
    log.info(std::to_string(left) + (left == 1 ? " file" : " files") + " (" +
             human_size(left_bytes) + ") still without a fingerprint; later runs go on with them");
  }
}

std::string checksum_text(const LibraryItem& item) {
  std::string text;
  for (const LibraryFile& f : item.files) {
    if (f.kind == FileKind::kPartial || f.fingerprint.sha256.empty()) continue;
    std::string name;
    for (char c : f.name) {
      if (c == '\\') {
        name += "\\\\";
      } else if (c == '\n') {
        name += "\\n";
      } else {
        name += c;
      }
    }
    // A changed name means that something was escaped, which the leading backslash announces: the
    // name a\b gives the line \HASH  a\\b.
    text += (name != f.name ? "\\" : "") + f.fingerprint.sha256 + "  " + name + "\n";
  }
  return text;
}

void write_checksum_files(const Library& library, const fs::path& dir, Log& log) {
  for (const LibraryItem& item : library.items) {
    const fs::path item_dir = dir / utf8_path(item.gamedirectory);
    if (!is_directory_at(item_dir)) continue;
    const std::string text = checksum_text(item);
    const fs::path path = item_dir / kChecksumFile;
    const bool exists = anything_at(path);
    // An existing file is still brought up to date when no fingerprints remain, and then becomes
    // empty.
    if (text.empty() && !exists) continue;
    if (exists) {
      bool ok = false;
      // Anything but a regular file is not opened; `ok` stays false, so it is moved aside below.
      const std::string now = is_file_at(path) ? read_all(path, ok) : "";
      if (ok && now == text) continue;
      // Must come before the write, which would otherwise replace the foreign content. A file in
      // checksum form, even an outdated one, is simply overwritten.
      if (!ok || !is_checksum_text(now)) keep_as_old_copy(log, path);
    }
    write_file_replacing(path, text);
  }
}

}  // namespace hw
