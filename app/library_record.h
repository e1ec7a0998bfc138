// What a run learns about its items for the library page, and the writer
// that turns it, the download directory and the earlier data file into
// hoardwick-library.json and hoardwick-library.html. The item loop and the
// stages report to a RunRecord through note_attention(); a null record
// (a stage run on its own, in a test) takes nothing.
#pragma once

#include <chrono>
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
#include "app/page.h"
#include "dltool/file_names.h"
#include "dltool/transfer.h"
#include "net/http_session.h"
#include "platform/clock.h"

namespace hw {

class ListPlan;

class RunRecord {
 public:
  // `log` masks every secret it withholds in what is noted; `clock` stamps
  // the items worked on; the run's sessions add what they stream to
  // `received` (null: the summary counts no bytes). All must outlive the
  // record.
  RunRecord(const Log& log, Clock& clock, const TransferCounter* received = nullptr);

  // The item loop begins work on the item of `dlurl` (its fourth
  // "/"-field names it), item `number` of `count` in the list. Whatever an
  // earlier pass of this run noted for the item is dropped. An address
  // without that field makes no current item.
  void begin_item(const std::string& dlurl, int number = 0, int count = 0);

  // Notes an entry for the current item; dropped when there is none. The
  // text is cut to its first line; text and address lose every secret and
  // the query of every address. A file or video entry counts its runs from
  // now (gather_library carries on an earlier run's count).
  void note(AttentionKind kind, std::string_view text, std::string_view address);

  // The current item's file offered as `name` was left out by skip_files;
  // dropped when there is no current item.
  void note_left_out(std::string_view name);

  // One transfer ended so, for the run's summary.
  void count_transfer(TransferEnd end);
  // A file given up without a transfer's answer (its attempts failed).
  void count_failed_file() { ++summary_.files_failed; }

  // A file that did not arrive in this run, for the closing lines: its
  // item's directory and its address (masked, without query), in the order
  // noted (a kFileFailed entry).
  struct FailedFile {
    std::string item;
    std::string address;
  };
  const std::vector<FailedFile>& failed_files() const { return failed_files_; }

  // The video downloader could not be started in this run: later videos
  // are noted without trying again, so that it is said once, not per video.
  void set_downloader_missing() { downloader_missing_ = true; }
  bool downloader_missing() const { return downloader_missing_; }

  // How the run ended, in the program's words (masked, addresses without
  // their queries); "completed" until said otherwise.
  void set_outcome(std::string_view outcome);
  const std::string& outcome() const { return outcome_; }
  // The outcome as one word for scripts (see LastRun::result); empty
  // until said.
  void set_result(std::string_view word) { result_ = word; }
  const std::string& result() const { return result_; }
  // The run as it stands at `now`: its summary and start.
  RunSummary summary(std::chrono::system_clock::time_point now) const;
  int64_t started() const { return started_; }
  // The number and list length of the current item; 0 before the first.
  int current_number() const { return number_; }
  int current_count() const { return count_; }

  // The run ends early with `failure` (an exception or an ExitRequest): an
  // entry on the current item, and the run counts as not completed.
  void end_early(std::exception_ptr failure);

  struct Worked {
    int64_t when = 0;
    std::vector<Attention> attention;
    bool finished = true;  // false: the run ended inside the item
    std::vector<std::string> left_out{};  // offered file names skip_files left out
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

  // The plan of `hoardwick --list`: set, the stages tell it what they find
  // and fetch, write and capture nothing. Null for a run.
  void set_plan(ListPlan* plan) { plan_ = plan; }
  ListPlan* plan() const { return plan_; }

  // The names given to files in this run, which the transfers keep
  // distinct (compared by name_fold()).
  GivenNames& given_names() { return given_names_; }

  // Decides the item directory of every item of `gamelist` in
  // `download_directory` (ItemDirectories::decide), before the first item
  // is worked on, so that every item has the same name whichever item a
  // run starts from.
  void decide_item_directories(Log& log, const std::filesystem::path& download_directory,
                               const std::vector<Item>& gamelist);
  const ItemDirectories& item_directories() const { return item_directories_; }
  // The name of the item directory of `dlurl` (its fourth "/"-field): the
  // one decided, else item_directory_name(); "" when the field names none.
  std::string item_directory_of(const std::string& dlurl) const;

 private:
  GivenNames given_names_;
  ItemDirectories item_directories_;
  ListPlan* plan_ = nullptr;
  const Log& log_;
  Clock& clock_;
  const TransferCounter* received_;
  std::map<std::string, Worked> worked_;
  std::string current_;
  bool completed_ = true;
  int64_t started_ = 0;
  std::chrono::system_clock::time_point start_;
  uint64_t bytes_at_start_ = 0;
  RunSummary summary_;
  std::string outcome_ = "completed";
  std::string result_;
  int number_ = 0, count_ = 0;
  bool downloader_missing_ = false;
  std::map<std::string, std::map<std::string, Noted>> fingerprints_;
  std::vector<FailedFile> failed_files_;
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

// The library data file at `path`, read within bounds: at most
// kMaxLibraryDataBytes and no deeper than kMaxJsonDepth. Paths in it are
// checked as a server's names are: an item whose directory, or a file
// whose name, would not lie directly inside the download directory or the
// item directory is left out. nullopt when there is no such file; a file
// past the bounds, or one that is no library data, is first set aside as
// `path` + kDamagedMark + the local time ("_N" added to a name taken) with
// a warning line, so that a fresh record starts. Throws FileError when it
// cannot be read or set aside.
inline constexpr uintmax_t kMaxLibraryDataBytes = 64ull << 20;
std::optional<Library> read_library_data(const std::filesystem::path& path, Log& log);

// Gathers the library with the data file that download_directory holds
// (an unreadable one is reported as a warning line and counts as absent)
// and writes the data file and the page, each written aside, synced and
// renamed over the old one. Before that, files without a fingerprint are
// fingerprinted until `hash_budget` bytes have been read (see
// fingerprint_files_from_before), and every item directory gets its
// SHA256SUMS; then each newest screenshot without its preview gets one
// while `preview_budget` lasts (app/previews.h). Returns the page's path;
// sets `*attention` (when given) to the page's count of items needing
// attention. Throws FileError.
std::filesystem::path write_library(
    const std::string& download_directory, const std::vector<Item>& gamelist,
    const RunRecord& record, Log& log, int64_t now, uint64_t hash_budget = 0,
    std::chrono::steady_clock::duration preview_budget = std::chrono::steady_clock::duration{0},
    int* attention = nullptr);

// For a run that ended before it had the purchases list (at sign-in, for
// instance): the earlier data's items as they were, with this run's
// outcome on top; without earlier data, the directories on disk. Writes
// nothing when download_directory does not exist. Throws FileError.
void write_run_mark(const std::string& download_directory, const RunRecord& record, Log& log,
                    int64_t now);

}  // namespace hw
