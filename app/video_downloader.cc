#include "app/video_downloader.h"

#include <chrono>
#include <map>
#include <thread>

#include "core/errors.h"
#include "dltool/transfer.h"
#include "platform/files.h"

namespace hw {
namespace {

// Must match the start of what kProgressTemplate prints. The leading "download:" there only tells
// yt-dlp which kind of progress the template is for and is not printed.
constexpr std::string_view kProgressPrefix = "[hoardwick-progress:";

// yt-dlp prints each progress report as one line marked with its status,
// followed by its usual progress text.
constexpr const char* kProgressTemplate =
    "download:[hoardwick-progress:%(progress.status)s] [download] "
    "%(progress._default_template)s";

}  // namespace

void deliver_line(const YdSettings& settings, const RoutedLine& routed) {
  switch (routed.entry) {
    case LogEntry::kDebug:
      settings.logger->debug(routed.message);
      break;
    case LogEntry::kWarning:
      settings.logger->warning(routed.message);
      break;
    case LogEntry::kError:
      settings.logger->error(routed.message);
      break;
    case LogEntry::kNone:
      break;
  }
  // Hooks run after the logger call, so a "finished" record is announced below the progress text
  // it came with.
  if (routed.status) {
    for (const auto& hook : settings.progress_hooks) hook({{"status", *routed.status}});
  }
}

std::string escape_output_template(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string video_output_template(const std::string& item_directory,
                                  const std::string& gamedirectory) {
  // Only the two literal parts are escaped; the id and ext fields stay single so that yt-dlp fills
  // them in. "/d/50%" and "g" give "/d/50%%/g_%(id)s.%(ext)s".
  return escape_output_template(item_directory) + "/" + escape_output_template(gamedirectory) +
         "_%(id)s.%(ext)s";
}

std::vector<std::string> ytdlp_arguments(const YdSettings& settings, const std::string& url) {
  // "-i": continue-on-error. No retries: a failed address is reported and
  // the stage goes on. Small fixed blocks: the disk's free space is looked
  // at between writes, which a block of megabytes would overrun.
  // clang-format off
  return {"yt-dlp", "--ignore-config", "--no-colors", "--encoding", "utf-8", "--newline", "-i",
          "--retries", "0", "--fragment-retries", "0", "--file-access-retries", "0",
          "--buffer-size", "16K", "--no-resize-buffer",
          "--progress-template", kProgressTemplate,
          "-o", settings.outtmpl,
          "--", url};
  // clang-format on
}

RoutedLine route_line(const OutputLine& line, LogEntry& previous_stderr) {
  const std::string& text = line.text;
  if (line.stream == OutputStream::kStdout) {
    if (text.starts_with(kProgressPrefix)) {
      // "[hoardwick-progress:finished] [download] 100%" gives status "finished" and message
      // "[download] 100%". Without a closing bracket the line passes as ordinary output.
      size_t close = text.find(']', kProgressPrefix.size());
      if (close != std::string::npos) {
        std::string status = text.substr(kProgressPrefix.size(), close - kProgressPrefix.size());
        size_t rest = close + 1;
        if (rest < text.size() && text[rest] == ' ') ++rest;
        return {LogEntry::kDebug, text.substr(rest), std::move(status)};
      }
    }
    return {LogEntry::kDebug, text, std::nullopt};
  }
  // Returns before previous_stderr is updated, so a blank line inside a multi-line error does not
  // end it.
  if (text.empty()) return {};
  RoutedLine routed;
  if (text.starts_with("[debug] ")) {
    routed = {LogEntry::kDebug, text, std::nullopt};
  } else if (text.starts_with("WARNING: ")) {
    routed = {LogEntry::kWarning, text.substr(9), std::nullopt};
  } else if (text.starts_with("ERROR: ")) {
    routed = {LogEntry::kError, text, std::nullopt};
  } else {
    LogEntry entry = previous_stderr == LogEntry::kNone ? LogEntry::kError : previous_stderr;
    routed = {entry, text, std::nullopt};
  }
  previous_stderr = routed.entry;
  return routed;
}

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// How often a running downloader's bounds are looked at.
constexpr auto kCheckStep = std::chrono::milliseconds(100);

// The downloader's partial files in the item directory.
class PartialFiles {
 public:
  explicit PartialFiles(const YdBounds& bounds) : bounds_(bounds), before_(sizes()) {}

  // Their sizes by name.
  std::map<std::string, uintmax_t> sizes() const {
    std::map<std::string, uintmax_t> found;
    if (bounds_.directory.empty()) return found;
    std::error_code ec;
    for (fs::directory_iterator it(bounds_.directory, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = path_utf8(it->path().filename());
      if (!name.starts_with(bounds_.prefix)) continue;
      if (name.find(".part") == std::string::npos && name.find(".temp.") == std::string::npos &&
          !name.ends_with(".ytdl")) {
        continue;
      }
      std::error_code size_ec;
      const uintmax_t size = fs::file_size(it->path(), size_ec);
      if (!size_ec) found[name] = size;
    }
    return found;
  }

  uintmax_t bytes() const {
    uintmax_t total = 0;
    for (const auto& [name, size] : sizes()) total += size;
    return total;
  }

  // Removes those that are new or have grown since the run began.
  void remove_this_runs() const {
    for (const auto& [name, size] : sizes()) {
      auto was = before_.find(name);
      if (was != before_.end() && was->second == size) continue;
      std::error_code ec;
      fs::remove(bounds_.directory / utf8_path(name), ec);
    }
  }

 private:
  const YdBounds& bounds_;
  std::map<std::string, uintmax_t> before_;
};

constexpr std::string_view kSpaceReason = "it would leave less than ";

// True when the disk of the item directory holds less than a transfer
// leaves free; `said` then tells how much.
bool disk_short(const YdBounds& bounds, std::string& said) {
  if (bounds.directory.empty()) return false;
  auto space = disk_space(bounds.directory);
  if (!space) return false;
  const unsigned long long margin = space_margin(*space);
  if (space->free >= margin) return false;
  said = std::string(kSpaceReason) + std::to_string(margin) + " bytes free on the disk (" +
         std::to_string(space->free) + " free)";
  return true;
}

// Watches one run's bounds; a reason once one is crossed.
class BoundsWatch {
 public:
  BoundsWatch(const YdBounds& bounds, const PartialFiles& partials)
      : bounds_(bounds), partials_(partials), start_(Steady::now()), window_(start_) {
    window_bytes_ = partials_.bytes();
  }

  std::optional<std::string> crossed() {
    const auto now = Steady::now();
    if (now - checked_ < kCheckStep) return std::nullopt;
    checked_ = now;
    std::string said;
    if (disk_short(bounds_, said)) return said;
    const auto whole = std::chrono::seconds(bounds_.whole_seconds);
    if (bounds_.whole_seconds > 0 && now - start_ >= whole) {
      return "it took longer than " + std::to_string(bounds_.whole_seconds) + " s";
    }
    if (bounds_.stall_seconds <= 0 || now - window_ < std::chrono::seconds(bounds_.stall_seconds)) {
      return std::nullopt;
    }
    const uintmax_t bytes = partials_.bytes();
    const auto floor = static_cast<uintmax_t>(bounds_.stall_bytes_per_second) *
                       static_cast<uintmax_t>(bounds_.stall_seconds);
    if (bytes < window_bytes_ + floor) {
      return "it brought " + std::to_string(bytes > window_bytes_ ? bytes - window_bytes_ : 0) +
             " bytes in " + std::to_string(bounds_.stall_seconds) + " s, less than " +
             std::to_string(bounds_.stall_bytes_per_second) + " bytes/s";
    }
    window_ = now;
    window_bytes_ = bytes;
    return std::nullopt;
  }

 private:
  const YdBounds& bounds_;
  const PartialFiles& partials_;
  Steady::time_point start_, window_, checked_{};
  uintmax_t window_bytes_ = 0;
};

// Hands every line to `on_line` until the child ends (its exit status) or
// a bound is crossed (`stopped` says which; the child is stopped).
std::optional<int> watched_run(Subprocess& child, BoundsWatch& watch,
                               const std::function<void(const OutputLine&)>& on_line,
                               std::string& stopped) {
  for (;;) {
    const auto asked = Steady::now();
    if (auto line = child.read_line(kCheckStep)) {
      on_line(*line);
    } else if (auto status = child.try_wait()) {
      // What is left in the pipes, as far as the child's own end brought.
      while (auto rest = child.read_line(std::chrono::milliseconds(0))) on_line(*rest);
      return status;
    } else if (Steady::now() - asked < std::chrono::milliseconds(5)) {
      // Both streams have ended, the child not yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (auto reason = watch.crossed()) {
      stopped = *reason;
      child.stop();
      return std::nullopt;
    }
  }
}

// The failure of a run that ended with `status`, other than 0 and 1.
std::string ended_with(int status) {
  if (status > 128) return "yt-dlp was ended by signal " + std::to_string(status - 128);
  return "yt-dlp ended with exit status " + std::to_string(status);
}

}  // namespace

YdOutcome yd_download(const YdSettings& settings, const std::string& url) {
  std::optional<Subprocess> child;
  try {
    child.emplace(SpawnOptions{ytdlp_arguments(settings, url), {}});
  } catch (const ProcessError& e) {
    std::string message = std::string("ERROR: ") + e.what() + " (videos need yt-dlp installed)";
    settings.logger->error(message);
    return {false, message};
  }
  const PartialFiles partials(settings.bounds);
  BoundsWatch watch(settings.bounds, partials);
  LogEntry previous_stderr = LogEntry::kNone;
  std::string last_error, stopped;
  std::optional<int> status = watched_run(
      *child, watch,
      [&](const OutputLine& line) {
        RoutedLine routed = route_line(line, previous_stderr);
        if (routed.entry == LogEntry::kError && !routed.message.empty())
          last_error = routed.message;
        deliver_line(settings, routed);
      },
      stopped);
  child.reset();
  std::string ignored;
  if (stopped.starts_with(kSpaceReason) || disk_short(settings.bounds, ignored)) {
    partials.remove_this_runs();
  }
  if (status == 0) return {};
  std::string message;
  if (!status) {
    message = "ERROR: yt-dlp stopped: " + stopped;
  } else if (*status == 1) {
    return {true, last_error.empty() ? "yt-dlp reported a failure" : last_error};
  } else {
    message = "ERROR: " + ended_with(*status);
  }
  settings.logger->error(message);
  return {true, message};
}

}  // namespace hw
