#include "app/video_downloader.h"

#include <chrono>

#include "core/errors.h"

namespace hw {
namespace {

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
  return escape_output_template(item_directory) + "/" + escape_output_template(gamedirectory) +
         "_%(id)s.%(ext)s";
}

std::vector<std::string> ytdlp_arguments(const YdSettings& settings, const std::string& url) {
  // "-i": continue-on-error. No retries: a failed address is reported and
  // the stage goes on.
  // clang-format off
  return {"yt-dlp", "--ignore-config", "--no-colors", "--encoding", "utf-8", "--newline", "-i",
          "--retries", "0", "--fragment-retries", "0", "--file-access-retries", "0",
          "--progress-template", kProgressTemplate,
          "-o", settings.outtmpl,
          "--", url};
  // clang-format on
}

RoutedLine route_line(const OutputLine& line, LogEntry& previous_stderr) {
  const std::string& text = line.text;
  if (line.stream == OutputStream::kStdout) {
    if (text.starts_with(kProgressPrefix)) {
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

YdOutcome yd_download(const YdSettings& settings, const std::string& url) {
  std::optional<Subprocess> child;
  try {
    child.emplace(SpawnOptions{ytdlp_arguments(settings, url), {}});
  } catch (const ProcessError& e) {
    std::string message = std::string("ERROR: ") + e.what() + " (videos need yt-dlp installed)";
    settings.logger->error(message);
    return {false, message};
  }
  LogEntry previous_stderr = LogEntry::kNone;
  std::string last_error;
  int status = child->run_to_end([&](const OutputLine& line) {
    RoutedLine routed = route_line(line, previous_stderr);
    if (routed.entry == LogEntry::kError && !routed.message.empty()) last_error = routed.message;
    deliver_line(settings, routed);
  });
  child.reset();
  if (status == 0) return {};
  if (status == 1) {
    return {true, last_error.empty() ? "yt-dlp reported a failure" : last_error};
  }
  throw ProcessError("yt-dlp for " + url + " ended with exit status " + std::to_string(status));
}

}  // namespace hw
