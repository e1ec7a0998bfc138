// Start-up, settings and the purchase listing of the real binary against the
// fake storefront.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/harness.h"

namespace hw::e2e {
namespace {

// Compared character for character in the tests below, so a new version number or another blank
// line in the program's greeting has to be changed here too.
const std::string kBanner = "hoardwick 0.1.1\n\n";
// Ends without a newline because the program goes on writing on the same line while it loads
// pages. What a test appends therefore starts with page dots, with the newline that ends the line,
// or with the next message directly.
const std::string kStart = "[INFO] Download directory is 'Downloads'\n"
                           "[INFO] Loading and parsing my claimed purchases: ";

// Standard output up to and including the count line, without stamps.
std::string through_count(const std::string& out) {
  // The stamps differ from run to run, so they have to go before the text can be compared with a
  // constant.
  std::string s = strip_timestamps(out);
  size_t at = s.find("items found.\n");
  // 13 is the length of "items found.\n", newline included, so the cut falls right after the count
  // line. Without that line the whole output comes back, and a failed comparison then shows
  // everything the program wrote.
  return at == std::string::npos ? s : s.substr(0, at + 13);
}

// Each test gets a fresh directory. Tests that loop over cases make a TempDir per case instead, so
// that no settings, cookies or downloads of one case reach the next.
struct Listing : ::testing::Test {
  TempDir dir;
  // To be called before the program runs: with no hoardwick.ini in place the program writes one
  // and prints an extra line, as the first test expects.
  void settings(const std::string& text) { write_file(dir / "hoardwick.ini", text); }
};

TEST_F(Listing, FirstStartWritesTheSettingsFileAndGoesOnWithDefaults) {
  auto store = start_storefront("listing_one_page");
  write_cookie_file(dir.path(), *store->session_cookie());
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "hoardwick.ini"),
            "[DEFAULT]\ndownload_directory = Downloads\ncookie_file = cookies-tolvane.txt\n"
            "create_pdf = ON\ncreate_png = ON\ndownload_videos = ON\ndebug_logs = OFF\n"
            "# the most bytes per second a file arrives at (500K, 2M)\n# max_rate = 2M\n"
            "# back up only the items whose directory or slug matches one of these\n"
            "# only_items = *voyager* *quest*\n"
            "# leave out the items whose directory or slug matches one of these\n"
            "# skip_items = *demo*\n"
            "# leave out the files whose name matches one of these\n"
            "# skip_files = *.dmg *linux* *soundtrack*\n\n");
  // Named in full: a user who started it elsewhere finds the file.
  EXPECT_EQ(through_count(r.out), kBanner + "[INFO] Created new configuration. please edit " +
                                      (fs::canonical(dir.path()) / "hoardwick.ini").string() +
                                      "\n" + kStart + "\n[INFO] 3 items found.\n");
  EXPECT_TRUE(fs::is_directory(dir / "Downloads"));
}

TEST_F(Listing, PagesDotsAndPageMarks) {
  // after_loading is what follows kStart. One page gives no dot and three pages give two, so a dot
  // stands for each page after the first. When page 3 fails its number is added in brackets, and
  // the items found so far, 5 here, still count and the run still ends with status 0.
  struct Case {
    const char* scenario;
    std::string after_loading;
  } cases[] = {
      {"listing_one_page", "\n[INFO] 3 items found.\n"},
      {"listing_three_pages", "..\n[INFO] 7 items found.\n"},
      {"listing_page3_404", ".. [3]\n\n[INFO] 5 items found.\n"},
      {"listing_duplicates", ".\n[INFO] 4 items found.\n"},
      {"listing_empty", "\n[INFO] 0 items found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir d;
    auto store = start_storefront(c.scenario);
    write_cookie_file(d.path(), *store->session_cookie());
    // A bare section header is enough: the file exists, so no "Created new configuration" line is
    // printed, and every setting keeps its default.
    write_file(d / "hoardwick.ini", "[DEFAULT]\n");
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(through_count(r.out), kBanner + kStart + c.after_loading);
  }
}

TEST_F(Listing, ItemListReachesTheItemLoopWithSluggedTitles) {
  auto store = start_storefront("listing_unicode_titles");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("[DEFAULT]\n");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = strip_timestamps(r.out);
  // Searched for rather than compared whole, since the item loop writes other lines in between.
  // This one also pins the total of 4; the others check only the title.
  EXPECT_NE(out.find("[INFO] Analysing item 1 of 4. Title: Cafe Story\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Title: Garden\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Title: Unicode Quest: rskbing\n"), std::string::npos) << out;
  // The two spaces before "Ca va" are part of the expected title.
  EXPECT_NE(out.find("Title: Senor Manana  Ca va\n"), std::string::npos) << out;
}

TEST_F(Listing, SignInRedirectEndsWithStatusOne) {
  auto store = start_storefront("listing_signin_redirect");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("[DEFAULT]\n");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 1);
  // The whole output is compared, so neither a "Done" nor a cookie hint may follow the error. The
  // leading newline ends the unfinished loading line.
  EXPECT_EQ(strip_timestamps(r.out),
            kBanner + kStart +
                "\n\x1b[31m[ERROR]\x1b[0m Not properly authenticated, please provide cookies.\n");
  EXPECT_EQ(r.err, "");
  // The download directory is made before the sign-in is found to have failed, but the marker file
  // is not written by then.
  EXPECT_TRUE(fs::is_directory(dir / "Downloads"));
  EXPECT_FALSE(fs::exists(dir / "Downloads" / "hoardwick-track.txt"));
}

// After a failed sign-in, what the cookie file shows about it: a cookie of
// the storefront that expired, or none for the storefront at all.
TEST_F(Listing, FailedSignInSaysWhatTheCookieFileShows) {
  auto store = start_storefront("listing_signin_redirect");
  // Taken from the storefront so that the cookie lines below carry the name of its real session
  // cookie, and only the expiry or the domain is wrong.
  const std::string name = store->session_cookie()->name;
  // The fifth field of a cookie line is the expiry in Unix seconds: 1700000000 is 2023-11-14
  // 22:13:20 UTC, the date in the first hint. The second case has 0, a session cookie with no
  // expiry date, so the foreign domain alone decides its hint.
  struct Case {
    std::string cookie_line;
    std::string hint;
  } cases[] = {
      {"localhost\tFALSE\t/\tTRUE\t1700000000\t" + name + "\tSECRETVALUE\n",
       "[INFO] The cookie " + name +
           " for localhost in cookies-tolvane.txt expired on 2023-11-14 22:13:20 UTC: sign in "
           "again and export the cookies anew\n"},
      {"other.example\tFALSE\t/\tTRUE\t0\t" + name + "\tSECRETVALUE\n",
       "[INFO] The cookie file cookies-tolvane.txt holds no cookie for localhost: export the "
       "cookies of that site while you are signed in to it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie_line);
    TempDir d;
    write_file(d / "hoardwick.ini", "[DEFAULT]\n");
    write_file(d / "cookies-tolvane.txt", "# Netscape HTTP Cookie File\n" + c.cookie_line);
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, 1);
    // The expiry date has the form of a line's stamp: strip both alike.
    EXPECT_EQ(strip_timestamps(r.out),
              strip_timestamps(
                  kBanner + kStart +
                  "\n\x1b[31m[ERROR]\x1b[0m Not properly authenticated, please provide cookies.\n" +
                  c.hint));
    // The comparison above has lost the date on both sides and would accept a wrong one; the raw
    // output is searched so that the date counts.
    EXPECT_NE(r.out.find(c.hint), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SECRETVALUE"), std::string::npos);
  }
}

TEST_F(Listing, FirstPageFailingEndsNormally) {
  auto store = start_storefront("listing_first_page_503");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("[DEFAULT]\n");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The wall time is the one part of the summary that varies, so it is replaced by a fixed letter.
  // Unlike a failed sign-in, a 503 on the first page still leads to the summary, "Done" and status
  // 0.
  EXPECT_EQ(std::regex_replace(strip_timestamps(r.out), std::regex("wall time [0-9:]+"),
                               "wall time T"),
            kBanner + kStart + "\x1b[31m[ERROR]\x1b[0m Could not access https://localhost:" +
                std::to_string(HW_FAKE_PORT) +
                "/my-purchases properly [503]\n"
                "[INFO] Files: 0 new, 0 updated, 0 skipped as complete, 0 failed; 0 B received; "
                "0 items needing attention; wall time T\n\nDone\n");
}

TEST_F(Listing, BrokenSettingsFileEndsWithItsDescription) {
  struct Case {
    const char* file;
    const char* in_error;
  } cases[] = {
      {"[DEFAULT]\ncreate_png = ON\ncreate_png = OFF\n", "hoardwick.ini, line 3"},
      {"[DEFAULT]\nthis line has no delimiter\n", "hoardwick.ini, line 2"},
      {"[DEFAULT]\ndownload_directory = 50%\n", "hoardwick.ini, line 2: key \"download_directory\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir d;
    write_file(d / "hoardwick.ini", c.file);
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.in_error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos);
  }
}

TEST_F(Listing, BrokenCookieFilesNameFileAndLineAndCreateNoDirectory) {
  const std::string secret = "very-secret-cookie-value";
  struct Case {
    std::string text;  // nullopt-like: empty means no file at all
    std::string in_error;
  } cases[] = {
      {"", "cookies-tolvane.txt"},
      {"localhost\tFALSE\t/\tFALSE\t0\tsid\t" + secret + "\n", "cookies-tolvane.txt, line 1"},
      {"# Netscape HTTP Cookie File\nlocalhost\tFALSE\t/\tFALSE\t0\tsid\n", "line 2"},
      {"# Netscape HTTP Cookie File\nlocalhost\tTRUE\t/\tFALSE\t0\tsid\t" + secret + "\n", "line 2"},
      {"# HTTP Cookie File\n\n.localhost\tFALSE\t/\tFALSE\t0\tsid\t" + secret + "\n", "line 3"},
      {"# Netscape HTTP Cookie File\nlocalhost\tFALSE\t/\tFALSE\tsoon\tsid\t" + secret + "\n",
       "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir d;
    write_file(d / "hoardwick.ini", "[DEFAULT]\n");
    if (!c.text.empty()) write_file(d / "cookies-tolvane.txt", c.text);
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.in_error), std::string::npos) << r.err;
    // The error may say where the bad line is but must not quote it, since the line can hold a
    // live session value.
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    // Cookies are read before the download directory is made, so a broken file leaves nothing
    // behind, in contrast to a sign-in the storefront refuses.
    EXPECT_FALSE(fs::exists(d / "Downloads"));
  }
}

// A cookie file that is not there: the error says which setting of which
// settings file names it and which files beside it look like an export.
TEST_F(Listing, MissingCookieFileNamesTheSettingAndTheExportsNearIt) {
  write_file(dir / "hoardwick.ini", "[DEFAULT]\ncookie_file = exports/cookies-tolvane.txt\n");
  // The content is no valid cookie line, so only the name can make a file look like an export.
  // Case is ignored: "Cookies.TXT" is listed as well.
  write_file(dir / "exports" / "cookies (1).txt", "x");
  write_file(dir / "exports" / "Cookies.TXT", "x");
  write_file(dir / "exports" / "notes.txt", "x");
  write_file(dir / "exports" / "cookies.json", "x");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 1);
  // The message gives resolved absolute paths, so a temporary directory reached through a link has
  // to be resolved here as well.
  const std::string base = fs::canonical(dir.path()).string();
  EXPECT_NE(r.err.find("cannot open cookie file exports/cookies-tolvane.txt: No such file or "
                       "directory (the cookie_file setting in " +
                       base + "/hoardwick.ini; looked for " + base +
                       "/exports/cookies-tolvane.txt). Files in " + base +
                       "/exports that look like an export: Cookies.TXT, cookies (1).txt"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "Downloads"));
}

TEST_F(Listing, DebugLinesWithholdKeysAndCookies) {
  auto store = start_storefront("listing_three_pages");
  write_cookie_file(dir.path(), *store->session_cookie());
  settings("[DEFAULT]\ndebug_logs = ON\n");
  RunResult r = run_hoardwick(dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = strip_timestamps(r.out);
  // With debug lines on, the first one follows the loading text on the same line. The download key
  // at the end of the address is shown as eight asterisks.
  EXPECT_NE(out.find(kStart + "[DEBUG] Item found - Title: Star Courier. url: https://localhost:" +
                     std::to_string(HW_FAKE_PORT) + "/star-courier/download/********\n"),
            std::string::npos)
      << out;
  // Both raw streams are searched for the keys, so one that slips out in any other line is found
  // too.
  for (const char* key : {"pkSc7Hq2Ls9Xb4", "pkHl3Vn8Rt1Qa6", "pkTt5Jw0Mz2Kc8"}) {
    EXPECT_EQ(r.out.find(key), std::string::npos) << key;
    EXPECT_EQ(r.err.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(r.out.find(store->session_cookie()->value), std::string::npos);
  EXPECT_EQ(r.err.find(store->session_cookie()->value), std::string::npos);
}

}  // namespace
}  // namespace hw::e2e
