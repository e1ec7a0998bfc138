// The file transfer: one file fetched over HTTP into a directory or to a
// path. An existing file is first kept as a time-stamped ".old" copy, the
// body goes into a ".incomplete" partial file that takes the final name
// only when the body has ended, and a file that already matches what the
// server announces (its Last-Modified and Content-Length) is skipped: on
// the probe-first path after the HEAD, on the stream-first path right after
// the GET's headers, before a byte of the body is read. An old copy that
// turns out byte-identical to the new file is removed again. The body's
// SHA-256 is taken as it is written, so a finished file is never read back
// to fingerprint it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "console/log.h"
#include "net/http_session.h"

namespace hw {

// How a transfer ended, for a run's summary: a new file; a new file that
// replaced one (kept as an old copy); a file found complete; no complete
// file (a refusal, no usable name, a size that differs, or an error).
enum class TransferEnd { kNew, kUpdated, kSkipped, kFailed };

// Fetches `url`. `filename` is empty (the working directory), an existing
// directory (the server's offered name is used inside it) or the path of
// the file to write. `session` carries the requests (nullptr: a session of
// its own with an empty jar); `cookies` ("a=1; b=2") are sent with the GET
// requests besides the session's jar. Lines go to `log`; `debugon` selects
// the debug form of the start line and the closing size line.
//
// A name too long for the file system once ".incomplete" or an old copy's
// suffix is added is shortened (shorten_name, name_budget) with a warning
// line. An earlier file at the final path is kept by keep_as_old_copy. The
// partial file is flushed to stable storage before it takes the final name,
// and the directory after.
//
// Returns true when a new complete file now stands at the final path;
// false when the server refused (status not 200), the file was already
// complete, or the server offered no usable name. Throws NetworkError,
// FileError or FormatError (an unreadable Last-Modified); a partial file may
// then remain, and the earlier file stays in its ".old" copy. A body whose
// length differs from the announced one, or a partial file whose size
// differs from the bytes received, is such a failure (NetworkError,
// FileError): it never takes the final name, and its partial file is
// removed. `end`, when given, learns how the transfer ended, also when it
// throws (kFailed).
//
// `received`, when given, is filled whenever a body took the final name:
// the final path and the SHA-256 of the bytes written there. A continued
// body's fingerprint covers the part an earlier attempt left on disk, which
// is read once before the rest comes.
struct ReceivedFile {
  std::filesystem::path path;
  std::string sha256;  // 64 hex digits
  int64_t taken = 0;   // seconds since 1970, when the body ended
};
bool download_a_file(Log& log, const std::string& url, const std::string& filename = "",
                     HttpSession* session = nullptr, const std::string* cookies = nullptr,
                     bool rename_old = true, bool skip_if_identical = true, bool debugon = false,
                     TransferEnd* end = nullptr, ReceivedFile* received = nullptr);

// Room that the transfer keeps in every name for the suffixes it adds: an
// old copy's "_YYYYmmddHHMMSS_NNNN.old" (".incomplete" is shorter).
constexpr size_t kSuffixRoom = 24;

// The longest name the transfer gives a file in the directory `dir`: the
// file system's name limit less kSuffixRoom.
size_t name_budget(const std::filesystem::path& dir);

// `name` cut to at most `limit` bytes: the end of its stem goes, its
// extension (from its last point) stays, and no UTF-8 sequence is cut in
// two. A name that fits comes back unchanged.
std::string shorten_name(const std::string& name, size_t limit);

// Keeps the entry at `path` as an old copy: renames it to `path` + "_" +
// the clock's local "%Y%m%d%H%M%S" + ".old" or, when an entry bears that
// name, to the first free of "..._2.old", "..._3.old" and so on. No entry is
// ever removed or replaced. Prints "[INFO] Renaming {path} → {old copy}"
// before the rename. Returns the old copy's path; throws FileError.
std::filesystem::path keep_as_old_copy(Log& log, const std::filesystem::path& path);

// True when `name` has the form keep_as_old_copy gives the old copies of
// `final_path`: `final_path` + "_" + something + ".old", in the same
// directory. A partial file's record names its old copy so; any other name
// in it is not trusted.
bool has_old_copy_form(const std::string& name, const std::string& final_path);

// The name the server offers for `url`: from Content-Disposition's last
// "filename=" (quotes, semicolons and apostrophes stripped from its ends),
// else the address's last path segment cut before "?"; only its last path
// component is kept.
std::string offered_name(const std::string& url, const HeaderMap& headers);

// True when an offered name can stand for a file inside the destination
// directory; false for "", "." and ".." and for a name holding NUL.
bool names_a_file(const std::string& name);

// What identifies the body a partial file holds the start of; kept beside
// it as partial path + ".part" from before its first byte until it takes
// its final name, so that a later transfer asks only for the rest. Never a
// secret: the address is kept without its query.
struct PartialRecord {
  std::string address;  // address_without_query
  std::string final_path;
  long long total = 0;  // the whole body's length
  std::string etag;     // empty: none given
  std::string last_modified;
  // The old copy made for this transfer, if any, so that the attempt that
  // completes the body can drop it when the bytes turn out the same.
  std::string old_copy;
};

// `url` cut before its "?" (and "#"): the purchase key never reaches disk.
std::string address_without_query(const std::string& url);

// A record as the text of its file, and back; nullopt for a text that is
// not a whole record (a line missing, a total that is not a number). The
// old-copy line is written only when there is one, and a record without
// it is whole.
std::string format_record(const PartialRecord& record);
std::optional<PartialRecord> parse_record(const std::string& text);

// "bytes FIRST-LAST/TOTAL" of a Content-Range header.
struct ContentRange {
  long long first = 0;
  long long last = 0;
  long long total = 0;
};
std::optional<ContentRange> parse_content_range(const std::string& text);

// True when `url` is fetched with one GET (a mirror or the object-storage
// host); false when a HEAD comes first.
bool is_stream_first(const std::string& url);

}  // namespace hw
