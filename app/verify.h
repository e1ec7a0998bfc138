// `hoardwick --verify`: every file the library data lists read once and
// checked against its fingerprint, without a network request. Only the
// library data and page change, to show what was found.
#pragma once

#include <cstdint>
#include <string>

#include "app/library_page.h"
#include "app/log.h"

namespace hw {

// Checks every file of `library` (partial files aside) in
// `download_directory`/gamedirectory: intact, changed (other bytes, also a
// shorter or longer file), missing, or unfingerprinted (not read). Sets
// each checked file's state and `now` as its verification time, replaces
// the items' earlier verification entries under "Needs attention" with one
// per changed or missing file, and sets library.last_verify. Draws a
// progress line per item while it reads, then a line per item and a
// summary line. Returns the counts. Throws Interrupted on Ctrl+C.
LastVerify verify_files(Library& library, const std::string& download_directory, Log& log,
                        int64_t now);

// Reads the library data of `download_directory`, verifies it and writes
// the data and the page back (aside, then renamed), holding the
// directory's run lock throughout. Returns 0 when every file is intact, 1
// otherwise, also when there is no library data. Throws FileError, before
// anything is read or written, when a run holds the directory (the message
// a second run gives); FormatError for unreadable data, FileError when the
// data or page cannot be written.
int verify_library(const std::string& download_directory, Log& log, int64_t now);

// The program started with --verify: the banner, the settings file read
// if there is one (never created), the verification. Returns the exit
// status; an error is described on the error stream (status 1).
int verify_entry();

}  // namespace hw
