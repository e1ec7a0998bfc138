// The video downloader: yt-dlp run as a child process, one run per address.
// Each of its output lines goes to one entry point of a ydLogger and its
// progress lines also to the progress hooks, the way yt-dlp reports to a
// logger object and hooks when a program embeds it: ordinary messages to
// debug without the "[debug] " start, warnings without their "WARNING: "
// prefix, errors with their "ERROR: " prefix.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/yd_logger.h"
#include "platform/subprocess.h"

namespace hw {

// What bounds one downloader run; a zero bound is no bound. The partial
// files are those in `directory` whose names begin with `prefix` and hold
// ".part" or ".temp." or end ".ytdl", as yt-dlp names a file it is
// receiving or its post-processors (ffmpeg) are writing.
struct YdBounds {
  std::filesystem::path directory;  // empty: no bound of the disk
  std::string prefix;
  // The partial files together must grow by stall_bytes_per_second on
  // average over each stall_seconds.
  long stall_seconds = 0;
  long stall_bytes_per_second = 0;
  long whole_seconds = 0;  // from the start to the end of the run
};

// The settings a downloader is made from. It always runs in
// continue-on-error mode: a failure for an address is reported through the
// logger and the download call returns normally.
struct YdSettings {
  // yt-dlp output template; literal parts escaped with
  // escape_output_template().
  std::string outtmpl;
  ydLogger* logger = nullptr;  // required; must outlive every download call
  std::vector<std::function<void(const ProgressRecord&)>> progress_hooks;
  YdBounds bounds;
};

// `text` with every "%" doubled, so that yt-dlp takes it literally in an
// output template.
std::string escape_output_template(std::string_view text);

// The output template for an item's videos:
// "<item_directory>/<gamedirectory>_%(id)s.%(ext)s", literal parts escaped.
std::string video_output_template(const std::string& item_directory,
                                  const std::string& gamedirectory);

// The whole argument list (program first) of one yt-dlp run for `url`.
std::vector<std::string> ytdlp_arguments(const YdSettings& settings, const std::string& url);

enum class LogEntry { kNone, kDebug, kWarning, kError };

// Where one output line goes: an entry point with its message (kNone: the
// line is dropped), and for a progress line the status for the hooks.
struct RoutedLine {
  LogEntry entry = LogEntry::kNone;
  std::string message;
  std::optional<std::string> status;

  bool operator==(const RoutedLine&) const = default;
};

// Routes one output line of yt-dlp. `previous_stderr` carries the entry of
// the last non-empty stderr line between calls (start with kNone): a stderr
// line without a known prefix continues that message (a multi-line error
// or warning), or is an error when there is none.
RoutedLine route_line(const OutputLine& line, LogEntry& previous_stderr);

// Hands a routed line to settings.logger's entry point and, for a
// progress line, a record with its status to every progress hook.
void deliver_line(const YdSettings& settings, const RoutedLine& routed);

// Makes a downloader from `settings`, runs it for `url` and closes it (the
// child and its process group are stopped on every way out). Output lines
// go to settings.logger and settings.progress_hooks as they arrive.
// The run is stopped when it crosses a bound of settings.bounds: its time,
// its stall floor, or the free space that a transfer leaves on the disk
// (space_margin); when the disk holds less than that after the run, for
// whatever reason it ended, the partial files it made or grew are removed.
// Every failure (exit status 1, any other status, a signal, a bound) is an
// error through the logger and in the outcome; so is a downloader that
// cannot be started. Throws Interrupted on Ctrl+C only.
struct YdOutcome {
  bool started = true;               // false: yt-dlp could not be started
  std::optional<std::string> error;  // the last error reported; none after exit status 0
};
YdOutcome yd_download(const YdSettings& settings, const std::string& url);

}  // namespace hw
