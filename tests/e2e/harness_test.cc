// The harness that every end-to-end test stands on: output, status,
// environment, time-out and signals of a child, and the text helpers.
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "net/http_session.h"

namespace hw::e2e {
namespace {

// Each test drives one part of the harness against something real: a `sh -c` child, the temporary
// directory, the storefront on the test port, or `certutil`. The child tests build their options
// here, so they share the HW_GREETING variable and a 30 s limit unless they pass a shorter one.
// The expected values are exact texts and statuses, so a change to a helper's output format shows
// up here.
RunOptions shell(const std::string& script, std::chrono::milliseconds timeout = 30s) {
  return RunOptions{
      .argv = {"sh", "-c", script}, .env = {{"HW_GREETING", "hello there"}}, .timeout = timeout};
}

TEST(Harness, RunKeepsStreamsApartWithStatusDirectoryAndEnvironment) {
  TempDir dir;
  write_file(dir / "sub/note.txt", "note");
  // The relative path resolves only if the child starts in `dir`, and the bare `echo` supplies the
  // newline that note.txt lacks.
  RunResult r = run_program(
      dir.path(), shell("cat sub/note.txt; echo; echo \"$HW_GREETING\"; echo oops >&2; exit 3"));
  EXPECT_EQ(r.out, "note\nhello there\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
}

TEST(Harness, TimeOutKillsTheChildAndWhatItStarted) {
  TempDir dir;
  // A grandchild that would outlive its parent holds the pipes open.
  RunResult r = run_program(dir.path(), shell("sleep 60 & echo started; sleep 60", 300ms));
  EXPECT_TRUE(r.timed_out);
  // 128 + 9 = 137: the shell died by the signal and gave no exit status of its own.
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(Harness, BackgroundRunWaitsForATextAndTakesASignal) {
  TempDir dir;
  BackgroundRun run(dir.path(), shell("trap 'echo got INT; exit 130' INT; echo working; "
                                      "while :; do sleep 0.05; done"));
  // The trap is set before "working" is printed, so SIGINT sent after this wait cannot end the
  // shell by default.
  ASSERT_TRUE(run.wait_for_stdout("working", 10s));
  EXPECT_FALSE(run.wait_for_stdout("never printed", 100ms));
  run.signal(SIGINT);
  RunResult r = run.wait(10s);
  EXPECT_EQ(r.out, "working\ngot INT\n");
  // A death by SIGINT would also give 128 + 2 = 130; the "got INT" line is what proves the trap
  // ran.
  EXPECT_EQ(r.status, 130);
}

TEST(Harness, StripTimestampsWhereverTheyStand) {
  EXPECT_EQ(strip_timestamps("2025-03-07 14:05:09 [INFO] Loading: 2025-03-07 14:05:10 "
                             "\x1b[31m[ERROR]\x1b[0m x\n2025-03-07 14:05:11 [INFO] 3 items.\n"),
            "[INFO] Loading: \x1b[31m[ERROR]\x1b[0m x\n[INFO] 3 items.\n");
  // Without seconds the prefix does not match, so the text stays whole.
  EXPECT_EQ(strip_timestamps("2025-03-07 14:05 not a stamp\n"), "2025-03-07 14:05 not a stamp\n");
}

TEST(Harness, TreeListsDirectoriesAndSizes) {
  TempDir dir;
  write_file(dir / "Downloads/game/b.zip", "12345");
  write_file(dir / "Downloads/hoardwick-track.txt", "0");
  write_cookie_file(dir.path(), {"sess", "v"});
  // "D" sorts before "c" by byte value. The cookie file's 69 bytes are 28 for the header line and
  // 41 for the cookie line.
  EXPECT_EQ(tree(dir.path()),
            "Downloads/\n"
            "Downloads/game/\n"
            "Downloads/game/b.zip 5\n"
            "Downloads/hoardwick-track.txt 1\n"
            "cookies-tolvane.txt 69\n");
  EXPECT_EQ(read_file(dir / "cookies-tolvane.txt"),
            "# Netscape HTTP Cookie File\nlocalhost\tFALSE\t/\tTRUE\t4102444800\tsess\tv\n");
}

TEST(Harness, StorefrontOnTheTestPortAcceptsTheCookieFileLine) {
  auto store = start_storefront("listing_one_page");
  TempDir dir;
  std::string file = read_file(write_cookie_file(dir.path(), *store->session_cookie()));
  HttpSession http(HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"});
  // Drops the header line and passes on only the cookie line.
  http.add_cookie(file.substr(file.find('\n') + 1));
  const std::string url = "https://localhost:" + std::to_string(HW_FAKE_PORT) + "/my-purchases";
  HttpResponse r = http.get(url);
  EXPECT_EQ(r.url, url);
  EXPECT_NE(r.body.find("game_cell_data"), std::string::npos);
}

TEST(Harness, ChromeHomeTrustsTheTestCa) {
  TempDir dir;
  fs::path home = make_chrome_home(dir / "home");
  RunResult r = run_program(
      dir.path(),
      RunOptions{.argv = {"certutil", "-L", "-d", "sql:" + (home / ".pki/nssdb").string()},
                 .env = {},
                 .timeout = 30s});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hoardwick test CA"), std::string::npos) << r.out;
  // The trust flags: "C" trusts the CA to issue server certificates, while the empty e-mail and
  // code signing fields grant nothing. The name alone would show only that it was imported.
  EXPECT_NE(r.out.find("C,,"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace hw::e2e
