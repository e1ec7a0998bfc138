/*
 * Keeps a run's notes in a RunRecord and merges them with the files on disk and the earlier data
 * file into a new Library, written as JSON and then as the page. begin_item() sets the current
 * item, which note(), note_left_out() and end_early() then write to, so it has to come before
 * them. gather_library() joins the three sources on the item's directory name: files come from the
 * disk, entries from the record for items worked on and otherwise from the earlier data.
 * write_library() does this for a run that had its list, while write_run_mark() replaces only the
 * last-run entry when earlier data exists.
 */
#include "app/library_record.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "app/fingerprints.h"
#include "app/library_html.h"
#include "app/page.h"
#include "app/slug.h"
#include "core/bounded_text.h"
#include "app/previews.h"
#include "core/errors.h"
#include "core/url.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// In bytes; also caps the run's outcome in set_outcome().
constexpr size_t kMaxNoteLength = 500;

// Entries that stand for as long as their cause lasts, counted in runs.
bool counts_runs(AttentionKind kind) {
  return kind == AttentionKind::kFileFailed || kind == AttentionKind::kVideo;
}

// This run's entries carry on the since and runs of the same entry of an
// earlier run; an item the run did not finish keeps the earlier failed
// files that it did not reach.
std::vector<Attention> carried_attention(const RunRecord::Worked& worked, const LibraryItem* was) {
  std::vector<Attention> out = worked.attention;
  if (!was) return out;
  for (Attention& a : out) {
    if (!counts_runs(a.kind)) continue;
    for (const Attention& e : was->attention) {
      // The text is not compared, so a failure whose wording changed still continues its count. An
      // entry standing at runs 3 comes out at 4 with its first `since`; without a match, the
      // values note() set (now, 1) stay.
      if (e.kind == a.kind && e.address == a.address && e.since) {
        a.since = e.since;
        a.runs = e.runs + 1;
        break;
      }
    }
  }
  // A finished item drops earlier failures that did not recur, since the run got through all of
  // it. An interrupted one cannot tell solved from not reached, so those entries are kept with
  // `since` and `runs` unchanged.
  if (!worked.finished) {
    for (const Attention& e : was->attention) {
      if (e.kind != AttentionKind::kFileFailed) continue;
      bool noted = std::any_of(out.begin(), out.end(), [&e](const Attention& a) {
        return a.kind == e.kind && a.address == e.address;
      });
      if (!noted) out.push_back(e);
    }
  }
  return out;
}

// An earlier run's entries as this page shows them: no address keeps its
// query or a password, whatever wrote the data file.
std::vector<Attention> without_queries(std::vector<Attention> entries) {
  for (Attention& a : entries) {
    a.text = mask_credentials(strip_address_queries(a.text));
    a.address = mask_credentials(strip_address_queries(a.address));
  }
  return entries;
}

int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The item segment of a download address, or "" when it has no usable
// fourth field.
std::string segment_of(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  // The size test has to come first: f[3] does not exist in a shorter address.
  if (f.size() < 4 || segment_refusal(f[3])) return "";
  return f[3];
}

// Reads fields 2 and 3 without a size check, so call it only for an address whose
// item_directory_of() is not empty; that result implies segment_of() found four fields.
std::string public_address_of(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  return "https://" + f[2] + "/" + f[3];
}

// The regular files directly in `dir`, sorted by name; none when it is no
// directory.
std::vector<LibraryFile> files_in(const fs::path& dir, const std::string& gamedirectory) {
  std::vector<LibraryFile> files;
  if (!is_directory_at(dir)) return files;
  for (const DirectoryEntry& entry : list_directory(dir)) {
    if (entry.info.type != EntryType::kFile) continue;
    // An entry whose time cannot be read, such as one deleted since the listing, is left out
    // instead of failing the run.
    const std::optional<long double> modified = modification_time(dir / entry.name);
    if (!modified) continue;
    std::string name = path_utf8(entry.name);
    if (is_checksum_file_name(name) || is_preview_name(name)) continue;
    files.push_back({name,
                     entry.info.size,
                     static_cast<int64_t>(std::floor(*modified)),
                     classify_file(gamedirectory, name),
                     false,
                     {}});
  }

  std::sort(files.begin(), files.end(),
            [](const LibraryFile& a, const LibraryFile& b) { return a.name < b.name; });
  return files;
}

// The directories in `dir` that no listed item claims, sorted.
std::vector<std::string> other_directories(const fs::path& dir,
                                           const std::set<std::string>& listed) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : list_directory(dir)) {
    std::string name = path_utf8(entry.name);
    if (entry.info.type == EntryType::kDirectory && !listed.count(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Marks the files that `before` does not hold with the same size and time.
void mark_added(LibraryItem& item, const LibraryItem* before) {
  // All three values must match, so a file rewritten at the same size but with a new time counts
  // as added. Without an earlier item the set is empty and every file is added.
  std::set<std::tuple<std::string, uintmax_t, int64_t>> known;
  if (before) {
    for (const LibraryFile& f : before->files) known.emplace(f.name, f.size, f.modified);
  }
  for (LibraryFile& f : item.files) f.added = !known.count({f.name, f.size, f.modified});
}

// The items of `library` with an entry: what the page's summary and its
// needs-attention box count, whichever run noted the entries.
int items_needing_attention(const Library& library) {
  return static_cast<int>(std::count_if(library.items.begin(), library.items.end(),
                                        [](const LibraryItem& i) { return !i.attention.empty(); }));
}

// Sets the library data at `path` aside (see read_library_data).
void set_aside(const fs::path& path, Log& log, const std::string& why) {
  const std::string stamped =
      path_utf8(path) + kDamagedMark + format_local(log.clock().now(), "%Y%m%d%H%M%S");
  // A name already taken is never overwritten: the plain stamp is tried first, then the stamp with
  // "_2", "_3" and so on. Errors other than a taken name must leave rename_no_replace() as
  // exceptions, or the loop would not end.
  for (int n = 1;; ++n) {
    const fs::path aside = utf8_path(stamped + (n == 1 ? "" : "_" + std::to_string(n)));
    if (!rename_no_replace(path, aside)) continue;
    log.warning("The library data " + path_utf8(path) + " " + why + "; it is kept as " +
                path_utf8(aside) + " and a fresh record is started");
    return;
  }
}

// True when `name` can stand for one entry directly inside a directory, on
// this system's rules (a drive prefix is a root name on Windows).
bool one_entry(const std::string& name) {
  if (!names_a_file(name)) return false;
  try {
    const fs::path p = utf8_path(name);
    // "a" has one component and passes; "a/b" has two and fails. The root test is needed besides
    // the count, because a bare root is also a single component.
    return !p.has_root_path() && std::distance(p.begin(), p.end()) == 1;
  } catch (const FileError&) {
    return false;
  }
}

// `library` without the items and files whose names would lead elsewhere.
void keep_inside(Library& library, const fs::path& path, Log& log) {
  // Returns true on every call so that it can follow && in the predicates below: the warning is
  // written only for a name that failed one_entry(), and that entry is then erased.
  auto outside = [&](const std::string& name) {
    log.warning("The library data " + path_utf8(path) + " names \"" + escape_controls(name) +
                "\", which lies outside its directory; passed over");
    return true;
  };
  std::erase_if(library.items, [&](const LibraryItem& item) {
    return !one_entry(item.gamedirectory) && outside(item.gamedirectory);
  });
  for (LibraryItem& item : library.items) {
    std::erase_if(item.files,
                  [&](const LibraryFile& f) { return !one_entry(f.name) && outside(f.name); });
  }
}

std::optional<Library> read_earlier(const fs::path& path, Log& log) {
  return read_library_data(path, log);
}

}  // namespace

// The counter may already hold bytes when the record is made, so its value is kept here and
// subtracted in summary().
RunRecord::RunRecord(const Log& log, Clock& clock, const TransferCounter* received)
    : given_names_(name_fold),
      log_(log),
      clock_(clock),
      received_(received),
      started_(seconds(clock.now())),
      start_(clock.now()),
      bytes_at_start_(received ? received->streamed_body_bytes : 0) {}

void RunRecord::decide_item_directories(Log& log, const fs::path& download_directory,
                                        const std::vector<Item>& gamelist) {
  std::vector<std::string> segments;
  for (const Item& item : gamelist) {
    const std::string segment = segment_of(item.dlurl);
    // Items without a usable segment take no part in the decision; item_directory_of() returns ""
    // for them as well.
    if (!segment.empty()) segments.push_back(segment);
  }
  item_directories_.decide(log, download_directory, segments, given_names_);
}

std::string RunRecord::item_directory_of(const std::string& dlurl) const {
  const std::string segment = segment_of(dlurl);
  if (segment.empty()) return "";
  // A segment that was not decided, as when decide_item_directories() has not run, falls back to
  // the name derived from the segment alone.
  const std::string* decided = item_directories_.name_of(segment);
  return decided ? *decided : item_directory_name(segment);
}

void RunRecord::begin_item(const std::string& dlurl, int number, int count) {
  number_ = number;
  count_ = count;
  current_ = item_directory_of(dlurl);
  // Assigning a new Worked, instead of using the existing one, is what drops an earlier pass's
  // notes. `finished` starts true and only end_early() clears it. With an empty current_, the
  // notes that follow are dropped rather than added to the previous item.
  if (!current_.empty()) worked_[current_] = Worked{seconds(clock_.now()), {}, true};
}

void RunRecord::note(AttentionKind kind, std::string_view text, std::string_view address) {
  if (current_.empty()) return;
  // Without a line break find() gives npos, the largest value, so min() picks kMaxNoteLength.
  std::string line(text.substr(0, std::min(text.find('\n'), kMaxNoteLength)));
  Attention a{kind, strip_address_queries(log_.secrets().text(line)),
              strip_address_queries(log_.secrets().address(address))};
  if (counts_runs(kind)) {
    a.since = seconds(clock_.now());
    a.runs = 1;
  }
  auto& entries = worked_[current_].attention;
  // Compared after masking and query removal, so two addresses that differ only in their query
  // make one entry. `since` and `runs` are left out, as a repeat in the same run may carry a later
  // time.
  auto same = [&a](const Attention& e) {
    return e.kind == a.kind && e.text == a.text && e.address == a.address;
  };
  if (std::find_if(entries.begin(), entries.end(), same) != entries.end()) return;
  // Comes after the duplicate test, so a repeated failure is listed once per pass, and before the
  // move below, which empties `a`.
  if (kind == AttentionKind::kFileFailed) failed_files_.push_back({current_, a.address});
  entries.push_back(std::move(a));
}

void RunRecord::note_left_out(std::string_view name) {
  if (!current_.empty()) worked_[current_].left_out.push_back(log_.secrets().text(name));
}

void RunRecord::count_transfer(TransferEnd end) {
  switch (end) {
    case TransferEnd::kNew:
      ++summary_.files_new;
      break;
    case TransferEnd::kUpdated:
      ++summary_.files_updated;
      break;
    case TransferEnd::kSkipped:
      ++summary_.files_skipped;
      break;
    case TransferEnd::kFailed:
      ++summary_.files_failed;
      break;
  }
}

void RunRecord::set_outcome(std::string_view outcome) {
  std::string line(outcome.substr(0, std::min(outcome.find('\n'), kMaxNoteLength)));
  outcome_ = strip_address_queries(log_.secrets().text(line));
}

RunSummary RunRecord::summary(std::chrono::system_clock::time_point now) const {
  RunSummary s = summary_;
  s.bytes_received = received_ ? received_->streamed_body_bytes - bytes_at_start_ : 0;
  // Counts only the items this run worked on; fill_last_run() and write_run_mark() replace it with
  // the count over the whole library.
  s.items_needing_attention = static_cast<int>(std::count_if(
      worked_.begin(), worked_.end(), [](const auto& w) { return !w.second.attention.empty(); }));
  s.wall_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  return s;
}

void RunRecord::end_early(std::exception_ptr failure) {
  completed_ = false;
  // Makes carried_attention() keep the earlier failed files this run did not get to.
  if (!current_.empty()) worked_[current_].finished = false;
  std::string what = "the run ended while working on this item";
  try {
    // `failure` must hold an exception; rethrowing a null pointer is undefined. An exception of
    // another type leaves the plain sentence as it is.
    std::rethrow_exception(failure);
  } catch (const ExitRequest& e) {
    what += " (exit status " + std::to_string(e.status()) + ")";
  } catch (const std::exception& e) {
    what += ": " + describe(e);
  } catch (...) {
  }
  note(AttentionKind::kRunEnded, what, "");
}

void RunRecord::note_fingerprint(const fs::path& file, const std::string& sha256,
                                 int64_t taken) {
  const EntryInfo entry = entry_at(file);
  const uintmax_t size = entry.size;
  const std::optional<long double> modified = modification_time(file);
  if (entry.type != EntryType::kFile || !modified) return;
  // Keyed by the directory's and the file's own names, so `file` must already be in its item
  // directory under its final name. A second call for the same file replaces the first.
  fingerprints_[path_utf8(file.parent_path().filename())][path_utf8(file.filename())] = {
      sha256, taken, size, static_cast<int64_t>(std::floor(*modified))};
}

void note_attention(RunRecord* record, AttentionKind kind, std::string_view text,
                    std::string_view address) {
  if (record) record->note(kind, text, address);
}

namespace {

// The library's last-run entry: this run's outcome and what it added.
void fill_last_run(Library& library, const RunRecord& record, int64_t now) {
  // Needs the items complete, with entries and added marks set, and a fresh `library`, because
  // files_added and bytes_added are summed onto what is there.
  LastRun& run = library.last_run;
  run.ended = now;
  run.started = record.started();
  run.outcome = record.outcome();
  run.result = record.result();
  // `now` has whole seconds while the start keeps its fraction, and the difference is cut: a start
  // at 10.7 and an end at 15 give 4 seconds.
  run.summary = record.summary(std::chrono::system_clock::from_time_t(static_cast<time_t>(now)));
  run.completed = record.completed();
  run.items_worked_on = static_cast<int>(record.worked().size());
  run.summary.items_needing_attention = items_needing_attention(library);
  for (const LibraryItem& item : library.items) {
    for (const LibraryFile& f : item.files) {
      if (!f.added || f.kind == FileKind::kOldCopy || f.kind == FileKind::kPartial) continue;
      ++run.files_added;
      run.bytes_added += f.size;
    }
  }
}

}  // namespace

Library gather_library(const fs::path& download_directory, const std::vector<Item>& gamelist,
                       const RunRecord& record, const Library* earlier, int64_t now) {
  // Holds pointers into `earlier`, which must stay alive and unchanged until the end of this
  // function. If a directory name occurs twice in the data, the first item wins.
  std::map<std::string, const LibraryItem*> before;
  if (earlier) {
    for (const LibraryItem& item : earlier->items) before.emplace(item.gamedirectory, &item);
  }
  auto earlier_item = [&](const std::string& name) -> const LibraryItem* {
    auto it = before.find(name);
    return it == before.end() ? nullptr : it->second;
  };

  Library library;
  std::set<std::string> listed;
  auto add = [&](const std::string& name, const std::string& title, const std::string& slug,
                 const std::string& address) {
    const LibraryItem* was = earlier_item(name);
    LibraryItem item{
        name, title, address, std::nullopt, files_in(download_directory / utf8_path(name), name),
        {},   slug};
    adopt_fingerprints(item, was, record);
    auto worked = record.worked().find(name);
    if (worked != record.worked().end()) {
      item.last_worked_on = worked->second.when;
      item.attention = carried_attention(worked->second, was);
      item.left_out = worked->second.left_out;
      // Only items worked on are marked; files that turned up elsewhere keep added == false and
      // stay out of the run's totals.
      mark_added(item, was);
    } else if (was) {
      item.last_worked_on = was->last_worked_on;
      item.attention = without_queries(was->attention);
      item.left_out = was->left_out;
    }
    library.items.push_back(std::move(item));
  };
  for (const Item& listed_item : gamelist) {
    std::string name = record.item_directory_of(listed_item.dlurl);
    // insert() reports a name already listed, so the first of several list entries sharing a
    // directory supplies title and address.
    if (name.empty() || !listed.insert(name).second) continue;
    const std::string& shown =
        listed_item.shown_title.empty() ? listed_item.title : listed_item.shown_title;
    add(name, shown, listed_item.title, public_address_of(listed_item.dlurl));
  }
  for (const std::string& name : other_directories(download_directory, listed)) {
    const LibraryItem* was = earlier_item(name);
    // A directory no longer in the list keeps the title, slug and address from the earlier data;
    // one never recorded shows its own name and has no address.
    add(name, was ? was->title : name, was ? was->slug : name, was ? was->public_address : "");
  }

  fill_last_run(library, record, now);
  return library;
}

fs::path write_library(const std::string& download_directory, const std::vector<Item>& gamelist,
                       const RunRecord& record, Log& log, int64_t now, uint64_t hash_budget,
                       std::chrono::steady_clock::duration preview_budget, int* attention) {
  const fs::path dir = utf8_path(download_directory);
  // Read before anything is written, since the new data file replaces this one. It also has to
  // outlive gather_library(), which points into it.
  std::optional<Library> earlier = read_earlier(dir / kLibraryJson, log);
  Library library = gather_library(dir, gamelist, record, earlier ? &*earlier : nullptr, now);
  // gather_library() does not carry the last verification over, so without this line each run
  // would lose it.
  if (earlier) library.last_verify = earlier->last_verify;
  fingerprint_files_from_before(library, dir, hash_budget, log, now);
  write_checksum_files(library, dir, log);
  add_previews(library, dir, preview_budget, log);
  // The data first: a page never shows what its data file does not hold.
  write_file_replacing(dir / kLibraryJson, library_json(library));
  write_file_replacing(dir / kLibraryHtml, library_html(library));
  if (attention) *attention = library.last_run.summary.items_needing_attention;
  return dir / kLibraryHtml;
}

std::optional<Library> read_library_data(const fs::path& path, Log& log) {
  if (!anything_at(path)) return std::nullopt;
  const EntryInfo entry = entry_at(path);
  if (entry.type != EntryType::kFile) {
    set_aside(path, log, "is no file");
    return std::nullopt;
  }
  const std::string too_large = "is larger than " + std::to_string(kMaxLibraryDataBytes) + " bytes";
  // Tested before reading so that an oversized file is not loaded into memory; the text is
  // measured again below because the file can grow in between.
  if (entry.size > kMaxLibraryDataBytes) {
    set_aside(path, log, too_large);
    return std::nullopt;
  }
  std::string text;
  {
    // Closed before the file is set aside: Windows refuses to rename a
    // file that is open.
    std::ifstream in(system_path(path), std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    // Thrown rather than answered with nullopt: a caller takes nullopt as "start afresh" and would
    // write over data that merely could not be opened.
    if (!in) throw FileError("cannot read " + path_utf8(path));
    text = read.str();
  }
  if (text.size() > kMaxLibraryDataBytes) {
    set_aside(path, log, too_large);
    return std::nullopt;
  }
  // Comes before parsing, so text nested past the limit does not reach the parser.
  if (!json_depth_within(text)) {
    set_aside(path, log, "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::nullopt;
  }
  try {
    Library library = parse_library_json(text);
    keep_inside(library, path, log);
    return library;
  } catch (const Error& e) {
    set_aside(path, log, std::string("could not be read (") + e.what() + ")");
    return std::nullopt;
  }
}

}  // namespace hw

namespace hw {

void write_run_mark(const std::string& download_directory, const RunRecord& record, Log& log,
                    int64_t now) {
  const fs::path dir = utf8_path(download_directory);
  if (download_directory.empty() || !is_directory_at(dir)) return;
  std::optional<Library> earlier = read_earlier(dir / kLibraryJson, log);
  // With an empty list every directory on disk becomes an item under its own name, and no file
  // counts as added because the lookup finds no item worked on.
  Library library = earlier ? *earlier : gather_library(dir, {}, record, nullptr, now);
  LastRun& run = library.last_run;
  // Clears the earlier run's figures, including the items worked on and files added, which are not
  // set again here and stay 0. The last verification is left as it was.
  run = LastRun{};
  run.ended = now;
  run.started = record.started();
  run.outcome = record.outcome();
  run.result = record.result();
  run.summary = record.summary(std::chrono::system_clock::from_time_t(static_cast<time_t>(now)));
  // Set whatever the record says, as a run that ends here never got to its items.
  run.completed = false;
  for (LibraryItem& item : library.items) item.attention = without_queries(item.attention);
  run.summary.items_needing_attention = items_needing_attention(library);
  write_file_replacing(dir / kLibraryJson, library_json(library));
  write_file_replacing(dir / kLibraryHtml, library_html(library));
}

}  // namespace hw
