// The command line of the real binary: --help and --version answer and
// end, anything else is refused with status 2; none of them touches a file
// in the working directory.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

struct ArgumentCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // whole standard output, or its first line when `first_line_only`
  std::string err;
  bool first_line_only = false;
};

TEST(Arguments, AnswerOrRefuseWithoutTouchingTheWorkingDirectory) {
  const std::string hint = "Try 'hoardwick --help' for more information.\n";
  const ArgumentCase cases[] = {
      {{"--help"}, 0, "Usage: hoardwick [--verify | --help | --version]\n", "", true},
      {{"--verify", "Downloads"}, 2, "", "hoardwick: unexpected argument 'Downloads'\n" + hint},
      {{"--version"}, 0, "hoardwick 0.1.1\n", ""},
      {{"--bogus"}, 2, "", "hoardwick: unknown option '--bogus'\n" + hint},
      {{"-h"}, 2, "", "hoardwick: unknown option '-h'\n" + hint},
      {{"Downloads"}, 2, "", "hoardwick: unexpected argument 'Downloads'\n" + hint},
      {{"--version", "--help"}, 2, "", "hoardwick: unexpected argument '--help'\n" + hint},
      {{""}, 2, "", "hoardwick: unexpected argument ''\n" + hint},
      {{"--quiet", "--verify"}, 2, "", "hoardwick: unexpected argument '--verify'\n" + hint},
      {{"--list", "--bogus"}, 2, "", "hoardwick: unknown option '--bogus'\n" + hint},
      {{"--quiet", "--json"}, 2, "", "hoardwick: --json goes only with --list\n" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    RunOptions options;
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.timeout = 30s;
    RunResult r = run_program(dir.path(), options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(c.first_line_only ? r.out.substr(0, r.out.find('\n') + 1) : r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree(dir.path()), "");
  }
}

// The usage names the files a run reads and writes, the exit statuses and
// where to read more.
TEST(Arguments, HelpTellsFilesStatusesAndTheManualPage) {
  TempDir dir;
  RunOptions options;
  options.argv.push_back("--help");
  RunResult r = run_program(dir.path(), options);
  ASSERT_EQ(r.status, 0);
  for (const char* text :
       {"hoardwick.ini", "cookies-tolvane.txt", "Downloads/", "hoardwick-track.txt", "\n  0  ",
        "\n  1  ", "\n  2  ", "man hoardwick"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  // Fits a terminal of 80 columns.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace hw::e2e
