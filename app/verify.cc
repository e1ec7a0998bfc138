#include "app/verify.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/library_html.h"
#include "app/library_record.h"
#include "app/settings.h"
#include "core/errors.h"
#include "dltool/progress.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/run_lock.h"
#include "platform/sha256.h"
#include "platform/terminal.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

std::string tenth(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The item's progress line, drawn like the transfer's: bytes read of the
// item's fingerprinted files, speed, and the item's name.
class ItemProgress {
 public:
  ItemProgress(Log& log, const std::string& name, uintmax_t total)
      : log_(log), name_(name), total_(total), start_(std::chrono::steady_clock::now()) {}
  ~ItemProgress() {
    if (drawn_ && done_ != total_ && log_.output_is_terminal()) log_.end_line();
  }
  void file_done(uintmax_t size) { before_ += size; }
  void draw(uint64_t in_file) {
    done_ = before_ + in_file;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (elapsed == 0) elapsed = 1;
    const double mb = 1024.0 * 1024;
    std::string prefix = tenth(static_cast<double>(done_) / mb) + "/" +
                         tenth(static_cast<double>(total_) / mb) + " MB (" +
                         tenth(static_cast<double>(done_) / elapsed / 1024) + " KB/s)";
    printProgressBar(log_, static_cast<long long>(done_), static_cast<long long>(total_), prefix,
                     name_, false);
    drawn_ = true;
  }

 private:
  Log& log_;
  std::string name_;
  uintmax_t total_;
  uintmax_t before_ = 0;  // bytes of the files read before the current one
  // The position last drawn. file_done() leaves it alone, so an item whose last file is missing
  // still counts as unfinished in the destructor.
  uintmax_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

VerifyState check(const fs::path& path, const LibraryFile& f, ItemProgress& progress) {
  if (!is_file_at(path)) return VerifyState::kMissing;
  Sha256 digest;
  try {
    hash_file_into(digest, path, UINT64_MAX, [&](uint64_t n) { progress.draw(n); });
  } catch (const FileError&) {
    // A file that can no longer be read is as good as gone.
    return VerifyState::kMissing;
  }
  return digest.hex_digest() == f.fingerprint.sha256 ? VerifyState::kIntact
                                                     : VerifyState::kChanged;
}

// The files and items found wanting.
int problems(const LastVerify& counts) {
  return counts.changed + counts.missing + counts.unfingerprinted + counts.unreadable;
}

std::string names(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& n : list) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// An item whose directory cannot be read is never reported sound, also
// when its record lists no file (a run that could not read it either): the
// line that says so, counted and put on the item's list. Nothing when the
// directory can be read, or is not there: then its files are missing, and
// an item that never got a file (its download page failed) has none.
std::optional<std::string> unreadable(LibraryItem& item, const fs::path& item_dir,
                                      LastVerify& counts) {
  try {
    list_directory(item_dir);
    return std::nullopt;
  } catch (const FileError& e) {
    if (nothing_at(item_dir)) return std::nullopt;
    ++counts.unreadable;
    item.attention.push_back({AttentionKind::kVerify, std::string("unreadable: ") + e.what(), ""});
    return item.gamedirectory + ": unreadable: " + e.what();
  }
}

// Checks one item's files; returns the line that tells what was found.
std::string verify_item(LibraryItem& item, const fs::path& dir, Log& log, int64_t now,
                        LastVerify& counts) {
  uintmax_t total = 0;
  for (const LibraryFile& f : item.files) {
    if (f.kind != FileKind::kPartial && !f.fingerprint.sha256.empty()) total += f.size;
  }
  std::erase_if(item.attention,
                [](const Attention& a) { return a.kind == AttentionKind::kVerify; });
  const fs::path item_dir = dir / utf8_path(item.gamedirectory);
  if (auto line = unreadable(item, item_dir, counts)) return *line;
  std::vector<std::string> changed, missing, unfingerprinted;
  int intact = 0;
  {
    ItemProgress progress(log, item.gamedirectory, total);
    for (LibraryFile& f : item.files) {
      if (f.kind == FileKind::kPartial) continue;
      const fs::path path = item_dir / utf8_path(f.name);
      if (f.fingerprint.sha256.empty()) {
        const bool there = is_file_at(path);
        (there ? unfingerprinted : missing).push_back(f.name);
        if (!there) {
          f.fingerprint.verified = now;
          f.fingerprint.state = VerifyState::kMissing;
          item.attention.push_back({AttentionKind::kVerify, "missing: " + f.name, ""});
        }
        continue;
      }
      f.fingerprint.state = check(path, f, progress);
      f.fingerprint.verified = now;
      progress.file_done(f.size);
      if (f.fingerprint.state == VerifyState::kIntact) {
        ++intact;
      } else {
        const bool gone = f.fingerprint.state == VerifyState::kMissing;
        (gone ? missing : changed).push_back(f.name);
        item.attention.push_back(
            {AttentionKind::kVerify, (gone ? "missing: " : "changed: ") + f.name, ""});
      }
    }
  }
  counts.intact += intact;
  counts.changed += static_cast<int>(changed.size());
  counts.missing += static_cast<int>(missing.size());
  counts.unfingerprinted += static_cast<int>(unfingerprinted.size());
  std::string line = item.gamedirectory + ": " + std::to_string(intact) + " intact";
  if (!changed.empty()) line += "; changed: " + names(changed);
  if (!missing.empty()) line += "; missing: " + names(missing);
  if (!unfingerprinted.empty()) line += "; unfingerprinted: " + names(unfingerprinted);
  return line;
}

}  // namespace

LastVerify verify_files(Library& library, const std::string& download_directory, Log& log,
                        int64_t now) {
  const fs::path dir = utf8_path(download_directory);
  LastVerify counts;
  counts.ended = now;
  for (LibraryItem& item : library.items) {
    throw_if_interrupted();
    const int problems_before = problems(counts);
    std::string line = verify_item(item, dir, log, now, counts);
    if (problems(counts) == problems_before) {
      log.info(line);
    } else {
      log.error(line);
    }
  }
  const int files = counts.intact + counts.changed + counts.missing + counts.unfingerprinted;
  log.info(
      "Verified " + std::to_string(files) + " files of " + std::to_string(library.items.size()) +
      " items: " + std::to_string(counts.intact) + " intact, " + std::to_string(counts.changed) +
      " changed, " + std::to_string(counts.missing) + " missing, " +
      std::to_string(counts.unfingerprinted) + " unfingerprinted" +
      (counts.unreadable ? "; " + std::to_string(counts.unreadable) + " items could not be read"
                         : std::string()));
  library.last_verify = counts;
  return counts;
}

int verify_library(const std::string& download_directory, Log& log, int64_t now) {
  const fs::path root = utf8_path(download_directory);
  const fs::path data = root / kLibraryJson;
  // A run that holds the directory writes the data at its end: a
  // verification beside it would read files half written and put its
  // findings over the run's, or the run's over them. It stops at once, as
  // a second run does, before it reads or writes anything. A run leaves
  // the lock file from its start, so a directory without the file and
  // without data has no run to wait for, and gets no file of the lock.
  std::optional<RunLock> lock;
  if (anything_at(root / kRunLockFile) || is_file_at(data)) lock.emplace(root);
  // Read within bounds; data that is past them is set aside.
  std::optional<Library> read = is_file_at(data) ? read_library_data(data, log) : std::nullopt;
  if (!read) {
    log.error("No library data " + path_utf8(data) + " to verify; a backup run writes it");
    return 1;
  }
  Library library = std::move(*read);
  log.info("Verifying the files listed in " + path_utf8(data));
  LastVerify counts = verify_files(library, download_directory, log, now);
  write_file_replacing(data, library_json(library));
  write_file_replacing(utf8_path(download_directory) / kLibraryHtml, library_html(library));
  return problems(counts) == 0 ? 0 : 1;
}

int verify_entry() {
  install_interrupt_handlers();
  Log log(std::cout, std::cerr, system_clock());
  log.set_output_is_terminal(is_terminal(1));
  try {
    log.write(std::string("hoardwick ") + kVersion + "\n\n", true);
    Settings settings;
    // The settings file is read when there is one; a verification creates
    // no file.
    if (fs::is_regular_file(kConfigFile)) settings.read_file(kConfigFile);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            system_clock().now().time_since_epoch())
                            .count();
    return verify_library(settings.get("download_directory"), log, now);
  } catch (const std::exception& e) {
    log.describe_error(e);
    return 1;
  }
}

}  // namespace hw
