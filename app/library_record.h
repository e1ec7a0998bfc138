// What a run learns about its items for the library page, and the writer
// that turns it, the download directory and the earlier data file into
// hoardwick-library.json and hoardwick-library.html. The item loop and the
// stages report to a RunRecord through note_attention(); a null record
// (a stage run on its own, in a test) takes nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/library_page.h"
#include "app/listing.h"
#include "app/log.h"
#include "platform/clock.h"

namespace hw {

class RunRecord {
 public:
  // `log` masks every secret it withholds in what is noted; `clock` stamps
  // the items worked on. Both must outlive the record.
  RunRecord(const Log& log, Clock& clock);

  // The item loop begins work on the item of `dlurl` (its fourth
  // "/"-field names it). Whatever an earlier pass of this run noted for the
  // item is dropped. An address without that field makes no current item.
  void begin_item(const std::string& dlurl);

  // Notes an entry for the current item; dropped when there is none. The
  // text is cut to its first line.
  void note(AttentionKind kind, std::string_view text, std::string_view address);

  // The run ends early with `failure` (an exception or an ExitRequest): an
  // entry on the current item, and the run counts as not completed.
  void end_early(std::exception_ptr failure);

  struct Worked {
    int64_t when = 0;
    std::vector<Attention> attention;
  };
  // The items worked on, by gamedirectory.
  const std::map<std::string, Worked>& worked() const { return worked_; }
  bool completed() const { return completed_; }

  // A fingerprint taken in this run of `file`, a file directly inside an
  // item directory. It holds for the size and time the file has at this
  // call; a file that cannot be looked at is passed over.
  void note_fingerprint(const std::filesystem::path& file, const std::string& sha256,
                        int64_t taken);
  struct Noted {
    std::string sha256;
    int64_t taken = 0;
    uintmax_t size = 0;
    int64_t modified = 0;
  };
  // The fingerprints noted, by gamedirectory and file name.
  const std::map<std::string, std::map<std::string, Noted>>& fingerprints() const {
    return fingerprints_;
  }

 private:
  const Log& log_;
  Clock& clock_;
  std::map<std::string, Worked> worked_;
  std::string current_;
  bool completed_ = true;
  std::map<std::string, std::map<std::string, Noted>> fingerprints_;
};

// record->note(...) when there is a record.
void note_attention(RunRecord* record, AttentionKind kind, std::string_view text,
                    std::string_view address = {});

// The library as it stands: the items of `gamelist` in order (once per
// gamedirectory; items whose address names no directory are left out),
// then every other directory in `download_directory`, sorted. Files come
// from the disk. Items worked on take the record's time and entries;
// the others keep those of `earlier`. A file counts as added when its item
// was worked on and `earlier` does not list it with the same size and time.
// Throws FileError when a directory cannot be listed.
Library gather_library(const std::filesystem::path& download_directory,
                       const std::vector<Item>& gamelist, const RunRecord& record,
                       const Library* earlier, int64_t now);

// Gathers the library with the data file that download_directory holds
// (an unreadable one is reported as a warning line and counts as absent)
// and writes the data file and the page, each written aside, synced and
// renamed over the old one. Before that, files without a fingerprint are
// fingerprinted until `hash_budget` bytes have been read (see
// fingerprint_files_from_before), and every item directory gets its
// SHA256SUMS. Returns the page's path. Throws FileError.
std::filesystem::path write_library(const std::string& download_directory,
                                    const std::vector<Item>& gamelist, const RunRecord& record,
                                    Log& log, int64_t now, uint64_t hash_budget = 0);

}  // namespace hw
