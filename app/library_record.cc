#include "app/library_record.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "app/page.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNoteLength = 500;

int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The item directory named by a download address, or "" when it has no
// usable fourth field.
std::string gamedirectory_of(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  if (f.size() < 4 || f[3].empty() || f[3] == "." || f[3] == "..") return "";
  return f[3];
}

std::string public_address_of(const std::string& dlurl) {
  std::vector<std::string> f = split_fields(dlurl);
  return "https://" + f[2] + "/" + f[3];
}

// The regular files directly in `dir`, sorted by name; none when it is no
// directory.
std::vector<LibraryFile> files_in(const fs::path& dir, const std::string& gamedirectory) {
  std::vector<LibraryFile> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  fs::directory_iterator it(dir, ec);
  if (ec) throw FileError("cannot list " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw FileError("cannot list " + dir.string() + ": " + ec.message());
    std::error_code stat_ec;
    if (!fs::is_regular_file(it->path(), stat_ec)) continue;
    const uintmax_t size = fs::file_size(it->path(), stat_ec);
    const std::optional<long double> modified = modification_time(it->path());
    if (stat_ec || !modified) continue;
    std::string name = it->path().filename().string();
    files.push_back({name, size, static_cast<int64_t>(std::floor(*modified)),
                     classify_file(gamedirectory, name), false});
  }
  std::sort(files.begin(), files.end(),
            [](const LibraryFile& a, const LibraryFile& b) { return a.name < b.name; });
  return files;
}

// The directories in `dir` that no listed item claims, sorted.
std::vector<std::string> other_directories(const fs::path& dir,
                                           const std::set<std::string>& listed) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw FileError("cannot list " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw FileError("cannot list " + dir.string() + ": " + ec.message());
    std::string name = it->path().filename().string();
    std::error_code is_dir_ec;
    if (fs::is_directory(it->path(), is_dir_ec) && !listed.count(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Marks the files that `before` does not hold with the same size and time.
void mark_added(LibraryItem& item, const LibraryItem* before) {
  std::set<std::tuple<std::string, uintmax_t, int64_t>> known;
  if (before) {
    for (const LibraryFile& f : before->files) known.emplace(f.name, f.size, f.modified);
  }
  for (LibraryFile& f : item.files) f.added = !known.count({f.name, f.size, f.modified});
}

std::optional<Library> read_earlier(const fs::path& path, Log& log) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    if (!in) throw FileError("cannot read it");
    return parse_library_json(text.str());
  } catch (const Error& e) {
    log.warning("The library data " + path.string() + " could not be read (" + e.what() +
                "); the page is made afresh");
    return std::nullopt;
  }
}

}  // namespace

RunRecord::RunRecord(const Log& log, Clock& clock) : log_(log), clock_(clock) {}

void RunRecord::begin_item(const std::string& dlurl) {
  current_ = gamedirectory_of(dlurl);
  if (!current_.empty()) worked_[current_] = Worked{seconds(clock_.now()), {}};
}

void RunRecord::note(AttentionKind kind, std::string_view text, std::string_view address) {
  if (current_.empty()) return;
  std::string line(text.substr(0, std::min(text.find('\n'), kMaxNoteLength)));
  Attention a{kind, log_.secrets().text(line), log_.secrets().address(address)};
  auto& entries = worked_[current_].attention;
  if (std::find(entries.begin(), entries.end(), a) == entries.end()) entries.push_back(a);
}

void RunRecord::end_early(std::exception_ptr failure) {
  completed_ = false;
  std::string what = "the run ended while working on this item";
  try {
    std::rethrow_exception(failure);
  } catch (const ExitRequest& e) {
    what += " (exit status " + std::to_string(e.status()) + ")";
  } catch (const std::exception& e) {
    what += ": " + describe(e);
  } catch (...) {
  }
  note(AttentionKind::kRunEnded, what, "");
}

void note_attention(RunRecord* record, AttentionKind kind, std::string_view text,
                    std::string_view address) {
  if (record) record->note(kind, text, address);
}

Library gather_library(const fs::path& download_directory, const std::vector<Item>& gamelist,
                       const RunRecord& record, const Library* earlier, int64_t now) {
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
  auto add = [&](const std::string& name, const std::string& title, const std::string& address) {
    const LibraryItem* was = earlier_item(name);
    LibraryItem item{name, title, address, std::nullopt, files_in(download_directory / name, name),
                     {}};
    auto worked = record.worked().find(name);
    if (worked != record.worked().end()) {
      item.last_worked_on = worked->second.when;
      item.attention = worked->second.attention;
      mark_added(item, was);
    } else if (was) {
      item.last_worked_on = was->last_worked_on;
      item.attention = was->attention;
    }
    library.items.push_back(std::move(item));
  };
  for (const Item& listed_item : gamelist) {
    std::string name = gamedirectory_of(listed_item.dlurl);
    if (name.empty() || !listed.insert(name).second) continue;
    add(name, listed_item.title, public_address_of(listed_item.dlurl));
  }
  for (const std::string& name : other_directories(download_directory, listed)) {
    const LibraryItem* was = earlier_item(name);
    add(name, was ? was->title : name, was ? was->public_address : "");
  }

  LastRun& run = library.last_run;
  run.ended = now;
  run.completed = record.completed();
  run.items_worked_on = static_cast<int>(record.worked().size());
  for (const LibraryItem& item : library.items) {
    for (const LibraryFile& f : item.files) {
      if (!f.added || f.kind == FileKind::kOldCopy || f.kind == FileKind::kPartial) continue;
      ++run.files_added;
      run.bytes_added += f.size;
    }
  }
  return library;
}

fs::path write_library(const std::string& download_directory, const std::vector<Item>& gamelist,
                       const RunRecord& record, Log& log, int64_t now) {
  const fs::path dir(download_directory);
  std::optional<Library> earlier = read_earlier(dir / kLibraryJson, log);
  Library library = gather_library(dir, gamelist, record, earlier ? &*earlier : nullptr, now);
  // The data first: a page never shows what its data file does not hold.
  write_file_replacing(dir / kLibraryJson, library_json(library));
  write_file_replacing(dir / kLibraryHtml, library_html(library));
  return dir / kLibraryHtml;
}

}  // namespace hw
