// The video downloader's output lines, routed and delivered to ydLogger and
// the progress hook the way a run delivers them. Input: lines; one that
// begins with "!" came on the error stream (without the "!").
#include "app/video_downloader.h"
#include "app/yd_logger.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hw::fuzz::CapturedLog captured;
  hw::ydLogger logger(captured.log, [] { return true; });
  hw::YdSettings settings;
  settings.logger = &logger;
  settings.progress_hooks.push_back(
      [&](const hw::ProgressRecord& d) { hw::yd_hook(d, captured.log); });
  hw::LogEntry previous = hw::LogEntry::kNone;
  for (std::string& line : hw::fuzz::lines_of(hw::fuzz::as_text(data, size))) {
    hw::OutputLine out{hw::OutputStream::kStdout, std::move(line)};
    if (out.text.starts_with('!')) {
      out.stream = hw::OutputStream::kStderr;
      out.text.erase(0, 1);
    }
    hw::deliver_line(settings, hw::route_line(out, previous));
  }
  return 0;
}
