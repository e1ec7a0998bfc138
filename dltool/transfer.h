// The file transfer: one file fetched over HTTP into a directory or to a
// path. An existing file is first kept as a time-stamped ".old" copy, the
// body goes into a ".incomplete" partial file that takes the final name
// only when the body has ended, and a file that already matches what the
// server announces (its Last-Modified and Content-Length) is skipped: on
// the probe-first path after the HEAD, on the stream-first path right after
// the GET's headers, before a byte of the body is read. An old copy that
// turns out byte-identical to the new file is removed again.
#pragma once

#include <string>

#include "platform/http_session.h"
#include "platform/log.h"

namespace hw {

// Fetches `url`. `filename` is empty (the working directory), an existing
// directory (the server's offered name is used inside it) or the path of
// the file to write. `session` carries the requests (nullptr: a session of
// its own with an empty jar); `cookies` ("a=1; b=2") are sent with the GET
// requests besides the session's jar. Lines go to `log`; `debugon` selects
// the debug form of the start line and the closing size line.
//
// Returns true when a new complete file now stands at the final path;
// false when the server refused (status not 200), the file was already
// complete, the server offered no usable name, or the size on disk differs
// from the announced length. Throws NetworkError, FileError or FormatError
// (an unreadable Last-Modified); a partial file may then remain, and the
// earlier file stays in its ".old" copy.
bool download_a_file(Log& log, const std::string& url, const std::string& filename = "",
                     HttpSession* session = nullptr, const std::string* cookies = nullptr,
                     bool rename_old = true, bool skip_if_identical = true, bool debugon = false);

// The name the server offers for `url`: from Content-Disposition's last
// "filename=" (quotes, semicolons and apostrophes stripped from its ends),
// else the address's last path segment cut before "?"; only its last path
// component is kept.
std::string offered_name(const std::string& url, const HeaderMap& headers);

// True when `url` is fetched with one GET (a mirror or the object-storage
// host); false when a HEAD comes first.
bool is_stream_first(const std::string& url);

}  // namespace hw
