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
#include <functional>
#include <optional>
#include <string>

#include "console/log.h"
#include "dltool/file_names.h"
#include "net/http_session.h"
#include "platform/files.h"

namespace hw {

// How a transfer ended, for a run's summary: a new file; a new file that
// replaced one (kept as an old copy); a file found complete; no complete
// file (a refusal, no usable name, a size that differs, or an error).
enum class TransferEnd { kNew, kUpdated, kSkipped, kFailed };

// A body that took its final name: the final path and the SHA-256 of the
// bytes written there. A continued body's fingerprint covers the part an
// earlier attempt left on disk, which is read once before the rest comes.
struct ReceivedFile {
  std::filesystem::path path;
  std::string sha256;  // 64 hex digits
  int64_t taken = 0;   // seconds since 1970, when the body ended
};

// The hosts whose addresses are fetched with one GET, by plain
// case-sensitive prefix: "https://" + mirror_host_prefix + "." (a mirror)
// and "https://" + object_store_host. An empty field names no host.
struct StreamFirstHosts {
  std::string mirror_host_prefix;
  std::string object_store_host;
};

// What download_a_file takes and tells besides its fixed parameters; a
// nullptr asks for nothing.
struct TransferOptions {
  // How the transfer ended, set also when it throws (kFailed).
  TransferEnd* end = nullptr;
  // Filled whenever a body took the final name.
  ReceivedFile* received = nullptr;
  // The status of a refusal (a first response, or the GET after a HEAD,
  // that did not answer 200), 0 when there was none. A caller that asks
  // for it says the refusal itself: the transfer prints no line for it.
  int* refused_status = nullptr;
  // None by default: every address is probe-first.
  StreamFirstHosts stream_first_hosts;
  // The names given so far in the run, so that two uploads never share one
  // file; null: the transfer knows no other (a name of its own for this
  // call only).
  GivenNames* given_names = nullptr;
  // The name kept when neither the server's offered name nor the last
  // segment of the address can name a file ("upload-<id>"); empty: a name
  // made from the address's SHA-256.
  std::string fallback_name = {};
  // Set: the plan alone. Once the final path and the announced length are
  // known (after the HEAD, or the GET's headers, which then ends the
  // transfer) it is called with them and whether the file there is
  // complete; the transfer then ends without reading a byte of the body or
  // writing a file, and returns false.
  std::function<void(const std::filesystem::path& final_path, std::optional<long long> length,
                     bool complete)>
      plan = nullptr;
};

// Fetches `url`. `filename` is empty (the working directory), an existing
// directory or one ending in "/" (the server's offered name is used inside
// it) or the path of the file to write. `session` carries the requests (nullptr: a session of
// its own with an empty jar); `cookies` ("a=1; b=2") are sent with the GET
// requests besides the session's jar. Lines go to `log`; `debugon` selects
// the debug form of the start line and the closing size line.
//
// A name too long for the file system once ".incomplete" or an old copy's
// suffix is added is shortened (shorten_name, name_budget in
// dltool/file_names.h) with a warning line. An earlier file at the final
// path is kept by keep_as_old_copy (dltool/old_copies.h). The
// partial file is flushed to stable storage before it takes the final name,
// and the directory after.
//
// Returns true when a new complete file now stands at the final path;
// false when the server refused (status not 200; its status goes to
// options.refused_status) or the file was already complete. A server that
// offers no usable name (empty, ".", "..", only points and blanks) gets the
// address's last segment, else options.fallback_name, with a warning line:
// a file is never dropped for its name. Throws NetworkError,
// FileError or FormatError (an unreadable Last-Modified); a partial file may
// then remain, and the earlier file stays in its ".old" copy. A body whose
// length differs from the announced one, or a partial file whose size
// differs from the bytes received, is such a failure (NetworkError,
// FileError): it never takes the final name, and its partial file is
// removed. `options` says what else the caller learns (TransferOptions).
bool download_a_file(Log& log, const std::string& url, const std::string& filename = "",
                     HttpSession* session = nullptr, const std::string* cookies = nullptr,
                     bool rename_old = true, bool skip_if_identical = true, bool debugon = false,
                     const TransferOptions& options = {});

// True when `url` is fetched with one GET (an address on one of `hosts`);
// false when a HEAD comes first.
bool is_stream_first(const std::string& url, const StreamFirstHosts& hosts);

// The free space a transfer leaves on the download directory's file
// system: a sixty-fourth of it, at most 64 MiB, so that a full disk never
// comes from a download, and the system and other programs keep room.
unsigned long long space_margin(const DiskSpace& space);

}  // namespace hw
