/*
 * Drives run_entry through whole starts of the program: a first start, an ordinary run, a failing
 * run and an unusable settings file. Each test puts hoardwick.ini into the temporary directory or
 * leaves it out, calls run_entry with platform flags and a callback for the run, then checks the
 * status, the output and often the file. That directory is also the working directory, which is
 * how run_entry, given no path, finds the file.
 */
#include "app/entry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>

#include "core/errors.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

// Compared byte for byte, the empty last line included. The optional keys stand commented out, so
// a fresh file sets none of them.
const char* kDefaultFile =
    "[DEFAULT]\n"
    "download_directory = Downloads\n"
    "cookie_file = cookies-tolvane.txt\n"
    "create_pdf = ON\n"
    "create_png = ON\n"
    "download_videos = ON\n"
    "debug_logs = OFF\n"
    "# the most bytes per second a file arrives at (500K, 2M)\n"
    "# max_rate = 2M\n"
    "# back up only the items whose directory or slug matches one of these\n"
    "# only_items = *voyager* *quest*\n"
    "# leave out the items whose directory or slug matches one of these\n"
    "# skip_items = *demo*\n"
    "# leave out the files whose name matches one of these\n"
    "# skip_files = *.dmg *linux* *soundtrack*\n"
    "\n";

// Members are initialised in the order they are declared, and two places depend on it: dir has to
// enter its directory before created asks for the current path, and the streams and the clock have
// to exist before log is built on them.
struct EntryTest : ::testing::Test {
  TempDir dir{true};
  // The first start names the file it wrote in full: the user may have
  // started the program from anywhere.
  const std::string created = "2025-03-07 14:05:09 [INFO] Created new configuration. please edit " +
                              path_utf8(std::filesystem::current_path() / "hoardwick.ini") + "\n";
  std::ostringstream out, err;
  std::istringstream in{"\n"};
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  int runs = 0;
  std::string seen_directory, seen_debug;
  // Counts its calls, so that a test can tell when run_entry stopped before the run, and notes two
  // settings to show which values reached it.
  RunFn run = [this](const Settings& s, Log&) {
    ++runs;
    seen_directory = s.get("download_directory");
    seen_debug = s.get("debug_logs");
  };
};

TEST_F(EntryTest, FirstStartWritesDefaultsAndRunsWithThem) {
  EXPECT_EQ(run_entry(log, in, {false}, run), 0);
  EXPECT_EQ(dir.read("hoardwick.ini"), kDefaultFile);
  // Banner, empty lines and "Done" carry no timestamp.
  EXPECT_EQ(out.str(),
            "hoardwick 0.1.1\n\n" +
                created + "\nDone\n");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen_directory, "Downloads");
}

TEST_F(EntryTest, FirstStartOnWindowsPromptsAndEndsWithStatusOne) {
  EXPECT_EQ(run_entry(log, in, {true}, run), 1);
  std::string expected = kDefaultFile;
  // The insertion pushes the line end one place on, so the search resumes two places later; one
  // place would find the same line end for ever. In "[DEFAULT]\n" it stands at 9, moves to 10, and
  // the search goes on from 11.
  for (size_t p = 0; (p = expected.find('\n', p)) != std::string::npos; p += 2) expected.insert(p, "\r");
  EXPECT_EQ(dir.read("hoardwick.ini"), expected);
  EXPECT_EQ(out.str(),
            "hoardwick 0.1.1\n\n" +
                created + "Press ENTER to exit");
  EXPECT_EQ(runs, 0);
}

TEST_F(EntryTest, WindowsRunEndsWithPromptAfterDone) {
  dir.write("hoardwick.ini", "[DEFAULT]\n");
  EXPECT_EQ(run_entry(log, in, {true}, run), 0);
  EXPECT_EQ(out.str(), "hoardwick 0.1.1\n\n\nDone\nPress ENTER to exit");
}

// The prompt is for a person at a console: input at its end ends the wait,
// input that is no console (a pipe, a file, NUL) has none, and an error
// that ends the run waits only in a console of the program's own.
TEST_F(EntryTest, PromptOnlyForAPersonAtAConsole) {
  RunFn failing = [](const Settings&, Log&) { throw NetworkError("GET https://x/: refused"); };
  RunFn not_signed_in = [](const Settings&, Log&) { throw ExitRequest(1); };
  // The platform flags are, in order: Windows, input is a console, the console is the program's
  // own.
  struct Case {
    const char* what;
    PlatformSwitch platform;
    const char* input;
    RunFn* run;
    int status;
    bool prompt;
  } cases[] = {
      {"input at its end", {true, true, false}, "", &run, 0, true},
      {"input that is no console", {true, false, false}, "", &run, 0, false},
      {"an error, console shared", {true, true, false}, "\n", &failing, 1, false},
      {"an error, own console", {true, true, true}, "\n", &failing, 1, true},
      {"not signed in, own console", {true, true, true}, "", &not_signed_in, 1, true},
      {"an error, own console, input no console", {true, false, true}, "", &failing, 1, false},
  };
  dir.write("hoardwick.ini", "[DEFAULT]\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows log to the same two streams, so what an earlier row printed has to go first.
    out.str("");
    err.str("");
    std::istringstream input(c.input);
    EXPECT_EQ(run_entry(log, input, c.platform, *c.run), c.status);
    EXPECT_EQ(out.str().ends_with("Press ENTER to exit"), c.prompt) << out.str();
    EXPECT_EQ(err.str().find("ENTER"), std::string::npos) << err.str();
  }
}

// Key names ignore case, so Debug_Logs sets debug_logs. Section names do not: [default] is another
// section, and its download_directory leaves the default in force.
TEST_F(EntryTest, ExistingFileIsReadAndNeverRewritten) {
  dir.write("hoardwick.ini", "[DEFAULT]\nDebug_Logs = ON\n[default]\ndownload_directory = x\n");
  EXPECT_EQ(run_entry(log, in, {false}, run), 0);
  EXPECT_EQ(dir.read("hoardwick.ini"), "[DEFAULT]\nDebug_Logs = ON\n[default]\ndownload_directory = x\n");
  EXPECT_EQ(seen_debug, "ON");
  EXPECT_EQ(seen_directory, "Downloads");
}

// Warnings about the file stand between the banner and the run's lines.
TEST_F(EntryTest, WarningsAboutTheFileComeBeforeTheRun) {
  dir.write("hoardwick.ini", "[DEFAULT]\ndownlaod_directory = x\ncreate_png = on\n");
  RunFn run_with_line = [](const Settings&, Log& l) { l.info("running"); };
  EXPECT_EQ(run_entry(log, in, {false}, run_with_line), 0);
  EXPECT_EQ(out.str(),
            "hoardwick 0.1.1\n\n"
            "2025-03-07 14:05:09 \x1b[33m[WARNING]\x1b[0m hoardwick.ini, line 2: "
            "\"downlaod_directory\" is not a setting and has no effect (the nearest is "
            "\"download_directory\")\n"
            "2025-03-07 14:05:09 \x1b[33m[WARNING]\x1b[0m hoardwick.ini, line 3: create_png = on "
            "counts as OFF: a switch is on only when its value is exactly ON\n"
            "2025-03-07 14:05:09 [INFO] running\n"
            "\nDone\n");
}

// The first two rows fail on the file itself: a repeated key, then a key before any section
// header. They name no run of their own and fall back to the fixture's. The third run fetches a
// value whose lone "%" cannot be interpolated.
TEST_F(EntryTest, FailuresEndWithTheirDescriptionAndStatusOne) {
  struct Case {
    const char* file;
    RunFn run;
    const char* in_error;
  } cases[] = {
      {"[DEFAULT]\ndebug_logs = ON\ndebug_logs = OFF\n", nullptr, "line 3"},
      {"debug_logs = ON\n", nullptr, "line 1"},
      {"[DEFAULT]\ndownload_directory = 100%\n",
       [](const Settings& s, Log&) { s.get("download_directory"); }, "download_directory"},
      {"[DEFAULT]\n", [](const Settings&, Log&) { throw NetworkError("GET https://x/: refused"); },
       "NetworkError: GET https://x/: refused"},
  };
  for (const Case& c : cases) {
    out.str("");
    err.str("");
    dir.write("hoardwick.ini", c.file);
    EXPECT_EQ(run_entry(log, in, {false}, c.run ? c.run : run), 1) << c.file;
    EXPECT_NE(err.str().find(c.in_error), std::string::npos) << err.str();
    EXPECT_EQ(out.str().find("Done"), std::string::npos) << c.file;
  }
}

// Status 1 is also what a failure gives, so the empty error stream is what tells the two apart.
// Done is withheld in both.
TEST_F(EntryTest, AnOrderlyExitKeepsItsStatusAndPrintsNoDescription) {
  dir.write("hoardwick.ini", "[DEFAULT]\n");
  EXPECT_EQ(run_entry(log, in, {false}, [](const Settings&, Log&) { throw ExitRequest(1); }), 1);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str().find("Done"), std::string::npos);
}

TEST_F(EntryTest, ADirectoryNamedLikeTheSettingsFileCannotBeCreated) {
  std::filesystem::create_directory(dir / "hoardwick.ini");
  EXPECT_EQ(run_entry(log, in, {false}, run), 1);
  EXPECT_NE(err.str().find("cannot create hoardwick.ini"), std::string::npos);
  EXPECT_EQ(runs, 0);
}

// A FIFO would block the start for ever: refused, naming the file.
TEST_F(EntryTest, ASettingsFileThatIsAFifoIsRefused) {
  // No process opens the other end, so a start that opened the FIFO to read would hang this test
  // instead of failing an expectation.
  ASSERT_EQ(mkfifo((dir / "hoardwick.ini").c_str(), 0600), 0);
  EXPECT_EQ(run_entry(log, in, {false}, run), 1);
  EXPECT_EQ(err.str(), "FileError: cannot read hoardwick.ini: it is not a regular file\n");
  EXPECT_EQ(runs, 0);
}

// A settings file cut short (here by a file-size limit, as by a full disk)
// would read back as valid settings with a truncated value on the next
// start; it must not stay behind.
TEST_F(EntryTest, ASettingsFileThatCannotBeWrittenWholeIsNotLeftBehind) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 40;  // ends inside "download_directory = Downloads"
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with "File
  // too large", the error expected below.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int status = run_entry(log, in, {false}, run);
  // The limit holds for every file this process writes, so it is lifted before the expectations,
  // whose own output could otherwise be cut.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "FileError: cannot write hoardwick.ini: File too large\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "hoardwick.ini"));
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace hw
