#include "console/log.h"

#include <nlohmann/json.hpp>

#include "core/bounded_text.h"
#include "core/errors.h"

namespace hw {
namespace {

constexpr std::string_view kSeparator = "=====================================";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::string describe(const std::exception& e) {
  if (auto* hw_error = dynamic_cast<const Error*>(&e)) {
    return std::string(hw_error->kind()) + ": " + e.what();
  }
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) {
    return std::string("FormatError: ") + e.what();
  }
  return std::string("Error: ") + e.what();
}

Log::Log(std::ostream& out, std::ostream& err, Clock& clock)
    : out_(out), err_(err), clock_(clock) {}

std::string Log::timestamp_prefix() const {
  // Formatted once a second: the progress line asks for it after every
  // chunk of a body.
  const std::chrono::system_clock::time_point now = clock_.now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (stamp_text_.empty() || second != stamp_second_) {
    stamp_text_ = format_local(now, "%Y-%m-%d %H:%M:%S") + " ";
    stamp_second_ = second;
  }
  return stamp_text_;
}

std::string Log::line(std::string_view body) const {
  std::string s = timestamp_prefix();
  s += body;
  s += '\n';
  return s;
}

void Log::put(std::ostream& s, std::string_view text, bool flush) {
  if (!held_.empty()) {
    out_ << mask_credentials(held_);
    out_.flush();
    held_.clear();
  }
  // Every line, whatever made it: no address's user name and password
  // reach a stream.
  s << mask_credentials(text);
  if (flush) s.flush();
}

void Log::put_out(std::string_view text, bool flush) {
  if (!quiet_) put(out_, text, flush);
}

void Log::info(std::string_view text) { put_out(line("[INFO] " + escape_controls(text)), true); }

void Log::summary(std::string_view text) {
  put(out_, line("[INFO] " + escape_controls(text)), true);
}

void Log::closing(std::string_view text) { put(out_, text, true); }

void Log::debug(std::string_view text) { debug(text, debug_enabled()); }

void Log::debug(std::string_view text, bool on) {
  if (on) put_out(line("[DEBUG] " + escape_controls(text)), true);
}

void Log::warning(std::string_view text) {
  put(out_, line(std::string(kYellow) + "[WARNING]" + std::string(kReset) + " " + escape_controls(text)),
      true);
}

void Log::error(std::string_view text) {
  put(out_, line(std::string(kRed) + "[ERROR]" + std::string(kReset) + " " + escape_controls(text)),
      true);
}

void Log::plain_error(std::string_view text) {
  put(out_, line("[ERROR] " + escape_controls(text)), true);
}

void Log::trace(Kind kind, const std::exception& e) {
  auto separator = [&] { kind == Kind::kWarning ? warning(kSeparator) : error(kSeparator); };
  separator();
  describe_error(e);
  separator();
}

void Log::describe_error(const std::exception& e) {
  put(err_, escape_controls(describe(e), true) + "\n", true);
}

void Log::error_stream_line(std::string_view text) {
  put(err_, timestamp_prefix() + std::string(text) + "\n", true);
}

void Log::empty_line() { put_out("\n", true); }

void Log::write(std::string_view text, bool flush) { put_out(text, flush); }

void Log::info_open(std::string_view text) {
  put_out(timestamp_prefix() + "[INFO] " + escape_controls(text), false);
}

void Log::end_line() { put_out("\n", true); }

}  // namespace hw
