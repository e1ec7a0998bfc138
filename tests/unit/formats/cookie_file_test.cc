/*
 * Tests the reader of tab-separated cookie files, from plain text up to the cookies an HTTP
 * session sends. Most cases feed a string to the stream reader through one helper, then compare
 * the cookies written back as lines or the exact text of the error. One test reads real paths, to
 * cover opening a file and naming it in errors. The last one starts a local HTTP server, hands the
 * parsed cookies to a session and looks at the Cookie header that arrives.
 */
#include "formats/cookie_file.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "net/http_session.h"

namespace hw {
namespace {

constexpr const char* kHeader = "# Netscape HTTP Cookie File\n";

// No file is opened here: "cookies.txt" is only the label that error messages begin with.
std::vector<Cookie> parse(const std::string& text) {
  std::istringstream in(text);
  return read_cookies(in, "cookies.txt");
}

// The cookie written back as a line, so whole cookies compare as text.
std::vector<std::string> lines_of(const std::vector<Cookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) {
    // A cookie without an expiry is written with 0 in that field, so the suffix makes a session
    // cookie visible in the compared text.
    out.push_back(netscape_line(c) + (c.expiry ? "" : " (session)"));
  }
  return out;
}

TEST(CookieFileTest, ReadsEveryCookieLine) {
  // What the odd rows come to: "yes" is not TRUE and reads as not secure, 20 nines are capped at
  // the largest 64-bit number, 1700000000.75 loses its fraction, and -0.5 is cut to 0, which makes
  // a session cookie. Line ends are mixed on purpose, CRLF and LF in one text.
  std::vector<Cookie> cookies = parse(
      "# Netscape HTTP Cookie File\r\n"
      "# a comment\r\n"
      "\r\n"
      "   \t\n"
      "  $ another comment\n"
      ".example.com\tTRUE\t/\tTRUE\t1700000000\tsid\tabc def\n"
      "#HttpOnly_shop.example.com\tFALSE\t/app\tFALSE\t\tsession\tv=1;x\n"
      "example.com\tFALSE\t/\tyes\t-5\tempty\t\n"
      "example.com\tFALSE\t/\tFALSE\t+7\tplus\tq\n"
      "example.com\tFALSE\t/\tFALSE\t99999999999999999999\tfar\tq\n"
      "example.com\tFALSE\t/\tFALSE\t1700000000.75\tfraction\tq\n"
      "example.com\tFALSE\t/\tFALSE\t-0.5\tpast\tq\n");
  EXPECT_EQ(lines_of(cookies),
            (std::vector<std::string>{
                ".example.com\tTRUE\t/\tTRUE\t1700000000\tsid\tabc def",
                "#HttpOnly_shop.example.com\tFALSE\t/app\tFALSE\t0\tsession\tv=1;x (session)",
                "example.com\tFALSE\t/\tFALSE\t1\tempty\t",
                "example.com\tFALSE\t/\tFALSE\t7\tplus\tq",
                "example.com\tFALSE\t/\tFALSE\t9223372036854775807\tfar\tq",
                "example.com\tFALSE\t/\tFALSE\t1700000000\tfraction\tq",
                "example.com\tFALSE\t/\tFALSE\t0\tpast\tq (session)",
            }));
  EXPECT_TRUE(cookies[1].http_only);
  EXPECT_EQ(cookies[1].domain, "shop.example.com");
  // The cookie keeps the -5 it was read with; only the written line says 1. Writing 0 there would
  // turn an expired cookie into a session cookie.
  EXPECT_EQ(cookies[2].expiry, -5);
  EXPECT_FALSE(cookies[2].secure);
}

// Files as browser add-ons, curl and editors write them: each row read the
// wrong cookies or failed before.
TEST(CookieFileTest, ReadsFilesAsExportersWriteThem) {
  const std::string cookie = "example.com\tFALSE\t/\tFALSE\t1700000000\tsid\tv";
  // Varies the fifth field alone, so a failure can only come from how the expiry is read.
  auto with_expiry = [](const std::string& expiry) {
    return kHeader + std::string("example.com\tFALSE\t/\tFALSE\t") + expiry + "\tsid\tv\n";
  };
  // Each text is a whole file with its header, and the cookies are the lines expected back.
  // "1.7e9" and "17E+8" both give 1700000000, 1e400 is capped like any number too large, and -1e3
  // is a time before the epoch, so it is written as 1.
  struct Case {
    std::string text;
    std::vector<std::string> cookies;
  } cases[] = {
      // A lone CR ends a line.
      {"# Netscape HTTP Cookie File\r" + cookie + "\r" + cookie + "\r", {cookie, cookie}},
      {"# Netscape HTTP Cookie File\r\r\n" + cookie + "\r", {cookie}},
      // Expiry 0 is a session cookie, as exporters write one.
      {with_expiry("0"), {"example.com\tFALSE\t/\tFALSE\t0\tsid\tv (session)"}},
      // Lines with no cookie: white space of any kind, the HttpOnly prefix
      // with nothing or a comment behind it.
      {kHeader + std::string("\xC2\xA0 \t\n#HttpOnly_\n#HttpOnly_  \n#HttpOnly_# x\n") + cookie,
       {cookie}},
      // An expiry with blanks around it or in exponent form.
      {with_expiry(" 1700000000"), {cookie}},
      {with_expiry("1700000000 "), {cookie}},
      {with_expiry("1.7e9"), {cookie}},
      {with_expiry("17E+8"), {cookie}},
      {with_expiry("1e10"), {"example.com\tFALSE\t/\tFALSE\t10000000000\tsid\tv"}},
      {with_expiry("1e400"), {"example.com\tFALSE\t/\tFALSE\t9223372036854775807\tsid\tv"}},
      {with_expiry("-1e3"), {"example.com\tFALSE\t/\tFALSE\t1\tsid\tv"}},
  };
  for (const auto& c : cases) {
    // The cases share one EXPECT line, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lines_of(parse(c.text)), c.cookies);
  }
  // Still no number: the exponent needs digits, the mantissa too.
  for (const char* expiry : {"1e", "e5", "1e+", "1 2", "0x10", "1e5.5"}) {
    EXPECT_THROW(parse(with_expiry(expiry)), FormatError) << expiry;
  }
}

TEST(CookieFileTest, AcceptsBothHeaders) {
  // The header may follow a UTF-8 byte-order mark, may lack the word Netscape and may have more
  // text behind it.
  for (const char* header :
       {"# Netscape HTTP Cookie File", "# HTTP Cookie File",
        "\xEF\xBB\xBF# Netscape HTTP Cookie File", "# Netscape HTTP Cookie File (exported)"}) {
    // A count of one shows that the header was accepted and not taken for a cookie.
    EXPECT_EQ(parse(std::string(header) + "\nexample.com\tFALSE\t/\tFALSE\t\ta\tb\n").size(), 1u)
        << header;
  }
}

TEST(CookieFileTest, RefusesBrokenLinesWithoutShowingValues) {
  const std::string not_cookie_file =
      "cookies.txt, line 1: not a cookie file, the first line must be \"# Netscape HTTP Cookie "
      "File\"";
  // The rule holds in both directions and the flag is compared by case, so "true" is refused even
  // with a leading dot. The #HttpOnly_ prefix is taken off first: "#HttpOnly_.example.com" counts
  // as a domain with a dot.
  const std::string subdomain =
      "cookies.txt, line 2: the subdomain flag must be TRUE exactly when the domain begins with "
      "\".\"";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "cookies.txt, line 1: not a cookie file, the file is empty"},
      {"example.com\tFALSE\t/\tFALSE\t\tsid\tSECRET\n", not_cookie_file},
      {" # Netscape HTTP Cookie File\n", not_cookie_file},
      {kHeader + std::string("example.com\tFALSE\t/\tFALSE\tsid\tSECRET\n"),
       "cookies.txt, line 2: a cookie line needs 7 fields separated by tabs, this one has 6"},
      {kHeader + std::string("example.com FALSE / FALSE 0 sid SECRET\n"),
       "cookies.txt, line 2: a cookie line needs 7 fields separated by tabs, this one has 1"},
      {kHeader + std::string("\nexample.com\tFALSE\t/\tFALSE\t0\tsid\tSECRET\textra\n"),
       "cookies.txt, line 3: a cookie line needs 7 fields separated by tabs, this one has 8"},
      {kHeader + std::string(".example.com\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n"), subdomain},
      {kHeader + std::string("example.com\tTRUE\t/\tFALSE\t0\tsid\tSECRET\n"), subdomain},
      {kHeader + std::string(".example.com\ttrue\t/\tFALSE\t0\tsid\tSECRET\n"), subdomain},
      {kHeader + std::string("#HttpOnly_.example.com\tFALSE\t/\tFALSE\t0\tsid\tSECRET\n"),
       subdomain},
      {kHeader + std::string("example.com\tFALSE\t/\tFALSE\tSECRET\tsid\tSECRET\n"),
       "cookies.txt, line 2: the expiry is neither empty nor a number"},
      {kHeader + std::string("example.com\tFALSE\t/\tFALSE\t12.5.1\tsid\tSECRET\n"),
       "cookies.txt, line 2: the expiry is neither empty nor a number"},
      {kHeader + std::string("example.com\tFALSE\t/\tFALSE\t-\tsid\tSECRET\n"),
       "cookies.txt, line 2: the expiry is neither empty nor a number"},
      {kHeader + std::string("example.com\tFALSE\t/\tFALSE\t.\tsid\tSECRET\n"),
       "cookies.txt, line 2: the expiry is neither empty nor a number"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.text);
      // Without this, a text that is read with no error would pass the test unnoticed.
      ADD_FAILURE() << c.text << ": no error";
    } catch (const FormatError& e) {
      // Compares the whole message instead of searching in it, so a message that quoted the
      // cookie's value would fail here.
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// Makes a directory for one test and removes it with all it holds at the end of the scope, also
// when an ASSERT leaves the test early. The process id keeps test processes running side by side
// apart; two objects alive in one process would share the directory.
struct TempDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("hw_cookie_test_" + std::to_string(getpid()));
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(CookieFileTest, ReadsAFileAndNamesItInErrors) {
  TempDir dir;
  std::string good = (dir.path / "cookies.txt").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(good) << kHeader << "example.com\tFALSE\t/\tFALSE\t\tsid\tv\n";
  EXPECT_EQ(read_cookie_file(good).size(), 1u);

  std::string bad = (dir.path / "bad.txt").string();
  std::ofstream(bad) << kHeader << "junk\n";
  try {
    read_cookie_file(bad);
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the path and the line.
    EXPECT_EQ(std::string(e.what()).rfind(bad + ", line 2: ", 0), 0u) << e.what();
  }

  std::string missing = (dir.path / "missing.txt").string();
  // A FIFO would block the run for ever at its opening.
  std::string fifo = (dir.path / "fifo.txt").string();
  // An ASSERT, because without the FIFO its path would be just another missing file and the case
  // would prove nothing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // None of these can be read as a file, so each must give a FileError with its path, not a
  // complaint about the contents.
  for (const std::string& p : {missing, dir.path.string(), fifo}) {
    try {
      read_cookie_file(p);
      ADD_FAILURE() << p << ": no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
  }
}

// The cookies read from the file reach libcurl's cookie engine, which sends
// session cookies (an expiry of 0 is one) and never sends expired ones,
// also not one that expired in the first second after the epoch.
TEST(CookieFileTest, SessionSendsLiveCookiesOnly) {
  httplib::Server server;
  // Written by the handler on the server's thread and read here only after the join, so it needs
  // no lock.
  std::string received;
  server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.get_header_value("Cookie");
    res.set_content("ok", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // Must stop the test before the thread starts: leaving with a thread not yet joined would end
  // the whole program.
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  // The socket listens from bind on; a request waits until the loop accepts it.

  std::vector<Cookie> cookies = parse(std::string(kHeader) +
                                      "127.0.0.1\tFALSE\t/\tFALSE\t\tsession\ts\n"
                                      "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t\thttponly\th\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tlater\tl\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t1000000000\texpired\te\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t0\tzero\tz\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t1\tepoch\te\n"
                                      "127.0.0.1\tFALSE\t/other\tFALSE\t\tpath\tp\n"
                                      "example.com\tFALSE\t/\tFALSE\t\tforeign\tf\n");
  {
    HttpSession session;
    // Of the eight cookies four must stay behind: two have expired, one is for the path /other and
    // one belongs to another host.
    for (const auto& c : cookies) session.add_cookie(netscape_line(c));
    HttpResponse r = session.get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(r.status, 200);
  }
  // Stopping makes the listening call return; without it the join below would wait for ever.
  server.stop();
  thread.join();

  // A set, because the order of the cookies in the header does not matter here. The header reads
  // like "session=s; httponly=h", so each part after the first begins with a blank that has to go.
  std::set<std::string> sent;
  std::istringstream parts(received);
  for (std::string part; std::getline(parts, part, ';');) {
    sent.insert(part.substr(part.find_first_not_of(' ')));
  }
  EXPECT_EQ(sent, (std::set<std::string>{"session=s", "httponly=h", "later=l", "zero=z"}))
      << received;
}

}  // namespace
}  // namespace hw
