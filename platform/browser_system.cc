/*
 * Runs a program with --version and returns the first non-empty line of its standard output,
 * within one 20-second limit for all reads.
 */
#include "platform/browser_system.h"

#include <algorithm>
#include <chrono>

#include "core/errors.h"
#include "platform/subprocess.h"

namespace hw {

std::string first_version_line(const std::string& program) {
  using namespace std::chrono;
  try {
    Subprocess p({{program, "--version"}, {}});
    auto deadline = steady_clock::now() + seconds(20);
    while (steady_clock::now() < deadline) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
      // The cast rounds down, so 0.4 ms left would become 0; the wait is kept at 1 ms or more.
      auto line = p.read_line(std::max(left, milliseconds(1)));
      if (!line) break;  // both streams ended, or the time is up
      if (line->stream == OutputStream::kStdout && !line->text.empty()) return line->text;
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    // Not startable: no answer.
  }
  return "";
}

}  // namespace hw
