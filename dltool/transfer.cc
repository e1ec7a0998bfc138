// download_a_file reads as its steps, each a function of its own sharing one
// Transfer: address class, final path, skip test, old copy, partial file,
// body, completion. A probe-first address runs them in that order between a
// HEAD and the GET; a stream-first one has no HEAD, so everything after the
// final path happens inside the GET, between its headers and its first chunk.
#include "dltool/transfer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "core/bounded_text.h"
#include "core/errors.h"
#include "dltool/file_names.h"
#include "dltool/old_copies.h"
#include "dltool/partial_file.h"
#include "dltool/partial_record.h"
#include "dltool/progress.h"
#include "platform/entries.h"
#include "platform/files.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool entry_exists(const fs::path& p) { return anything_at(p); }

// `v` with one decimal, as "%.1f" writes it, without printf's cost: the
// progress line shows three of these after every chunk.
std::string tenth(double v) {
  char buf[320];  // room for the largest double's 309 digits
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1).ptr;
  return std::string(buf, end);
}

// The times every file system a download directory is likely to lie on
// keeps (FAT's start, the end of 2099): a server time outside them is set
// as the nearest one, which the skip test then compares, so that a file
// is not fetched again in every run because its time cannot be kept.
constexpr long long kEarliestFileTime = 315619200;  // 1980-01-02
constexpr long long kLatestFileTime = 4102444799;   // 2099-12-31 23:59:59

long long storable_time(long long seconds) {
  return std::clamp(seconds, kEarliestFileTime, kLatestFileTime);
}

// The skip test: the entry at `path` has the server's time and size.
// `length` is the whole body's length (a range answer's Content-Length
// counts only the rest).
bool already_complete(const fs::path& path, const HeaderMap& headers,
                      std::optional<long long> length) {
  auto modified = headers.get("Last-Modified");
  if (!modified || !length) return false;
  auto server_time = parse_http_date(*modified);
  auto local_time = modification_time(path);
  const EntryInfo entry = entry_at(path);
  const auto size = entry.size;
  if (!server_time || !local_time || entry.type != EntryType::kFile) return false;
  return static_cast<long double>(storable_time(*server_time)) == *local_time &&
         static_cast<unsigned long long>(*length) == size;
}

// How often a body of unknown length looks at the free space.
constexpr long long kSpaceCheckStep = 32 << 10;

// What the steps of one transfer share: the call's arguments, the first
// response's headers and, once the body answers, the partial file and the
// counters of the progress line.
struct Transfer {
  Transfer(Log& log, const std::string& url, const std::string& filename, HttpSession& session,
           std::string cookies, bool debugon)
      : log(log),
        url(url),
        filename(filename),
        session(session),
        cookies(std::move(cookies)),
        debugon(debugon) {}

  Log& log;
  const std::string& url;
  const std::string& filename;  // as the caller passed it
  HttpSession& session;
  std::string cookies;  // sent with the GET requests besides the session's jar
  bool debugon;
  bool rename_old = true;
  bool skip_if_identical = true;
  bool stream_first = false;  // the first request is the GET that brings the body
  int* refused_status = nullptr;  // told the status of a refusal; the caller says it
  GivenNames* given_names = nullptr;  // the run's names; null: none but this one
  std::string fallback_name;          // when no offered name is usable; empty: from the address
  const TransferOptions* options = nullptr;

  HeaderMap first;  // of the first response: name, skip test, times
  fs::path final_path;
  fs::path partial_path;
  fs::path old;  // the old copy made for this transfer, if any
  std::unique_ptr<PartialFile> partial;
  long long announced = 0;  // the whole body's length; 0: unknown
  long long received = 0;   // in this attempt
  // A partial file of this very body left by an earlier attempt, found
  // before the GET: its record and its size, which the GET asks to skip.
  std::optional<PartialRecord> resume;
  long long offset = 0;
  fs::path recorded_old;   // the old copy the earlier attempt made, if any
  bool appending = false;  // the GET answered with the rest; offset bytes stay
  bool continuable = false;  // a record beside the partial file lets a later attempt go on
  long long checked_at = 0;  // bytes received when free space was last looked at
  std::chrono::system_clock::time_point start;
  TransferEnd end = TransferEnd::kFailed;  // until the transfer says otherwise
};

// `name` as it may stand in `dir`: control characters (which would reach
// the terminal of whoever lists the directory) replaced, a name the system
// does not allow (Windows: reserved characters and device names) mapped, and
// a name too long for the file system once a suffix is added shortened, each
// with a warning line.
std::string fitting_name(Log& log, const fs::path& dir, const std::string& name) {
  const std::string clean = replace_controls(name);
  if (clean != name) {
    log.warning("Name " + name + " holds control characters; replaced by " + clean);
  }
  const std::string allowed = name_for_system(clean);
  if (allowed != clean) {
    log.warning("Name " + clean + " is not allowed by the file system; changed to " + allowed);
  }
  std::string fitted = shorten_name(allowed, name_budget(dir));
  if (fitted != allowed) {
    log.warning("Name " + allowed + " is too long for the file system; shortened to " + fitted);
  }
  return fitted;
}

// True when the caller passed the path of the file to write rather than a
// directory (or nothing: the working directory).
bool path_given(const Transfer& t) {
  // A trailing "/" names a directory, also one not made yet (for a plan).
  return !t.filename.empty() && !t.filename.ends_with('/') &&
         !is_directory_at(utf8_path(t.filename));
}

// The offered name, or when it names no file the address's last segment,
// then the fallback name, each with a warning line.
std::string usable_name(const Transfer& t) {
  const std::string offered = offered_name(t.url, t.first);
  if (names_a_file(offered)) return offered;
  std::string name = offered_name(t.url, HeaderMap{});
  if (!names_a_file(name)) {
    name = t.fallback_name;
    if (!names_a_file(name)) {
      Sha256 digest;
      const std::string address = address_without_query(t.url);
      digest.update(address.data(), address.size());
      name = "upload-" + digest.hex_digest().substr(0, 8);
    }
  }
  t.log.warning("No usable file name offered for " + t.log.secrets().address(t.url) + " (\"" +
                replace_controls(offered) + "\"); kept as " + name);
  return name;
}

// Final path: inside the directory passed (or the working directory) under
// the offered name (usable_name), or the path passed; either name shortened
// when the file system needs it.
bool choose_final_path(Transfer& t) {
  if (path_given(t)) {
    const fs::path given = utf8_path(t.filename);
    const std::string name = path_utf8(given.filename());
    const std::string fitted = fitting_name(t.log, directory_of(given), name);
    t.final_path = fitted == name ? given : given.parent_path() / utf8_path(fitted);
    return true;
  }
  std::string name = usable_name(t);
  const fs::path dir = t.filename.empty() ? fs::path(".") : utf8_path(t.filename);
  GivenNames only_this;
  name = name_in_directory(t.log, dir, name, t.given_names ? *t.given_names : only_this);
  t.final_path = t.filename.empty() ? utf8_path(name) : dir / utf8_path(name);
  return true;
}

// Skip test: true (and the skip line) when an entry at the final path has
// the server's time and size (`length`: the whole body's).
bool skip_test(Transfer& t, std::optional<long long> length) {
  if (!entry_exists(t.final_path) || !already_complete(t.final_path, t.first, length)) {
    return false;
  }
  t.log.info("File " + path_utf8(t.final_path) + " already fully downloaded - skipping");
  t.end = TransferEnd::kSkipped;
  return true;
}

// Old copy: an entry at the final path is kept under an old-copy name.
void keep_old_copy(Transfer& t) {
  if (entry_exists(t.final_path)) t.old = keep_as_old_copy(t.log, t.final_path);
}

fs::path partial_path_of(const fs::path& final_path) {
  return fs::path(final_path) += ".incomplete";
}

fs::path record_path_of(const fs::path& partial_path) {
  return fs::path(partial_path) += ".part";
}

std::optional<PartialRecord> read_record(const fs::path& path) {
  std::ifstream in(system_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_record(text);
}

// The bytes a partial file of `record` holds, when a range request can
// continue it: a validator for If-Range and a size short of the total (a
// whole one gives back its last byte).
std::optional<long long> resumable_size(const PartialRecord& record) {
  if (record.etag.empty() && record.last_modified.empty()) return std::nullopt;
  const fs::path partial = partial_path_of(utf8_path(record.final_path));
  const EntryInfo entry = entry_at(partial, false);
  if (entry.type != EntryType::kFile) return std::nullopt;
  auto size = static_cast<long long>(entry.size);
  if (size <= 0 || size > record.total) return std::nullopt;
  if (size == record.total) {
    // Whole, but it could not take its name (another program held it):
    // only its last byte is asked for again, which the server's range
    // answer confirms is of the same body.
    std::error_code ec;
    fs::resize_file(system_path(partial), static_cast<uintmax_t>(size - 1), ec);
    if (ec || --size <= 0) return std::nullopt;
  }
  return size;
}

// The record of an earlier attempt at this address: beside the final path
// when it is known, else found in the destination directory (a stream-first
// transfer learns the offered name only from the GET that may continue).
std::optional<PartialRecord> find_record(const Transfer& t) {
  const std::string address = address_without_query(t.url);
  auto matches = [&](const fs::path& record_path) -> std::optional<PartialRecord> {
    auto record = read_record(record_path);
    if (!record || record->address != address) return std::nullopt;
    if (record_path_of(partial_path_of(utf8_path(record->final_path))) != record_path) {
      return std::nullopt;
    }
    return record;
  };
  if (!t.final_path.empty()) return matches(record_path_of(partial_path_of(t.final_path)));
  const fs::path dir = t.filename.empty() ? fs::path(".") : utf8_path(t.filename);
  std::vector<DirectoryEntry> entries;
  try {
    entries = list_directory(dir);
  } catch (const FileError&) {
    return std::nullopt;  // no record to be found there
  }
  for (const DirectoryEntry& entry : entries) {
    const std::string name = path_utf8(entry.name);
    const std::string suffix = ".incomplete.part";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const fs::path candidate = t.filename.empty() ? entry.name : dir / entry.name;
    if (auto record = matches(candidate)) return record;
  }
  return std::nullopt;
}

// Before the GET: a partial file of this body to continue, and the request
// headers that ask for its rest. `head`, on the probe-first path, must
// announce the body the record describes.
std::vector<std::string> plan_resume(Transfer& t, const HeaderMap* head) {
  auto record = find_record(t);
  if (!record) return {};
  auto size = resumable_size(*record);
  if (!size) return {};
  if (head) {
    auto length = whole_number(head->get("Content-Length"));
    if (head->get("ETag").value_or("") != record->etag ||
        head->get("Last-Modified").value_or("") != record->last_modified ||
        (length && *length != record->total)) {
      return {};
    }
  }
  t.resume = record;
  t.offset = *size;
  // A record is never a way to remove some other file.
  if (has_old_copy_form(record->old_copy, record->final_path)) {
    t.recorded_old = utf8_path(record->old_copy);
  }
  const std::string& validator = record->etag.empty() ? record->last_modified : record->etag;
  return {"Range: bytes=" + std::to_string(*size) + "-", "If-Range: " + validator};
}

// True when a 206 answer brings exactly the rest of the recorded body.
bool continues_record(const Transfer& t, const HttpResponse& body) {
  if (!t.resume) return false;
  auto range = parse_content_range(body.headers.get("Content-Range").value_or(""));
  return range && range->first == t.offset && range->total == t.resume->total &&
         range->last == range->total - 1 && path_utf8(t.final_path) == t.resume->final_path;
}

// Forgets a partial file that cannot be continued, so that the next
// attempt starts afresh.
void drop_record(const Transfer& t) {
  if (!t.resume) return;
  remove_file(record_path_of(partial_path_of(utf8_path(t.resume->final_path))));
}

// Partial file: continued after a range answer; otherwise opened afresh,
// truncating one left by an earlier attempt, with a new record written
// before its first byte.
void open_partial_file(Transfer& t, const HttpResponse& body) {
  t.partial_path = partial_path_of(t.final_path);
  const fs::path record_path = record_path_of(t.partial_path);
  if (t.appending) {
    t.continuable = true;
    // The fingerprint covers the bytes an earlier attempt left, too.
    t.partial = std::make_unique<PartialFile>(t.partial_path, t.offset);
    // The body is the one the earlier attempt began, so its old copy is
    // this transfer's.
    if (t.old.empty()) t.old = t.recorded_old;
    return;
  }
  remove_file(record_path);
  t.partial = std::make_unique<PartialFile>(t.partial_path);
  PartialRecord record{address_without_query(t.url),
                       path_utf8(t.final_path),
                       t.announced,
                       body.headers.get("ETag").value_or(""),
                       body.headers.get("Last-Modified").value_or(""),
                       path_utf8(t.old)};
  // A body without a length or a validator cannot be continued safely.
  if (record.total <= 0 || (record.etag.empty() && record.last_modified.empty())) return;
  const std::string text = format_record(record);
  if (parse_record(text)) {
    write_file_replacing(record_path, text);
    t.continuable = true;
  }
}

// Throws FileError naming the partial file when `needed` more bytes would
// leave less than the margin free. A file system that does not say how
// much is free is trusted.
void check_space(const Transfer& t, long long needed) {
  auto space = disk_space(directory_of(t.final_path));
  if (!space) return;
  const unsigned long long margin = space_margin(*space);
  const unsigned long long want = static_cast<unsigned long long>(std::max(needed, 0LL)) + margin;
  if (space->free >= want) return;
  throw FileError("cannot write " + path_utf8(partial_path_of(t.final_path)) + ": " +
                  strerror(ENOSPC) + " (" + std::to_string(needed) + " bytes to come, " +
                  std::to_string(space->free) + " free, " + std::to_string(margin) +
                  " kept free)");
}

// The start line, the counters and the partial file, once the body
// response has answered 200.
void start_body(Transfer& t, const HttpResponse& body) {
  if (t.debugon) {
    t.log.debug("Starting download of " + t.log.secrets().address(t.url) + " \u2192 " +
                    path_utf8(t.final_path),
                true);
  } else {
    t.log.info("Starting download of " + path_utf8(t.final_path));
  }
  t.start = std::chrono::system_clock::now();
  if (!t.appending) t.offset = 0;  // the whole body comes: the partial file starts afresh
  t.announced =
      t.appending ? t.resume->total : whole_number(body.headers.get("Content-Length")).value_or(0);
  // Space before bytes: a body that cannot fit is refused before its
  // partial file is made.
  check_space(t, t.announced ? t.announced - t.offset : 0);
  open_partial_file(t, body);
}

// Body: one chunk written to the partial file, then the progress line.
void receive_chunk(Transfer& t, const char* data, size_t len) {
  t.partial->write(data, len);
  t.received += static_cast<long long>(len);
  // A body of unknown length (or one longer than announced) is stopped
  // before it fills the disk.
  if (t.received - t.checked_at >= kSpaceCheckStep) {
    t.checked_at = t.received;
    if (t.announced == 0 || t.offset + t.received > t.announced) check_space(t, 0);
  }
  double elapsed =
      std::chrono::duration<double>(std::chrono::system_clock::now() - t.start).count();
  if (elapsed == 0) elapsed = 1;
  double speed = static_cast<double>(t.received) / elapsed / 1024;
  const long long whole = t.offset + t.received;  // bytes already on disk count
  std::string prefix = tenth(static_cast<double>(whole) / 1024 / 1024) + "/" +
                       tenth(static_cast<double>(t.announced) / 1024 / 1024) + " MB (" +
                       tenth(speed) + " KB/s)";
  printProgressBar(t.log, whole, t.announced, prefix, path_utf8(t.final_path.filename()), false);
}

// The GET that brings the body. `on_head` sees its status and headers and
// says whether the body is wanted.
void request_body(Transfer& t, const HttpSession::HeadFn& on_head,
                  const std::vector<std::string>& headers) {
  t.session.get_streamed(
      t.url, {}, t.cookies, on_head,
      [&t](const char* data, size_t len) { receive_chunk(t, data, len); }, headers);
}

// True when the regular files `a` and `b` hold the same bytes: sizes first,
// contents only when they match. False when either cannot be read.
bool same_bytes(const fs::path& a, const fs::path& b) {
  const EntryInfo entry_a = entry_at(a), entry_b = entry_at(b);
  if (entry_a.type != EntryType::kFile || entry_b.type != EntryType::kFile) return false;
  if (entry_a.size != entry_b.size) return false;
  std::ifstream in_a(system_path(a), std::ios::binary), in_b(system_path(b), std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  while (in_a && in_b) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        std::memcmp(buf_a.data(), buf_b.data(), static_cast<size_t>(in_a.gcount())) != 0) {
      return false;
    }
  }
  return in_a.eof() && in_b.eof();
}

// A new version that brought the same bytes (only its date changed) needs
// no old copy: the bytes stand at the final path.
void drop_identical_old_copy(Transfer& t) {
  if (t.old.empty() || !same_bytes(t.old, t.final_path)) return;
  if (!remove_entry(t.old)) return;
  t.log.info("Removed " + path_utf8(t.old) + ": the same bytes as " + path_utf8(t.final_path));
  sync_directory(directory_of(t.final_path));
}

// A partial file whose length disagrees with what was received or announced
// never takes the final name: the attempt failed as a cut body does. Its
// bytes cannot be trusted to continue from, so it goes with its record; an
// old copy made for this transfer stays. Throws.
void check_length(Transfer& t, long long on_disk) {
  const long long whole = t.offset + t.received;
  std::string why;
  if (on_disk != whole) {
    why = path_utf8(t.partial_path) + " holds " + std::to_string(on_disk) + " bytes, not the " +
          std::to_string(whole) + " received; another program wrote to it";
  } else if (t.announced != 0 && whole != t.announced) {
    t.log.info("Size on Disk differs from HTTP");
    why = "GET " + t.log.secrets().address(t.url) + ": the body brought " +
          std::to_string(whole) + " bytes where Content-Length announced " +
          std::to_string(t.announced);
  } else {
    return;
  }
  // The record first: a partial file left without it is never continued.
  // The error to report is the length's, whatever the removal meets.
  try {
    remove_file(record_path_of(t.partial_path));
  } catch (const std::exception&) {
  }
  remove_entry(t.partial_path);
  if (on_disk != whole) throw FileError(why);
  throw NetworkError(why);
}

// Gives the finished file the server's time. A Last-Modified that is no
// date is taken as absent (the file keeps the time of its transfer); one
// the file systems cannot keep is set as the nearest they can.
void set_server_time(const Transfer& t) {
  auto modified = t.first.get("Last-Modified");
  if (!modified || modified->empty()) return;
  auto seconds = parse_http_date(*modified);
  if (!seconds) {
    t.log.warning("Last-Modified of " + t.log.secrets().address(t.url) + " is not a date (" +
                  excerpt(*modified) + "); the file keeps the time of its transfer");
    return;
  }
  const long long kept = storable_time(*seconds);
  if (kept != *seconds) {
    t.log.warning("Last-Modified of " + t.log.secrets().address(t.url) + " (" + excerpt(*modified) +
                  ") lies outside the times a file can keep; the file gets the nearest one");
  }
  set_file_times(t.final_path, kept);
}

// Completion: the partial file takes the final name; then the size check
// and the server's time. True when the file is complete.
bool complete(Transfer& t, ReceivedFile* received) {
  const WrittenFile written = t.partial->finish();
  check_length(t, written.size);
  // Held by another program, the whole partial file stays with its record,
  // which a later attempt finishes from.
  rename_over(t.partial_path, t.final_path);
  remove_entry(record_path_of(t.partial_path));  // a record without its partial file is none
  sync_directory(directory_of(t.final_path));
  if (received) {
    *received = {
        t.final_path, written.sha256,
        std::chrono::duration_cast<std::chrono::seconds>(t.log.clock().now().time_since_epoch())
            .count()};
  }
  const EntryInfo final_entry = entry_at(t.final_path);
  if (final_entry.type != EntryType::kFile) {
    throw FileError("cannot read the size of " + path_utf8(t.final_path));
  }
  const auto size = final_entry.size;
  t.log.debug("filename: " + t.filename + ", disk: " + std::to_string(size) +
                  ", http: " + std::to_string(t.announced),
              t.debugon);
  if (t.announced != 0 && static_cast<unsigned long long>(t.announced) != size) {
    t.log.info("Size on Disk differs from HTTP");
    return false;
  }
  set_server_time(t);
  t.end = t.old.empty() ? TransferEnd::kNew : TransferEnd::kUpdated;
  drop_identical_old_copy(t);
  return true;
}

// A partial file that no later attempt can continue (no record beside it:
// the body had no length or no validator) is removed when the transfer
// fails: left, it would only hold disk space, and an endless body would
// have it fill the disk.
struct UncontinuableCleanup {
  Transfer& t;
  bool done = false;
  ~UncontinuableCleanup() {
    if (done || !t.partial || t.continuable) return;
    t.partial.reset();
    remove_entry(t.partial_path);
  }
};

// An earlier copy stays whole under its name when the transfer fails: the
// old copy made for it takes the final name back, and the partial file's
// record forgets it (a later attempt that completes the body makes its own).
struct RestoreOldCopy {
  Transfer& t;
  bool done = false;
  ~RestoreOldCopy() {
    if (done || t.old.empty() || entry_exists(t.final_path)) return;
    const fs::path record_path = record_path_of(partial_path_of(t.final_path));
    try {
      if (!rename_no_replace(t.old, t.final_path)) return;
      t.log.info("Renaming " + path_utf8(t.old) + " \u2192 " + path_utf8(t.final_path) +
                 ": the earlier copy keeps its name");
      auto record = read_record(record_path);
      if (!record || record->old_copy.empty()) return;
      record->old_copy.clear();
      write_file_replacing(record_path, format_record(*record));
    } catch (const std::exception&) {
      // The copy stays whole under its old-copy name; a record that may
      // still name it is dropped, so that no later attempt removes it.
      if (!entry_exists(t.old)) remove_entry(record_path);
    }
  }
};

// Tells the caller how the transfer ended on every way out, a throw
// included.
struct TellEnd {
  const Transfer& t;
  TransferEnd* end;
  ~TellEnd() {
    if (end) *end = t.end;
  }
};

// The server refused with `status`: told to the caller that asks. False,
// the transfer's answer.
// With a plan asked for: tells it what the transfer would do. True when
// the transfer ends here.
bool planned(const Transfer& t, std::optional<long long> length) {
  if (!t.options || !t.options->plan) return false;
  t.options->plan(t.final_path, length,
                  entry_exists(t.final_path) && already_complete(t.final_path, t.first, length));
  return true;
}

bool refused(const Transfer& t, int status) {
  if (t.refused_status) *t.refused_status = status;
  return false;
}

// Before the GET. Probe-first: the HEAD, which must answer 200, then the
// final path and the skip test. Stream-first: the final path when the
// caller names the file; the offered name comes only with the GET. False
// when the transfer ends here.
bool before_the_get(Transfer& t) {
  if (t.stream_first) return !path_given(t) || choose_final_path(t);
  HttpResponse head = t.session.head(t.url);
  if (head.status != 200) return refused(t, head.status);
  t.first = head.headers;
  if (!choose_final_path(t)) return false;
  if (planned(t, whole_number(t.first.get("Content-Length")))) return false;
  return !(t.skip_if_identical && skip_test(t, whole_number(t.first.get("Content-Length"))));
}

// What the GET's status and headers decide.
enum class BodyAnswer { kReceive, kRangeRefused, kEnd };

// Stream-first: the first response brings the body, so its status, the
// name it offers and the final path are settled between its headers and
// its first chunk. False when the transfer ends here.
bool take_first_response(Transfer& t, const HttpResponse& r) {
  if (r.status != 200 && !(r.status == 206 && t.resume)) return refused(t, r.status);
  t.first = r.headers;
  return !t.final_path.empty() || choose_final_path(t);
}

// The GET has answered: a 206 that does not bring exactly the recorded
// rest is refused; a refusal or, on the stream-first path, a file found
// complete ends the transfer; otherwise the old copy is made and the body
// starts.
BodyAnswer answer_body_head(Transfer& t, const HttpResponse& r) {
  if (t.stream_first && !take_first_response(t, r)) return BodyAnswer::kEnd;
  if (t.stream_first && planned(t, whole_number(r.headers.get("Content-Length")))) {
    return BodyAnswer::kEnd;
  }
  t.appending = r.status == 206 && continues_record(t, r);
  if (r.status == 206 && t.resume && !t.appending) return BodyAnswer::kRangeRefused;
  if (!t.stream_first && r.status != 200 && !t.appending) {
    if (!t.refused_status) t.log.error("GET request failed (" + std::to_string(r.status) + ")");
    refused(t, r.status);
    return BodyAnswer::kEnd;
  }
  if (t.stream_first && t.skip_if_identical) {
    auto length = t.appending ? std::optional<long long>(t.resume->total)
                              : whole_number(r.headers.get("Content-Length"));
    // The skip test before a byte of the body is read: a complete file
    // costs a rerun the headers alone.
    if (skip_test(t, length)) return BodyAnswer::kEnd;
  }
  if (t.rename_old) keep_old_copy(t);
  start_body(t, r);
  return BodyAnswer::kReceive;
}

// After a refused range the record is dropped and the whole body asked
// for; a stream-first transfer that names the file by the offered name
// learns it again from the new answer.
void forget_resume(Transfer& t) {
  drop_record(t);
  t.resume.reset();
  t.offset = 0;
  if (t.stream_first && !path_given(t)) t.final_path.clear();
}

// The GET that brings the body, with `range` asking for the rest of a
// partial file, and once more without it when the answer does not bring
// exactly that rest. True when the body was received.
bool receive_body(Transfer& t, std::vector<std::string> range) {
  for (;;) {
    BodyAnswer answer = BodyAnswer::kEnd;
    request_body(
        t,
        [&](const HttpResponse& r) {
          answer = answer_body_head(t, r);
          return answer == BodyAnswer::kReceive;
        },
        range);
    if (answer != BodyAnswer::kRangeRefused) return answer == BodyAnswer::kReceive;
    forget_resume(t);
    range.clear();
  }
}

}  // namespace

bool is_stream_first(const std::string& url, const StreamFirstHosts& hosts) {
  // An empty host would make "https://" alone the prefix of every address.
  return (!hosts.mirror_host_prefix.empty() &&
          starts_with(url, "https://" + hosts.mirror_host_prefix + ".")) ||
         (!hosts.object_store_host.empty() &&
          starts_with(url, "https://" + hosts.object_store_host));
}

bool download_a_file(Log& log, const std::string& url, const std::string& filename,
                     HttpSession* session, const std::string* cookies, bool rename_old,
                     bool skip_if_identical, bool debugon, const TransferOptions& options) {
  std::unique_ptr<HttpSession> own;
  if (!session) {
    own = std::make_unique<HttpSession>();
    session = own.get();
  }
  Transfer t{log, url, filename, *session, cookies ? *cookies : "", debugon};
  t.rename_old = rename_old;
  t.skip_if_identical = skip_if_identical;
  t.stream_first = is_stream_first(url, options.stream_first_hosts);
  t.refused_status = options.refused_status;
  if (t.refused_status) *t.refused_status = 0;
  t.given_names = options.given_names;
  t.fallback_name = options.fallback_name;
  t.options = &options;
  TellEnd tell_end{t, options.end};
  if (!before_the_get(t)) return false;
  // A partial file of this body left by an earlier attempt is continued by
  // the GET (a plan leaves it as it is).
  std::vector<std::string> range = options.plan
                                       ? std::vector<std::string>{}
                                       : plan_resume(t, t.stream_first ? nullptr : &t.first);
  UncontinuableCleanup cleanup{t};
  RestoreOldCopy restore{t};
  if (!receive_body(t, std::move(range))) return false;
  const bool result = complete(t, options.received);
  cleanup.done = true;
  restore.done = true;
  return result;
}

unsigned long long space_margin(const DiskSpace& space) {
  return std::min<unsigned long long>(space.total / 64, 64ull << 20);
}

}  // namespace hw
