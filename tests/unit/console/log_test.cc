#include "console/log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/fake_clock.h"

namespace hw {
namespace {

struct LogTest : ::testing::Test {
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
};

TEST_F(LogTest, LineKindsByteForByte) {
  struct Case {
    std::function<void(Log&)> write;
    std::string expected;
  } cases[] = {
      {[](Log& l) { l.info("hello"); }, "2025-03-07 14:05:09 [INFO] hello\n"},
      {[](Log& l) { l.warning("careful"); },
       "2025-03-07 14:05:09 \x1b[33m[WARNING]\x1b[0m careful\n"},
      {[](Log& l) { l.error("broken"); }, "2025-03-07 14:05:09 \x1b[31m[ERROR]\x1b[0m broken\n"},
      {[](Log& l) { l.plain_error("PDF generation get response: "); },
       "2025-03-07 14:05:09 [ERROR] PDF generation get response: \n"},
      {[](Log& l) { l.debug("forced", true); }, "2025-03-07 14:05:09 [DEBUG] forced\n"},
      {[](Log& l) { l.debug("gated"); }, ""},
      {[](Log& l) { l.info_open("Loading: "); }, "2025-03-07 14:05:09 [INFO] Loading: "},
      {[](Log& l) { l.empty_line(); }, "\n"},
  };
  for (auto& c : cases) {
    out.str("");
    c.write(log);
    EXPECT_EQ(out.str(), c.expected);
  }
}

// A stream buffer that keeps what had reached it at its last flush.
struct FlushRecorder : std::stringbuf {
  std::string flushed;
  int sync() override {
    flushed = str();
    return 0;
  }
};

// The loading line waits in the buffer; the page dots, the page mark and
// the prompt go out at once.
TEST_F(LogTest, OpenInfoLineWaitsDotsAndPromptGoOutAtOnce) {
  FlushRecorder buf;
  std::ostream stream(&buf);
  Log l{stream, err, clock};
  l.info_open("Loading: ");
  EXPECT_EQ(buf.flushed, "");
  l.write(".", true);
  EXPECT_EQ(buf.flushed, "2025-03-07 14:05:09 [INFO] Loading: .");
  l.write(" [3]\n", true);
  l.write("Press ENTER to exit", true);
  EXPECT_EQ(buf.flushed, "2025-03-07 14:05:09 [INFO] Loading: . [3]\nPress ENTER to exit");
}

TEST_F(LogTest, AfternoonHoursCountOn) {
  FakeClock morning{2025, 3, 7, 9, 5, 3};
  Log l{out, err, morning};
  EXPECT_EQ(l.timestamp_prefix(), "2025-03-07 09:05:03 ");
  EXPECT_EQ(log.timestamp_prefix(), "2025-03-07 14:05:09 ");
  // The stamp follows its clock at every call, within a second, across
  // one and back.
  using std::chrono::milliseconds;
  for (auto [step, stamp] : {std::pair{milliseconds(999), "09:05:03"},
                             {milliseconds(1), "09:05:04"},
                             {milliseconds(-2), "09:05:03"},
                             {milliseconds(3601001), "10:05:04"}}) {
    morning.sleep(step);
    EXPECT_EQ(l.timestamp_prefix(), std::string("2025-03-07 ") + stamp + " ");
  }
}

TEST_F(LogTest, DebugGateOpensOnlyWhenItSaysSo) {
  bool open = false;
  log.set_debug_gate([&] { return open; });
  log.debug("a");
  open = true;
  log.debug("b");
  EXPECT_EQ(out.str(), "2025-03-07 14:05:09 [DEBUG] b\n");
}

TEST_F(LogTest, TraceBlockSplitsSeparatorsAndDescription) {
  log.trace(Log::Kind::kError, std::runtime_error("boom"));
  std::string sep = "2025-03-07 14:05:09 \x1b[31m[ERROR]\x1b[0m " + std::string(37, '=') + "\n";
  EXPECT_EQ(out.str(), sep + sep);
  EXPECT_EQ(err.str(), "Error: boom\n");
  out.str("");
  log.trace(Log::Kind::kWarning, std::runtime_error("w"));
  EXPECT_NE(out.str().find("\x1b[33m[WARNING]\x1b[0m ====="), std::string::npos);
}

// The log writes its lines as given: secrets are masked where an address
// or an outside text enters a line, so a secret that is an ordinary word
// cannot change the program's own text.
TEST_F(LogTest, SecretsNeverAlterTheProgramsOwnText) {
  log.secrets().withhold_cookie("tolvane_session", SecretValue("purchases"));
  log.secrets().withhold("claimed");
  log.secrets().withhold_parameter("key");
  log.info_open("Loading and parsing my claimed purchases: ");
  log.end_line();
  log.describe_error(std::runtime_error("key=x purchases"));
  EXPECT_EQ(out.str(), "2025-03-07 14:05:09 [INFO] Loading and parsing my claimed purchases: \n");
  EXPECT_EQ(err.str(), "Error: key=x purchases\n");
}

}  // namespace
}  // namespace hw
