#include "dltool/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/unit/fake_clock.h"

namespace hw {
namespace {

const std::string kStamp = "2025-03-07 14:05:09 ";  // 20 characters; with "[INFO] ", 27

TEST(ProgressTest, WholeLines) {
  struct Case {
    long long iteration, total;
    int width;
    std::string prefix, suffix;
    bool usepercent;
    std::string fill, expected;
  } cases[] = {
      // L = 60 - 1 - 27 - 3 - 4 = 25; F = 25 * 40 / 100 = 10.
      {40, 100, 60, "", "a→b", false, "X",
       "\r" + kStamp + "[INFO]  |XXXXXXXXXX---------------| a→b"},
      // With the percentage L is 6 smaller: 60 - 1 - 29 - 1 - 10 = 19; F = 4.
      {50, 200, 60, "dl", "s", true, "X",
       "\r" + kStamp + "[INFO] dl |XXXX---------------| 25.0% s"},
      // Done: all fill, and the line ends.
      {100, 100, 40, "", "", false, "X", "\r" + kStamp + "[INFO]  |XXXXXXXX| \n"},
      // Past the total: held at all fill, no line end.
      {150, 100, 40, "", "", false, "X", "\r" + kStamp + "[INFO]  |XXXXXXXX| "},
      // A terminal too narrow: empty bar, the line is wider than the terminal.
      {5, 10, 20, "pre", "suffix", true, "X", "\r" + kStamp + "[INFO] pre || 50.0% suffix"},
      // Unknown length: empty bar and zero percentage; 0 of 0 ends the line.
      {0, 0, 40, "", "", true, "X", "\r" + kStamp + "[INFO]  |--| 0.0% \n"},
      {4096, 0, 40, "", "", false, "X", "\r" + kStamp + "[INFO]  |--------| "},
      // A fill of several characters is repeated F times.
      {1, 2, 40, "", "", false, "<>", "\r" + kStamp + "[INFO]  |<><><><>----| "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.iteration, c.total, c.width, kStamp, c.prefix, c.suffix, c.usepercent,
                            1, c.fill),
              c.expected)
        << c.iteration << "/" << c.total << " width " << c.width;
  }
}

// Without the percentage every redraw is exactly one less than the terminal
// wide, counted in characters, whatever the prefix, suffix and progress.
TEST(ProgressTest, LineFillsTheTerminalLessOne) {
  auto code_points = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (int width : {80, 120, 213}) {
    for (const char* suffix : {"", "Downloads/game/Café Crème.zip → ゲーム.zip"}) {
      for (long long iteration : {0LL, 1LL, 8192LL, 999999LL, 1000000LL}) {
        std::string text =
            progress_text(iteration, 1000000, width, kStamp, "file 3", suffix, false, 1, "X");
        std::string line = text.substr(1, text.find('\n') - 1);
        EXPECT_EQ(code_points(line), static_cast<size_t>(width - 1))
            << width << " " << suffix << " " << iteration;
      }
    }
  }
}

TEST(ProgressTest, PercentageRoundsTheExactFraction) {
  struct Case {
    long long iteration, total;
    int decimals;
    const char* expected;
  } cases[] = {
      {50, 200, 1, "25.0"},
      {1, 8, 1, "12.5"},
      {1, 16, 1, "6.2"},        // 6.25: a tie goes to the even digit
      {3, 16, 1, "18.8"},       // 18.75
      {107, 4000, 2, "2.68"},   // 2.675 exactly, which a double holds as 2.67499...
      {201, 20000, 2, "1.00"},  // 1.005
      {1, 200, 0, "0"},         // 0.5
      {3, 200, 0, "2"},         // 1.5
      {5, 200, 0, "2"},         // 2.5
      {2, 3, 0, "67"},
      {1, 3, 2, "33.33"},
      {9995, 10000, 1, "100.0"},  // 99.95: the carry reaches the whole part
      {199, 2000, 1, "10.0"},     // 9.95
      {1, 1, 3, "100.000"},
      {0, 7, 1, "0.0"},
      {3, 2, 1, "150.0"},
      {1, 7, 20, "14.28571428571428571429"},
      {9223372036854775807LL, 1, 1, "922337203685477580700.0"},
      {1, 3, -2, "33"},
      {0, 0, 2, "0.00"},
      {5, 0, 0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percentage(c.iteration, c.total, c.decimals), c.expected)
        << c.iteration << "/" << c.total << " decimals " << c.decimals;
  }
}

TEST(ProgressTest, WriterFlushesTheLine) {
  struct CountingBuf : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return 0;
    }
  } buf;
  std::ostream out(&buf);
  printProgressBar(out, 40, kStamp, 1, 2, "", "", false);
  EXPECT_EQ(buf.str(), "\r" + kStamp + "[INFO]  |XXXX----| ");
  EXPECT_EQ(buf.syncs, 1);
}

// Into a file, a file's progress is a line of its own at its first chunk,
// then at most every 5 s, and at its total; a new file, or a file begun
// again, is drawn at once; where a cut-off file stood is drawn before the
// line that follows. At a terminal every chunk redraws the line.
TEST(ProgressTest, IntoAFileAFewWholeLinesPerFile) {
  struct Chunk {
    std::string file;
    long long iteration, total;
  };
  std::vector<Chunk> chunks;
  for (long long i = 1; i <= 12; ++i) chunks.push_back({"pacing-a.bin", i, 12});
  for (long long i : {1, 2, 3}) chunks.push_back({"pacing-b.bin", i, 3});
  for (long long i : {1, 2}) chunks.push_back({"pacing-b.bin", i, 3});  // begun again, cut off
  for (bool terminal : {false, true}) {
    FakeClock clock{2025, 3, 7, 14, 5, 9};
    std::ostringstream out, err;
    Log log(out, err, clock);
    log.set_output_is_terminal(terminal);
    for (const Chunk& c : chunks) {
      printProgressBar(log, c.iteration, c.total, std::to_string(c.iteration), c.file, false);
      clock.sleep(std::chrono::seconds(1));
    }
    log.info("after");
    const std::string text = out.str();
    EXPECT_TRUE(text.ends_with("| pacing-b.bin" + std::string(terminal ? "" : "\n") +
                               "2025-03-07 14:05:26 [INFO] after\n"))
        << text;
    if (terminal) {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<long>(chunks.size()));
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
      continue;
    }
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    std::vector<std::string> drawn;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with("after")) continue;
      const size_t at = line.find("[INFO] ") + 7;
      drawn.push_back(line.substr(at, line.find(' ', at) - at) + " " +
                      line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "1 pacing-a.bin", "6 pacing-a.bin", "11 pacing-a.bin", "12 pacing-a.bin",
                         "1 pacing-b.bin", "3 pacing-b.bin", "1 pacing-b.bin", "2 pacing-b.bin"}))
        << text;
  }
}

TEST(ProgressTest, TerminalWidthOfATerminalElse80) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  winsize ws{};
  ws.ws_col = 123;
  ws.ws_row = 40;
  ASSERT_EQ(ioctl(tty, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(terminal_width(tty), 123);
  close(tty);
  close(master);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(terminal_width(pipe_fds[1]), 80);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace hw
