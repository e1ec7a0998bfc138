// The library's data: what the download directory holds, item by item, and
// the data file it is kept in (hoardwick-library.json), from which the page
// (app/library_html.h) is rendered. Pure: data in, text out. Gathering the
// data and writing the files is app/library_record.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

inline constexpr const char* kLibraryJson = "hoardwick-library.json";
inline constexpr const char* kLibraryHtml = "hoardwick-library.html";
// A library data file that could not be used is kept as kLibraryJson +
// kDamagedMark + "YYYYmmddHHMMSS".
inline constexpr const char* kDamagedMark = ".damaged-";

enum class FileKind { kFile, kOldCopy, kPartial, kScreenshot, kPrint, kVideo };

// What the run could not do for an item, for the person to do by hand.
enum class AttentionKind {
  kGoogleDrive,
  kOtherHost,
  kDownloadPage,
  kCapture,
  kRunEnded,
  kFileFailed,  // a file that could not be fetched while the storefront answered
  kVideo,       // an embedded video that the video downloader could not fetch
  kVerify,      // a file that --verify found changed or missing
};

// What the last check of a file against its fingerprint found.
enum class VerifyState { kNotVerified, kIntact, kChanged, kMissing };

// The file's SHA-256, taken as its bytes arrived (or when a run first saw
// a file from before), and what the last verification found.
struct FileFingerprint {
  std::string sha256;                // 64 hex digits; empty: none yet
  int64_t taken = 0;                 // seconds since 1970
  std::optional<int64_t> verified;   // the last verification that read the file
  VerifyState state = VerifyState::kNotVerified;
  bool operator==(const FileFingerprint&) const = default;
};

struct LibraryFile {
  std::string name;      // file name inside the item directory, as on disk
  uintmax_t size = 0;    // bytes
  int64_t modified = 0;  // seconds since 1970 (UTC)
  FileKind kind = FileKind::kFile;
  bool added = false;  // not in the library before the last run
  FileFingerprint fingerprint;
  bool preview = false;  // a screenshot with its preview (preview_name) beside it
};

struct Attention {
  AttentionKind kind = AttentionKind::kOtherHost;
  std::string text;     // what happened, in the program's words
  std::string address;  // the address concerned, without its query; may be empty
  // Since when, and in how many runs, the same entry stands (a file that
  // keeps failing); none for entries that do not count runs.
  std::optional<int64_t> since{};  // seconds since 1970
  int runs = 0;
  bool operator==(const Attention&) const = default;
};

struct LibraryItem {
  std::string gamedirectory;
  std::string title;  // as the purchases list shows it (the slug when that is not known)
  std::string public_address;
  std::optional<int64_t> last_worked_on;  // seconds since 1970; none: never by a recording run
  std::vector<LibraryFile> files;         // sorted by name
  std::vector<Attention> attention;       // from the last run that worked on the item
  std::string slug{};                     // the title's slug, as the console's item line shows it
  // The offered file names that skip_files left out in that run.
  std::vector<std::string> left_out{};
};

// What one run did with the files it met, for its closing line and the
// data file.
struct RunSummary {
  int files_new = 0;
  int files_updated = 0;  // an old copy kept
  int files_skipped = 0;  // found complete
  int files_failed = 0;
  uintmax_t bytes_received = 0;
  int items_needing_attention = 0;
  int64_t wall_seconds = 0;
};

struct LastRun {
  int64_t ended = 0;  // seconds since 1970
  bool completed = true;
  int items_worked_on = 0;
  int files_added = 0;  // files of kinds other than old copy and partial file
  uintmax_t bytes_added = 0;
  std::optional<int64_t> started{};  // seconds since 1970
  // How the run ended, in the program's words ("completed", "could not
  // sign in: ..."); empty in data written before runs said so.
  std::string outcome{};
  // The outcome as one word for scripts: "complete",
  // "complete-with-failures", "not-signed-in", "interrupted", "error";
  // empty in data written before runs said so.
  std::string result{};
  RunSummary summary{};
};

// What the last `hoardwick --verify` found, over the files it looked at.
struct LastVerify {
  int64_t ended = 0;  // seconds since 1970
  int intact = 0;
  int changed = 0;
  int missing = 0;
  int unfingerprinted = 0;
  int unreadable = 0;  // items whose directory could not be read
};

struct Library {
  LastRun last_run;
  std::optional<LastVerify> last_verify;
  std::vector<LibraryItem> items;
};

// The kind of the file `name` in the directory of `gamedirectory`: partial
// (".incomplete", or a video downloader's ".part"/".ytdl"), old copy
// ("_YYYYmmddHHMMSS.old"), screenshot and print
// (gamedirectory + "_webpage_screenshot_" ... ".png"/".pdf"), video
// (gamedirectory + "_" ... with a video extension), else an upload file.
FileKind classify_file(std::string_view gamedirectory, std::string_view name);

// The name of the small preview kept beside the screenshot `name`; the
// library lists no file of this form.
std::string preview_name(std::string_view screenshot);
bool is_preview_name(std::string_view name);

// "file", "old copy", "partial file", "screenshot", "print", "video".
const char* kind_name(FileKind kind);

// "not verified", "intact", "changed", "missing".
const char* verify_state_name(VerifyState state);

// `library` as the JSON data file (UTF-8, indented; times as
// "YYYY-MM-DDTHH:MM:SSZ"). Bytes that are not UTF-8 become U+FFFD.
std::string library_json(const Library& library);

// The data file read back. Unknown members are ignored, missing ones take
// their defaults. Throws FormatError when `text` is not JSON or not such a
// file.
Library parse_library_json(const std::string& text);

// The summary as the run's closing line shows it (without its tag).
std::string summary_text(const RunSummary& summary);

}  // namespace hw
