// The fingerprints of the library's files: SHA-256 of every file, taken as
// the bytes arrive (the transfer), right after the capture stage wrote them
// (screenshots, prints, videos) or, for files from before, the first time
// a run sees them. They live in the library data beside each file and in a
// SHA256SUMS file in each item directory, which `sha256sum -c` reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "app/library_page.h"
#include "app/library_record.h"
#include "app/log.h"
#include "dltool/transfer.h"

namespace hw {

inline constexpr const char* kChecksumFile = "SHA256SUMS";

// Bytes that one run reads to fingerprint files from before: 8 GiB, a
// minute or two of a disk's reading. The rest waits for later runs.
inline constexpr uint64_t kHashBudgetPerRun = uint64_t{8} << 30;

// True for the checksum file and its temporary twin: the program's own
// files, not part of an item.
bool is_checksum_file_name(const std::string& name);

// Notes the transfer's fingerprint in `record` (may be null); a transfer
// that wrote no file (empty path) notes nothing.
void note_received(RunRecord* record, const ReceivedFile& received);

// What a directory holds: file name -> (size, modification time).
using DirectorySnapshot = std::map<std::string, std::pair<uintmax_t, int64_t>>;

// The regular files directly in `dir`; none when it cannot be listed.
DirectorySnapshot snapshot_directory(const std::filesystem::path& dir);

// Fingerprints every screenshot, print and video in `dir` that is new or
// changed since `before`, noting each in `record`. Nothing when `record`
// is null. A file that cannot be read is a warning line.
void fingerprint_new_captures(RunRecord* record, const std::filesystem::path& dir,
                              const std::string& gamedirectory, const DirectorySnapshot& before,
                              Log& log);

// Gives the files of `item` (as found on disk) their fingerprints: the one
// noted in this run, else the one `was` (the earlier data) lists, each only
// while the file still has the size and time it had when fingerprinted. An
// old copy the transfer made in this run takes the fingerprint its file had
// under its earlier name.
void adopt_fingerprints(LibraryItem& item, const LibraryItem* was, const RunRecord& record);

// Fingerprints files of `library` that have none (partial files aside),
// reading them from `dir`/gamedirectory, in the library's order, until
// `budget` bytes have been read: a file begun below the budget is read to
// its end, the next one waits for a later run. An info line per item that
// got fingerprints and one for what is left; a file that cannot be read is
// a warning line. Ctrl+C stops it early without an error.
void fingerprint_files_from_before(Library& library, const std::filesystem::path& dir,
                                   uint64_t budget, Log& log, int64_t now);

// The SHA256SUMS text of `item`: one line per fingerprinted file (partial
// files aside) in name order, "HASH  NAME"; a name with a backslash or a
// line end is escaped as sha256sum escapes it ("\" before the line).
std::string checksum_text(const LibraryItem& item);

// Writes each item directory's SHA256SUMS (aside, then renamed into place)
// where its text differs from the file there; a directory without
// fingerprints gets none. A SHA256SUMS that is not such a file (an upload
// of that name) is first kept as an old copy. Throws FileError.
void write_checksum_files(const Library& library, const std::filesystem::path& dir, Log& log);

}  // namespace hw
