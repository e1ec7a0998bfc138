#include "app/sign_in_hint.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

constexpr int64_t kNow = 1765000000;  // 2025-12-06

std::vector<Cookie> cookies(const std::string& lines) {
  std::istringstream in("# Netscape HTTP Cookie File\n" + lines);
  return read_cookies(in, "cookies.txt");
}

TEST(SignInHintTest, SaysWhatTheCookieFileShows) {
  const std::string none =
      "The cookie file cookies-tolvane.txt holds no cookie for store.example: export the "
      "cookies of that site while you are signed in to it";
  struct Case {
    std::string lines;
    std::string host;
    std::optional<std::string> hint;
  } cases[] = {
      {"", "store.example", none},
      {"other.example\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n", "store.example", none},
      // A cookie of a subdomain does not go to the host above it; one of a
      // parent without the subdomain flag not to the host below it.
      {"shop.store.example\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n", "store.example:8443", none},
      {"example\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n", "store.example", none},
      {"xstore.example\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n", "store.example", none},
      // Live cookies for the host: the file shows no reason.
      {"store.example\tFALSE\t/\tFALSE\t\tsid\tSECRET\n", "store.example", std::nullopt},
      {"Store.Example\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n", "store.example:8443", std::nullopt},
      {".example\tTRUE\t/\tFALSE\t1900000000\tsid\tSECRET\n", "store.example", std::nullopt},
      // Expired: the one that expired last is named with its date.
      {"store.example\tFALSE\t/\tFALSE\t1764950400\tsid\tSECRET\n", "store.example:8443",
       "The cookie sid for store.example in cookies-tolvane.txt expired on 2025-12-05 16:00:00 "
       "UTC: sign in again and export the cookies anew"},
      {".store.example\tTRUE\t/\tFALSE\t1000000000\told\tSECRET\n"
       "#HttpOnly_store.example\tFALSE\t/\tTRUE\t1700000000\tsid\tSECRET\n"
       "store.example\tFALSE\t/\tFALSE\t\tcart\tSECRET\n"
       "store.example\tFALSE\t/\tFALSE\t-5\tneg\tSECRET\n",
       "store.example",
       "The cookie sid for store.example in cookies-tolvane.txt expired on 2023-11-14 22:13:20 "
       "UTC (and 2 more of store.example's cookies before it): sign in again and export the "
       "cookies anew"},
      {"store.example\tFALSE\t/\tFALSE\t-5\tneg\tSECRET\n", "store.example",
       "The cookie neg for store.example in cookies-tolvane.txt expired before 1970: sign in "
       "again and export the cookies anew"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::optional<std::string> hint =
        sign_in_hint(cookies(c.lines), "cookies-tolvane.txt", c.host, kNow);
    EXPECT_EQ(hint, c.hint);
    if (hint) {
      EXPECT_EQ(hint->find("SECRET"), std::string::npos);
    }
  }
}

// A cookie file that is not there: the setting and settings file that
// name it, then what beside it looks like an export, a few names at most.
TEST(MissingCookieFileTest, NamesTheSettingAndTheExportsNearIt) {
  TempDir dir;
  const std::string base = path_utf8(dir.path()), file = path_utf8(dir / "c.txt");
  const std::string start = "cannot open cookie file " + file +
                            ": No such file or directory (the cookie_file setting in "
                            "/home/ann/hoardwick.ini; looked for " +
                            file + "). ";
  EXPECT_EQ(missing_cookie_file_message(file, "/home/ann/hoardwick.ini"),
            start + "No file in " + base + " looks like an export (cookies*.txt)");
  for (int i = 0; i < 12; ++i) dir.write("cookies-" + std::to_string(i + 10) + ".txt", "x");
  std::filesystem::create_directory(dir / "cookies-dir.txt");
  EXPECT_EQ(missing_cookie_file_message(file, "/home/ann/hoardwick.ini"),
            start + "Files in " + base +
                " that look like an export: cookies-10.txt, cookies-11.txt, cookies-12.txt, "
                "cookies-13.txt, cookies-14.txt, cookies-15.txt, cookies-16.txt, "
                "cookies-17.txt, cookies-18.txt, cookies-19.txt and 2 more");
}

}  // namespace
}  // namespace hw
