/*
 * Pins the exact text the log writes, byte for byte. Lines go to the first stream and error
 * descriptions to the second. The fixture captures both as strings and gives the log a clock set
 * to one fixed time, so whole lines, stamp included, can be compared.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/fake_clock.h"

namespace hw {
namespace {

struct LogTest : ::testing::Test {
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  // Declared last because members are built in the order they are declared, and the log is given
  // the streams and the clock.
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
    // The cases share one log and stream, so each starts from empty text. The blank line follows
    // an unfinished one and still adds only a newline, without a stamp.
    out.str("");
    c.write(log);
    EXPECT_EQ(out.str(), c.expected);
  }
}

// A stream buffer that keeps what had reached it at its last flush.
struct FlushRecorder : std::stringbuf {
  std::string flushed;
  // The stream calls this on a flush. It copies the whole buffer, so the recorded text grows from
  // flush to flush.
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
  // Flushing the dot also pushes out the loading text that was waiting before it.
  EXPECT_EQ(buf.flushed, "2025-03-07 14:05:09 [INFO] Loading: .");
  l.write(" [3]\n", true);
  l.write("Press ENTER to exit", true);
  EXPECT_EQ(buf.flushed, "2025-03-07 14:05:09 [INFO] Loading: . [3]\nPress ENTER to exit");
}

TEST_F(LogTest, AfternoonHoursCountOn) {
  FakeClock morning{2025, 3, 7, 9, 5, 3};
  Log l{out, err, morning};
  // A single-digit hour is padded to two digits, and 14 stays 14 rather than becoming 2.
  EXPECT_EQ(l.timestamp_prefix(), "2025-03-07 09:05:03 ");
  EXPECT_EQ(log.timestamp_prefix(), "2025-03-07 14:05:09 ");
}

TEST_F(LogTest, DebugGateOpensOnlyWhenItSaysSo) {
  bool open = false;
  // The gate reads the variable by reference at each call. Line "a" is dropped while it is closed
  // and does not turn up once it opens.
  log.set_debug_gate([&] { return open; });
  log.debug("a");
  open = true;
  log.debug("b");
  EXPECT_EQ(out.str(), "2025-03-07 14:05:09 [DEBUG] b\n");
}

TEST_F(LogTest, TraceBlockSplitsSeparatorsAndDescription) {
  log.trace(Log::Kind::kError, std::runtime_error("boom"));
  std::string sep = "2025-03-07 14:05:09 \x1b[31m[ERROR]\x1b[0m " + std::string(37, '=') + "\n";
  // Both separators stand together here because the description between them goes to the other
  // stream.
  EXPECT_EQ(out.str(), sep + sep);
  EXPECT_EQ(err.str(), "Error: boom\n");
  out.str("");
  log.trace(Log::Kind::kWarning, std::runtime_error("w"));
  EXPECT_NE(out.str().find("\x1b[33m[WARNING]\x1b[0m ====="), std::string::npos);
}

TEST_F(LogTest, WithheldValuesNeverReachEitherStream) {
  log.withhold("purchasekey123");
  log.withhold("tok/en+=");  // also masked in its url-encoded form
  log.withhold("en");         // too short to be a secret
  // In the encoded form "/" becomes %2F, "+" becomes %2B and "=" becomes %3D.
  log.info("https://h/g/download/purchasekey123 and tok%2Fen%2B%3D");
  log.describe_error(std::runtime_error("GET https://h/download/purchasekey123: HTTP 500"));
  log.write("x purchasekey123 en", true);
  // Both masked values are 14 characters long yet show as eight asterisks.
  EXPECT_EQ(out.str(),
            "2025-03-07 14:05:09 [INFO] https://h/g/download/******** and ********\n"
            "x ******** en");
  EXPECT_EQ(err.str(), "Error: GET https://h/download/********: HTTP 500\n");
}

}  // namespace
}  // namespace hw
