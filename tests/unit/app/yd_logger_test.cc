/*
 * Checks how messages given to a ydLogger, and progress records given to yd_hook, turn into
 * stamped log lines. The fixture wires both to one Log that writes into string streams under a
 * fixed clock, so whole lines can be compared exactly. Tests switch debug_logs between calls to
 * show which messages it holds back.
 */
#include "app/yd_logger.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/fake_clock.h"

namespace hw {
namespace {

// The fixture clock's 2025, 3, 7, 14, 5, 9 with each part zero-padded, plus the blank before the
// level tag.
constexpr const char* kStamp = "2025-03-07 14:05:09 ";

struct YdLoggerTest : ::testing::Test {
  // Members are built in declaration order, so the streams and clock must stay above log, and log
  // above logger.
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  bool debug_logs = false;
  // The lambda captures the fixture, not the flag's value, so a test can flip debug_logs after
  // construction.
  ydLogger logger{log, [this] { return debug_logs; }};
};

TEST_F(YdLoggerTest, EntryPointsBecomeLinesOfTheirKind) {
  struct Case {
    // A member pointer lets one loop drive all four entry points.
    void (ydLogger::*entry)(const std::string&);
    std::string message;
    bool debug_logs;
    std::string expected;  // after the timestamp; empty: no line
  } cases[] = {
      {&ydLogger::debug, "[debug] Invoking http downloader", true,
       "[DEBUG] External links downloader: [debug] Invoking http downloader\n"},
      {&ydLogger::debug, "[debug] Invoking http downloader", false, ""},
      // Only the exact lower-case start with its blank marks a debug message.
      {&ydLogger::debug, "[DEBUG] loud", false, "[INFO] External links downloader: [DEBUG] loud\n"},
      {&ydLogger::debug, "[debug]tight", false, "[INFO] External links downloader: [debug]tight\n"},
      {&ydLogger::debug, "[generic] clip: Downloading webpage", false,
       "[INFO] External links downloader: [generic] clip: Downloading webpage\n"},
      {&ydLogger::debug, "[generic] clip: Downloading webpage", true,
       "[INFO] External links downloader: [generic] clip: Downloading webpage\n"},
      {&ydLogger::info, "[debug] not gated here", false,
       "[INFO] External links downloader: [debug] not gated here\n"},
      {&ydLogger::warning, "[generic] Falling back", false,
       "\x1b[33m[WARNING]\x1b[0m External links downloader: [generic] Falling back\n"},
      {&ydLogger::error, "ERROR: Unsupported URL: http://x/", false,
       "\x1b[31m[ERROR]\x1b[0m External links downloader: ERROR: Unsupported URL: http://x/\n"},
  };
  for (const Case& c : cases) {
    // Emptied per case, since the stream would otherwise still hold earlier lines.
    out.str("");
    debug_logs = c.debug_logs;
    (logger.*c.entry)(c.message);
    // A suppressed message must leave no stamp either.
    EXPECT_EQ(out.str(), c.expected.empty() ? "" : kStamp + c.expected)
        << c.message << " debug_logs=" << c.debug_logs;
  }
}

// The setting is read when the message arrives, not when the logger is
// made.
TEST_F(YdLoggerTest, DebugReadsTheSettingAtEachCall) {
  logger.debug("[debug] one");
  debug_logs = true;
  logger.debug("[debug] two");
  debug_logs = false;
  logger.debug("[debug] three");
  EXPECT_EQ(out.str(), std::string(kStamp) + "[DEBUG] External links downloader: [debug] two\n");
}

TEST_F(YdLoggerTest, HookSpeaksOnlyForFinished) {
  // The near misses include a capitalised status and a record without any status.
  for (const ProgressRecord& d : std::vector<ProgressRecord>{
           {{"status", "downloading"}}, {{"status", "error"}}, {{"status", "Finished"}}, {}}) {
    yd_hook(d, log);
  }
  // One check covers all four records because out accumulates.
  EXPECT_EQ(out.str(), "");
  yd_hook({{"status", "finished"}, {"filename", "x.mp4"}}, log);
  EXPECT_EQ(out.str(), std::string(kStamp) +
                           "[INFO] External links downloader: done downloading, now "
                           "post-processing ...\n");
}

}  // namespace
}  // namespace hw
