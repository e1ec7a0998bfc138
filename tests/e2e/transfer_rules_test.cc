// The rules that keep every byte a user has, end to end: old copies never
// replace one another, the CDN keeps a dated file it finds, names too long
// for the file system are shortened, and answers are read as HTTP says
// (blanks around header values, a #fragment on a direct link, a cookie
// expiry with a fraction). The real binary against the fake storefront
// (scenarios rules_*.json, one item: Relic Run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "net/http_session.h"
#include "tests/e2e/harness.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::e2e {
namespace {

const std::string kSettings =
    "[DEFAULT]\ncreate_pdf = OFF\ncreate_png = OFF\ndownload_videos = OFF\n";
const std::string kLastModified = "Wed, 10 Apr 2024 09:00:00 GMT";
const std::string kYellow = "\x1b[33m[WARNING]\x1b[0m ";

std::string body(uint64_t seed, size_t size) { return fake::synthetic_bytes(seed, 0, size); }

void set_server_time(const fs::path& p) {
  struct timespec t[2] = {{parse_http_date(kLastModified).value(), 0}, {}};
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
}

// The "[INFO] Renaming A → B" lines of an output, as (A, B).
std::vector<std::pair<std::string, std::string>> renames(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string tag = "[INFO] Renaming ", arrow = " \u2192 ";
  for (size_t at = 0; (at = out.find(tag, at)) != std::string::npos;) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at + tag.size(), end - at - tag.size());
    size_t a = line.find(arrow);
    found.emplace_back(line.substr(0, a),
                       a == std::string::npos ? "" : line.substr(a + arrow.size()));
    at = end;
  }
  return found;
}

// The contents of every ".old" file directly in `dir`, sorted.
std::multiset<std::string> old_copies(const fs::path& dir) {
  std::multiset<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".old") found.insert(read_file(e.path()));
  }
  return found;
}

// Every "Renaming" line names a file that now exists, and no two name the
// same one.
void expect_renames_name_what_exists(const fs::path& workdir, const std::string& out) {
  std::set<std::string> seen;
  for (const auto& [from, to] : renames(out)) {
    EXPECT_TRUE(fs::exists(workdir / to)) << to;
    EXPECT_TRUE(seen.insert(to).second) << "named twice: " << to;
  }
}

struct Rules : ::testing::Test {
  TempDir dir;
  fs::path item = dir / "Downloads/relic-run";

  RunResult run(const fake::FakeStorefront& store, const CookieOptions& cookie = {}) {
    write_file(dir / "hoardwick.ini", kSettings);
    write_cookie_file(dir.path(), *store.session_cookie(), cookie);
    const fs::path home = dir / "home";
    if (!fs::exists(home)) make_chrome_home(home);
    return run_hoardwick(dir.path(), {{"HOME", home.string()}});
  }
};

// Old copies never replace one another: three uploads offering one name
// move each other aside within a second, also when every old-copy name of
// the run's seconds is taken already; each gets the next free name, and
// the "Renaming" line names it.
TEST_F(Rules, OldCopiesTakeTheNextFreeName) {
  auto store = start_storefront("rules_same_name");
  const std::string v1 = body(9011, 40000), v2 = body(9012, 40000), v3 = body(9013, 40000);
  struct Case {
    const char* what;
    bool names_taken;
  } cases[] = {
      {"an earlier copy and three uploads of one name", false},
      {"the same, every old-copy name of the next two minutes taken", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const fs::path item = d / "Downloads/relic-run";
    write_file(item / "game.zip", "earlier copy");
    std::multiset<std::string> expected = {"earlier copy", v1, v2};
    if (c.names_taken) {
      for (time_t t = time(nullptr) - 5, end = t + 125; t < end; ++t) {
        char stamp[32];
        struct tm tm {};
        localtime_r(&t, &tm);
        strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        write_file(item / ("game.zip_" + std::string(stamp) + ".old"), stamp);
        expected.insert(stamp);
      }
    }
    write_file(d / "hoardwick.ini", kSettings);
    write_cookie_file(d.path(), *store->session_cookie());
    make_chrome_home(d / "home");
    RunResult r = run_hoardwick(d.path(), {{"HOME", (d / "home").string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(item / "game.zip"), v3);
    EXPECT_EQ(old_copies(item), expected);
    EXPECT_EQ(renames(r.out).size(), 3u) << r.out;
    expect_renames_name_what_exists(d.path(), r.out);
  }
}

// The CDN path gives an earlier undated copy the dated name; a file that
// already bears that name is kept as an old copy, not removed.
TEST_F(Rules, CdnKeepsTheDatedFileItFinds) {
  auto store = start_storefront("rules_cdn_undated");
  const std::string served = body(9101, 60000);
  struct Case {
    const char* what;
    std::string undated, dated;
    bool undated_complete;  // with the server's time: the transfer skips it
    std::multiset<std::string> old;
  } cases[] = {
      {"undated and dated copies both differ from the server",
       "undated copy",
       "dated copy",
       false,
       {"undated copy", "dated copy"}},
      {"the undated copy is complete, the dated one stale",
       served,
       "stale dated copy",
       true,
       {"stale dated copy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Downloads");
    write_file(item / "1_relic-run.zip", c.undated);
    write_file(item / "1_relic-run_20240410.zip", c.dated);
    if (c.undated_complete) set_server_time(item / "1_relic-run.zip");
    RunResult r = run(*store);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(item / "1_relic-run_20240410.zip"), served);
    EXPECT_FALSE(fs::exists(item / "1_relic-run.zip"));
    EXPECT_EQ(old_copies(item), c.old);
    EXPECT_EQ(renames(r.out).size(), c.old.size()) << r.out;
    expect_renames_name_what_exists(dir.path(), r.out);
    EXPECT_EQ(r.out.find("already fully downloaded") != std::string::npos, c.undated_complete)
        << r.out;
  }
}

// Names that fit the file system only without ".incomplete" or an old
// copy's suffix are shortened (extension kept, never inside a UTF-8
// sequence) with a warning line; the run goes on, and a second run finds
// the same names: the probe-first and CDN files are skipped as complete,
// the stream-first one gets an old copy beside it.
TEST_F(Rules, NamesTooLongForTheFileSystemAreShortened) {
  auto store = start_storefront("rules_long_names");
  std::string ascii;
  for (int i = 0; i < 24; ++i) ascii += "relic-run-";
  std::string two_byte;
  for (int i = 0; i < 123; ++i) two_byte += "\u00e9";
  const std::string cdn_slug = "3_relic-run-" + std::string(230, 'x');  // upload 3
  struct Case {
    std::string offered, saved;  // names in the item directory
    uint64_t seed, size;
    bool stream_first;
  } cases[] = {
      {ascii + "manual.zip", ascii.substr(0, 227) + ".zip", 9201, 30000, false},
      {two_byte + ".bin", two_byte.substr(0, 226) + ".bin", 9202, 20000, true},
      {cdn_slug + "_20240410.zip", cdn_slug.substr(0, 218) + "_20240410.zip", 9203, 10000, false},
  };
  RunResult r = run(*store);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    EXPECT_EQ(c.saved.size(), c.stream_first ? 230u : 231u);
    EXPECT_TRUE(fake::file_matches_synthetic(item / c.saved, c.size, c.seed));
    EXPECT_NE(r.out.find(kYellow + "Name " + c.offered +
                         " is too long for the file system; shortened to " + c.saved + "\n"),
              std::string::npos)
        << r.out;
  }
  // The three files and the item's SHA256SUMS.
  EXPECT_EQ(std::distance(fs::directory_iterator(item), fs::directory_iterator()), 4);

  // A second run finds every shortened name complete, on both paths.
  RunResult again = run(*store);
  ASSERT_EQ(again.status, 0) << again.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    const std::string path = "Downloads/relic-run/" + c.saved;
    EXPECT_NE(again.out.find("[INFO] File " + path + " already fully downloaded - skipping\n"),
              std::string::npos)
        << again.out;
    EXPECT_TRUE(fake::file_matches_synthetic(item / c.saved, c.size, c.seed));
  }
  EXPECT_EQ(renames(again.out).size(), 0u) << again.out;
}

// Answers read as HTTP says: blanks after a header value are no part of it,
// query parameters go before a direct link's #fragment.
TEST_F(Rules, HeadersAndAddressesReadAsHttpSays) {
  auto store = start_storefront("rules_http_reading");
  // The probe-first file is on disk complete: its HEAD says so with a
  // Content-Length ending in a blank.
  write_file(item / "relic-sized.zip", body(9302, 35000));
  set_server_time(item / "relic-sized.zip");
  RunResult r = run(*store);
  EXPECT_EQ(r.status, 0) << r.err;
  struct Case {
    const char* what;
    std::string file;
    uint64_t seed, size;
  } cases[] = {
      {"Content-Disposition ending in a blank", "relic-blank.zip", 9301, 25000},
      {"Content-Length ending in a blank", "relic-sized.zip", 9302, 35000},
      {"direct link with a #fragment", "relic-extras.zip", 9303, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(fake::file_matches_synthetic(item / c.file, c.size, c.seed));
  }
  EXPECT_EQ(tree(item), "relic-blank.zip 25000\nrelic-extras.zip 15000\nrelic-sized.zip 35000\n");
  EXPECT_NE(r.out.find("[INFO] File Downloads/relic-run/relic-sized.zip already fully downloaded - "
                       "skipping\n"),
            std::string::npos)
      << r.out;
  size_t extras = 0;
  for (const auto& req : store->requests()) {
    if (req.path != "/relic-run/download/extras") continue;
    ++extras;
    EXPECT_EQ(req.query_string, "source=game_download&key=pkRelicRun0001");
  }
  EXPECT_EQ(extras, 1u);
}

// A cookie-file expiry with a fraction is a number: a future one signs in,
// a past one is not sent.
TEST_F(Rules, CookieExpiryWithAFraction) {
  auto store = start_storefront("rules_one_item");
  struct Case {
    std::string expiry;
    int status;
    std::string line;
  } cases[] = {
      {"4102444800.5", 0, "[INFO] 1 items found.\n"},
      {"1.5", 1, "Not properly authenticated, please provide cookies.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry);
    TempDir d;
    write_file(d / "hoardwick.ini", kSettings);
    write_cookie_file(d.path(), *store->session_cookie(), {.expiry = c.expiry});
    // The scenario has no download page: a signed-in run reports the item's
    // 404 and ends, which is all this case needs.
    RunResult r = run_hoardwick(d.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(strip_timestamps(r.out).find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("expiry"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace hw::e2e
