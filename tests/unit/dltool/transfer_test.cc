// download_a_file against the fake storefront over TLS: the two address
// classes, the offered name, the skip test, old copies, partial files, the
// size check, the server's time and every way a transfer ends.
#include "dltool/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "config/storefront.h"
#include "core/errors.h"
#include "platform/files.h"
#include "tests/fake_storefront/fake_storefront.h"
#include "tests/fake_storefront/synthetic.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/sha256sum.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kLastModified = "Mon, 15 Jan 2024 23:30:00 GMT";
constexpr long long kLastModifiedSeconds = 1705361400;
// The old-copy stamp of the fake clock below.
const std::string kOld = "_20250307140509.old";
const std::string kRed = "\x1b[31m[ERROR]\x1b[0m ";

std::string read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long double mtime(const fs::path& p) { return modification_time(p).value_or(-1); }

void set_mtime(const fs::path& p, long long sec, long nsec) {
  timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Every entry under `dir` as "name size", sorted, "|"-separated.
std::string listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string n = fs::relative(e.path(), dir).string();
    names.push_back(e.is_directory() ? n + "/" : n + " " + std::to_string(e.file_size()));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

// The test storefront's mirror and object-storage hosts, the ones the
// program fetches with one GET.
StreamFirstHosts storefront_hosts() {
  return {storefront::kMirrorHostPrefix, storefront::kObjectStoreHost};
}

class Transfer : public ::testing::Test {
 protected:
  // Serves `routes` on ports the system picks.
  void serve(const json& routes) {
    store = std::make_unique<fake::FakeStorefront>(json{{"routes", routes}},
                                                   HW_SOURCE_DIR "/tests/fake_storefront/scenarios",
                                                   HW_TEST_CA_DIR, 0, 0);
    store->start();
  }
  std::string url(const std::string& host, const std::string& target) const {
    return "https://" + host + ":" + std::to_string(store->port()) + target;
  }
  bool fetch(const std::string& u, const std::string& filename, bool debugon = false,
             const std::string* cookies = nullptr, ReceivedFile* received = nullptr) {
    return download_a_file(log, u, filename, &session, cookies, true, true, debugon,
                           {.received = received, .stream_first_hosts = storefront_hosts()});
  }
  // The methods of the requests received, in order.
  std::string methods() const {
    std::string s;
    for (const auto& r : store->requests()) s += (s.empty() ? "" : " ") + r.method;
    return s;
  }
  // Standard output without stamps, the temporary directory as "DIR", the
  // speed as S and the bar as "|bar|"; of each run of redraws only the last
  // stays, since how a body is cut into chunks is up to the network.
  std::string lines() {
    std::string s = without_stamps(out.str());
    for (size_t at; (at = s.find(dir.path().string())) != std::string::npos;) {
      s.replace(at, dir.path().string().size(), "DIR");
    }
    s = std::regex_replace(s, std::regex(R"(\([0-9]+\.[0-9] KB/s\))"), "(S KB/s)");
    s = std::regex_replace(s, std::regex(R"( \|X*-*\| )"), " |bar| ");
    s = std::regex_replace(s, std::regex("(\r[^\r\n]*)+(\r[^\r\n]*)"), "$2");
    out.str("");
    return s;
  }

  TempDir dir;
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  // The server outlives the session, so that it never waits for a
  // connection the session still holds.
  std::unique_ptr<fake::FakeStorefront> store;
  TransferCounter counter;
  HttpSession session{HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt", .counter = &counter}};
};

TEST(TransferClasses, StreamFirstAddressesByPrefix) {
  const std::string object_host = "https://files.objects.localhost:" + std::to_string(HW_FAKE_PORT);
  struct Case {
    std::string url;
    bool stream_first;
  } cases[] = {
      {object_host + "/b/1/x.zip?sig=1", true},
      {object_host, true},
      {"https://mirror.localhost:1/x", true},
      {"https://mirror.anything/x", true},
      {"https://mirror/x", false},  // the prefix must be followed by "."
      {"https://mirrors.localhost/x", false},
      {"http://mirror.localhost/x", false},
      {"https://Mirror.localhost/x", false},
      {"https://eu.objects.localhost:" + std::to_string(HW_FAKE_PORT) + "/x", false},
      {"https://files.objects.localhost:1/x", false},
      {"https://cdn.localhost:" + std::to_string(HW_FAKE_PORT) + "/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stream_first(c.url, storefront_hosts()), c.stream_first) << c.url;
    EXPECT_FALSE(is_stream_first(c.url, {})) << "no hosts: " << c.url;
  }
}

// A stream-first address is fetched with one GET, a probe-first one with a
// HEAD and a GET; the caller's cookies go with the GET only. Chunks are at
// most 8192 bytes, each followed by a redraw.
TEST_F(Transfer, StreamFirstAndProbeFirst) {
  serve(json::parse(R"([
    {"host": "mirror.localhost", "path": "/m/game.zip",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT",
                 "Content-Disposition": "attachment; filename=\"game.zip\""},
     "body_bytes": {"size": 100000, "seed": 1}},
    {"host": "eu.objects.localhost", "path": "/p/blob", "query": "*",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT",
                 "Content-Disposition": "attachment; filename=\"game.zip\""},
     "body_bytes": {"size": 100000, "seed": 1}}])"));
  struct Case {
    std::string url, methods;
  } cases[] = {{url("mirror.localhost", "/m/game.zip"), "GET"},
               {url("eu.objects.localhost", "/p/blob?token=1"), "HEAD GET"}};
  const std::string cookies = "hw_extra=c00kie";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    store->clear_requests();
    TempDir d;
    EXPECT_TRUE(download_a_file(log, c.url, d.path().string(), &session, &cookies, true, true,
                                false, {.stream_first_hosts = storefront_hosts()}));
    EXPECT_TRUE(fake::file_matches_synthetic(d / "game.zip", 100000, 1));
    EXPECT_EQ(mtime(d / "game.zip"), kLastModifiedSeconds);
    EXPECT_EQ(listing(d.path()), "game.zip 100000");
    EXPECT_EQ(methods(), c.methods);
    for (const auto& r : store->requests()) {
      EXPECT_EQ(r.header("Cookie").value_or("").find(cookies) != std::string::npos,
                r.method == "GET");
    }
    std::string raw = out.str();
    EXPECT_GE(std::count(raw.begin(), raw.end(), '\r'), 13);  // 100000 / 8192, rounded up
    std::string shown = lines();
    for (size_t at; (at = shown.find(d.path().string())) != std::string::npos;) {
      shown.replace(at, d.path().string().size(), "D");
    }
    EXPECT_EQ(shown,
              "[INFO] Starting download of D/game.zip\n"
              "\r[INFO] 0.1/0.1 MB (S KB/s) |bar| game.zip\n");
  }
}

// The skip test needs the server's time (fractions included) and size to
// match the file exactly. On the stream-first path it reads the GET's
// headers and stops there: no body byte is read, nothing on disk changes.
TEST_F(Transfer, SkipTest) {
  const std::string body(1000, 'n');
  serve(json::array({
      {{"host", "eu.objects.localhost"},
       {"path", "/full"},
       {"body", body},
       {"headers", {{"Last-Modified", kLastModified}}}},
      {{"host", "eu.objects.localhost"}, {"path", "/undated"}, {"body", body}},
      {{"host", "eu.objects.localhost"},
       {"method", "HEAD"},
       {"path", "/unsized"},
       {"headers", {{"Last-Modified", kLastModified}}},
       {"fault", "no_content_length"}},
      {{"host", "eu.objects.localhost"},
       {"path", "/unsized"},
       {"body", body},
       {"headers", {{"Last-Modified", kLastModified}}}},
      {{"host", "mirror.localhost"},
       {"path", "/full"},
       {"body", body},
       {"headers", {{"Last-Modified", kLastModified}}}},
  }));
  struct Case {
    const char* what;
    std::string host, path;
    size_t size;
    long nsec;
    bool skipped;
  } cases[] = {
      {"time and size equal", "eu.objects.localhost", "/full", 1000, 0, true},
      {"time differs by a fraction", "eu.objects.localhost", "/full", 1000, 500000000, false},
      {"size differs", "eu.objects.localhost", "/full", 999, 0, false},
      {"no Last-Modified", "eu.objects.localhost", "/undated", 1000, 0, false},
      {"no Content-Length", "eu.objects.localhost", "/unsized", 1000, 0, false},
      {"stream-first, time and size equal", "mirror.localhost", "/full", 1000, 0, true},
      {"stream-first, size differs", "mirror.localhost", "/full", 999, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->clear_requests();
    fs::path file = dir / "f.bin";
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    dir.write("f.bin", std::string(c.size, 'o'));
    set_mtime(file, kLastModifiedSeconds, c.nsec);
    const uint64_t received = counter.streamed_body_bytes;
    bool got = fetch(url(c.host, c.path), file.string());
    if (c.skipped) {
      EXPECT_FALSE(got);
      EXPECT_EQ(lines(), "[INFO] File DIR/f.bin already fully downloaded - skipping\n");
      EXPECT_EQ(methods(), c.host == "mirror.localhost" ? "GET" : "HEAD");
      EXPECT_EQ(counter.streamed_body_bytes, received);
      EXPECT_EQ(listing(dir.path()), "f.bin 1000");
      EXPECT_EQ(dir.read("f.bin"), std::string(c.size, 'o'));
      EXPECT_EQ(mtime(file), kLastModifiedSeconds);
    } else {
      EXPECT_TRUE(got);
      EXPECT_EQ(lines(), "[INFO] Renaming DIR/f.bin \u2192 DIR/f.bin" + kOld +
                             "\n"
                             "[INFO] Starting download of DIR/f.bin\n"
                             "\r[INFO] 0.0/0.0 MB (S KB/s) |bar| f.bin\n");
      EXPECT_EQ(dir.read("f.bin"), body);
      EXPECT_EQ(dir.read("f.bin" + kOld), std::string(c.size, 'o'));
      EXPECT_EQ(mtime(dir / ("f.bin" + kOld)), kLastModifiedSeconds + c.nsec / 1e9L);
      bool dated = c.path != "/undated";
      EXPECT_EQ(mtime(file) == kLastModifiedSeconds, dated);
    }
  }
}

// A Last-Modified that is no date leaves the file the time of its
// transfer, with a warning; one past what file systems keep is set as the
// latest they keep, which the skip test then compares: the next fetch
// skips the file.
TEST_F(Transfer, ServerTimesThatAreNoDateOrCannotBeKept) {
  const std::string body(1000, 'n');
  serve(json::array({
      {{"host", "eu.objects.localhost"},
       {"path", "/nodate"},
       {"body", body},
       {"headers", {{"Last-Modified", "the day before yesterday"}}}},
      {{"host", "eu.objects.localhost"},
       {"path", "/far"},
       {"body", body},
       {"headers", {{"Last-Modified", "Fri, 31 Dec 9999 23:59:59 GMT"}}}},
  }));
  const fs::path nodate = dir / "nodate.bin";
  EXPECT_TRUE(fetch(url("eu.objects.localhost", "/nodate"), nodate.string()));
  EXPECT_NE(lines().find("is not a date (the day before yesterday); the file keeps the time of "
                         "its transfer\n"),
            std::string::npos)
      << lines();
  EXPECT_GT(mtime(nodate), 1700000000);  // the time of the transfer
  const fs::path far = dir / "far.bin";
  EXPECT_TRUE(fetch(url("eu.objects.localhost", "/far"), far.string()));
  EXPECT_NE(lines().find("lies outside the times a file can keep; the file gets the nearest one"),
            std::string::npos)
      << lines();
  EXPECT_EQ(mtime(far), 4102444799);
  EXPECT_FALSE(fetch(url("eu.objects.localhost", "/far"), far.string()));
  EXPECT_NE(lines().find("already fully downloaded - skipping"), std::string::npos) << lines();
}

// The offered name: Content-Disposition's last "filename=" with quotes,
// semicolons and apostrophes stripped from its ends, else the address's last
// segment before "?"; only its last path component. A name that is empty,
// "." or ".." writes nothing at all.
TEST_F(Transfer, OfferedNames) {
  struct Case {
    const char* disposition;  // nullptr: no header
    const char* target;
    std::string written;  // ending in "-": a name beginning so
  } cases[] = {
      {"attachment; filename=\"Game 1.2.zip\";", "/x", "Game 1.2.zip"},
      {"attachment; filename=plain.zip", "/x", "plain.zip"},
      {"attachment; filename=a.zip; size=3", "/x", "a.zip; size=3"},
      {"inline; filename='single.zip'", "/x", "single.zip"},
      {"attachment; name=x; filename=\"first.zip\"; filename=\"last.zip\"", "/x", "last.zip"},
      {nullptr, "/files/from-url.bin?sig=abc", "from-url.bin"},
      {"attachment", "/files/no-name.bin", "no-name.bin"},
      {"attachment; filename=\"../../up/evil.zip\"", "/x", "evil.zip"},
      {"attachment; filename=\"C:\\dir\\win.zip\"", "/x", "win.zip"},
      // No usable name offered: the address's, else one made from it.
      {"attachment; filename=\"\"", "/x", "x"},
      {"attachment; filename=\".\"", "/x", "x"},
      {"attachment; filename=\"up/..\"", "/x", "x"},
      {"attachment; filename=\". . \"", "/x", "x"},
      {nullptr, "/files/?sig=1", "upload-"},
  };
  json routes = json::array();
  int n = 0;
  for (const Case& c : cases) {
    std::string target = c.target;
    std::string path = "/" + std::to_string(++n) + target.substr(0, target.find('?'));
    for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
      json route = {{"host", host}, {"path", path}, {"query", "*"}, {"body", "content"}};
      if (c.disposition) route["headers"] = {{"Content-Disposition", c.disposition}};
      routes.push_back(route);
    }
  }
  serve(routes);
  n = 0;
  for (const Case& c : cases) {
    std::string target = "/" + std::to_string(++n) + c.target;
    for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
      SCOPED_TRACE(std::string(host) + " " + (c.disposition ? c.disposition : "(none)"));
      TempDir d;
      EXPECT_TRUE(fetch(url(host, target), d.path().string()));
      const std::string found = listing(d.path());
      if (c.written.ends_with("-")) {
        // "upload-" and 8 hex digits of the address.
        EXPECT_TRUE(found.starts_with(c.written) && found.size() == c.written.size() + 10) << found;
      } else {
        EXPECT_EQ(found, c.written + " 7");
      }
      const bool fell_back = c.written == "x" || c.written.ends_with("-");
      EXPECT_EQ(out.str().find("No usable file name offered") != std::string::npos, fell_back)
          << out.str();
      out.str("");
    }
  }
}

TEST_F(Transfer, EmptyAndUnannouncedBodies) {
  serve(json::parse(R"([
    {"host": "eu.objects.localhost", "path": "/empty.bin", "body": "",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT"}},
    {"host": "mirror.localhost", "path": "/chunked.bin", "body": "twelve bytes",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT"}, "fault": "no_content_length"},
    {"host": "mirror.localhost", "path": "/lying.bin", "body": "twelve bytes",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT", "Content-Length": "5"},
     "fault": "no_content_length"}])"));

  // Content-Length 0: no progress line, an empty file with the server's time.
  EXPECT_TRUE(fetch(url("eu.objects.localhost", "/empty.bin"), dir.path().string(), true));
  EXPECT_EQ(lines(), "[DEBUG] Starting download of " + url("eu.objects.localhost", "/empty.bin") +
                         " \u2192 DIR/empty.bin\n"
                         "[DEBUG] filename: DIR, disk: 0, http: 0\n");
  EXPECT_EQ(listing(dir.path()), "empty.bin 0");
  EXPECT_EQ(mtime(dir / "empty.bin"), kLastModifiedSeconds);

  // No Content-Length: T is 0.0, no size check, and the line stays open.
  EXPECT_TRUE(fetch(url("mirror.localhost", "/chunked.bin"), dir.path().string(), true));
  EXPECT_EQ(lines(), "[DEBUG] Starting download of " + url("mirror.localhost", "/chunked.bin") +
                         " \u2192 DIR/chunked.bin\n"
                         "\r[INFO] 0.0/0.0 MB (S KB/s) |bar| chunked.bin"
                         "[DEBUG] filename: DIR, disk: 12, http: 0\n");
  EXPECT_EQ(dir.read("chunked.bin"), "twelve bytes");
  EXPECT_EQ(mtime(dir / "chunked.bin"), kLastModifiedSeconds);

  // A length that the body does not keep is a failed attempt: the body
  // never takes the final name, its partial file goes, the earlier copy
  // takes its name back.
  dir.write("lying.bin", "earlier");
  try {
    fetch(url("mirror.localhost", "/lying.bin"), dir.path().string());
    ADD_FAILURE() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("brought 12 bytes where Content-Length announced 5"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(lines(), "[INFO] Renaming DIR/lying.bin \u2192 DIR/lying.bin" + kOld +
                         "\n"
                         "[INFO] Starting download of DIR/lying.bin\n"
                         "\r[INFO] 0.0/0.0 MB (S KB/s) |bar| lying.bin"
                         "[INFO] Size on Disk differs from HTTP\n"
                         "[INFO] Renaming DIR/lying.bin" +
                         kOld +
                         " \u2192 DIR/lying.bin: the "
                         "earlier copy keeps its name\n");
  EXPECT_EQ(listing(dir.path()), "chunked.bin 12|empty.bin 0|lying.bin 7");
}

// A body cut short ends with an error; the earlier file stays whole under
// its name, and no old copy is left of it. Without a validator no later
// attempt could continue the partial file: it is removed, not left holding
// the disk. The next transfer completes.
TEST_F(Transfer, BrokenBodiesWithoutAValidatorLeaveNoPartialFile) {
  json routes = json::array();
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    for (const char* fault : {"drop_mid_body", "short_body"}) {
      json route = json::parse(R"({"responses": [
          {"body_bytes": {"size": 100000, "seed": 3}, "fault_after": 40000},
          {"body_bytes": {"size": 100000, "seed": 3}}]})");
      route["host"] = host;
      route["path"] = std::string("/") + fault;
      route["responses"][0]["fault"] = fault;
      routes.push_back(route);
    }
  }
  serve(routes);
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    for (const char* fault : {"drop_mid_body", "short_body"}) {
      SCOPED_TRACE(std::string(host) + " " + fault);
      TempDir d;
      d.write("f.bin", "earlier");
      const std::string u = url(host, std::string("/") + fault);
      EXPECT_THROW(fetch(u, (d / "f.bin").string()), NetworkError);
      EXPECT_EQ(listing(d.path()), "f.bin 7");
      EXPECT_TRUE(fetch(u, (d / "f.bin").string()));
      EXPECT_EQ(listing(d.path()), "f.bin 100000|f.bin" + kOld + " 7");
      EXPECT_TRUE(fake::file_matches_synthetic(d / "f.bin", 100000, 3));
      out.str("");
    }
  }
}

// Old copies made within one second never replace one another: each takes
// the next free name, also past one that something else holds, and the
// "Renaming" line names the one taken.
TEST_F(Transfer, OldCopiesWithinOneSecondTakeTheNextFreeName) {
  serve(json::parse(R"([{"host": "mirror.localhost", "path": "/f.bin",
    "responses": [{"body": "one"}, {"body": "two"}, {"body": "three"}, {"body": "four"}]}])"));
  const std::string stamped = "f.bin_20250307140509";
  dir.write(stamped + "_3.old", "taken");
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fetch(url("mirror.localhost", "/f.bin"), dir.path().string()));
  }
  EXPECT_EQ(listing(dir.path()), "f.bin 4|" + stamped + ".old 3|" + stamped + "_2.old 3|" +
                                     stamped + "_3.old 5|" + stamped + "_4.old 5");
  const std::string rename = "[INFO] Renaming DIR/f.bin \u2192 DIR/" + stamped;
  std::string shown = lines();
  for (const char* taken : {".old\n", "_2.old\n", "_4.old\n"}) {
    EXPECT_NE(shown.find(rename + taken), std::string::npos) << taken << "\n" << shown;
  }
  const std::pair<std::string, std::string> kept[] = {
      {".old", "one"}, {"_2.old", "two"}, {"_3.old", "taken"}, {"_4.old", "three"}};
  for (const auto& [suffix, content] : kept) EXPECT_EQ(dir.read(stamped + suffix), content);
}

// An old copy whose bytes equal the new file's is removed again (only the
// server's date changed); one that differs in any byte or in size stays.
TEST_F(Transfer, IdenticalOldCopyIsRemoved) {
  const std::string body = "new version";
  serve(json::array({{{"host", "mirror.localhost"},
                      {"path", "/f.bin"},
                      {"body", body},
                      {"headers", {{"Last-Modified", kLastModified}}}}}));
  struct Case {
    std::string before;
    bool kept;
  } cases[] = {{body, false}, {"new versioN", true}, {"new version!", true}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    dir.write("f.bin", c.before);
    EXPECT_TRUE(fetch(url("mirror.localhost", "/f.bin"), dir.path().string()));
    const std::string renamed = "[INFO] Renaming DIR/f.bin \u2192 DIR/f.bin" + kOld + "\n" +
                                "[INFO] Starting download of DIR/f.bin\n" +
                                "\r[INFO] 0.0/0.0 MB (S KB/s) |bar| f.bin\n";
    if (c.kept) {
      EXPECT_EQ(lines(), renamed);
      EXPECT_EQ(dir.read("f.bin" + kOld), c.before);
    } else {
      EXPECT_EQ(lines(),
                renamed + "[INFO] Removed DIR/f.bin" + kOld + ": the same bytes as DIR/f.bin\n");
      EXPECT_FALSE(fs::exists(dir / ("f.bin" + kOld)));
    }
    EXPECT_EQ(dir.read("f.bin"), body);
    EXPECT_EQ(mtime(dir / "f.bin"), kLastModifiedSeconds);
  }
}

// A refusal changes nothing on disk; only a second response that is not 200
// says so.
TEST_F(Transfer, RefusalsChangeNothing) {
  serve(json::parse(R"([
    {"host": "mirror.localhost", "path": "/gone", "status": 404, "body": "no"},
    {"host": "eu.objects.localhost", "path": "/moved", "status": 302,
     "headers": {"Location": "https://eu.objects.localhost:{{PORT}}/elsewhere"}},
    {"host": "eu.objects.localhost", "path": "/elsewhere", "body": "here"},
    {"host": "eu.objects.localhost", "method": "HEAD", "path": "/half",
     "headers": {"Last-Modified": "Mon, 15 Jan 2024 23:30:00 GMT"}},
    {"host": "eu.objects.localhost", "path": "/half", "status": 404, "body": "no"}])"));
  struct Case {
    std::string url, methods, lines;
  } cases[] = {
      {url("mirror.localhost", "/gone"), "GET", ""},
      {url("eu.objects.localhost", "/moved"), "HEAD", ""},
      {url("eu.objects.localhost", "/half"), "HEAD GET", kRed + "GET request failed (404)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    store->clear_requests();
    dir.write("f.bin", "earlier");
    set_mtime(dir / "f.bin", 1000, 0);
    EXPECT_FALSE(fetch(c.url, (dir / "f.bin").string()));
    EXPECT_EQ(methods(), c.methods);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(listing(dir.path()), "f.bin 7");
    EXPECT_EQ(mtime(dir / "f.bin"), 1000);
  }
}

// The closing debug line names `filename` as passed: the directory, the
// file, or nothing for the working directory.
TEST_F(Transfer, ClosingDebugLineNamesWhatWasPassed) {
  serve(json::parse(R"([{"host": "mirror.localhost", "path": "/offered.bin", "body": "abc",
    "headers": {"Content-Disposition": "attachment; filename=offered.bin"}}])"));
  const std::string u = url("mirror.localhost", "/offered.bin");
  struct Case {
    std::string filename, final_path, debug;
  } cases[] = {
      {dir.path().string(), "DIR/offered.bin", "DIR"},
      {(dir / "chosen.bin").string(), "DIR/chosen.bin", "DIR/chosen.bin"},
      {"", "offered.bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    TempDir cwd(true);
    EXPECT_TRUE(fetch(u, c.filename, true));
    std::string name = fs::path(c.final_path).filename().string();
    EXPECT_EQ(lines(), "[DEBUG] Starting download of " + u + " \u2192 " + c.final_path +
                           "\n"
                           "\r[INFO] 0.0/0.0 MB (S KB/s) |bar| " +
                           name +
                           "\n"
                           "[DEBUG] filename: " +
                           c.debug + ", disk: 3, http: 3\n");
  }
  EXPECT_EQ(listing(dir.path()), "chosen.bin 3|offered.bin 3");
}

// A body cut short leaves its partial file and, beside it, a record of what
// it holds (never the query); the next transfer asks for the rest only and
// appends it when the server answers 206 with exactly that rest. A server
// that ignores the range, a body changed in between (If-Range fails) or a
// record that does not fit start afresh; every way ends in the right bytes.
TEST_F(Transfer, ResumesACutBody) {
  const std::string etag = "\"v1\"";
  struct Case {
    std::string name;
    bool ranges;         // the second answer serves ranges
    std::string etag2;   // the second answer's ETag
    uint64_t seed2;      // and its bytes
    std::string tamper;  // replaces the record's text before the second run
    bool resumed;        // the second GET is a 206 for the rest
  } cases[] = {
      {"resumed", true, etag, 5, "", true},
      {"ranges ignored", false, etag, 5, "", false},
      {"changed on the server", true, "\"v2\"", 6, "", false},
      {"record of another address", true, etag, 5, "address https://elsewhere/x", false},
      {"record of another total", true, etag, 5, "total 100001", false},
  };
  json routes = json::array();
  int n = 0;
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    for (const Case& c : cases) {
      json first = {{"body_bytes", {{"size", 100000u}, {"seed", 5u}}},
                    {"fault", "drop_mid_body"},
                    {"fault_after", 40000u},
                    {"ranges", true},
                    {"headers", {{"ETag", etag}, {"Last-Modified", kLastModified}}}};
      json second = {{"body_bytes", {{"size", 100000u}, {"seed", c.seed2}}},
                     {"ranges", c.ranges},
                     {"headers", {{"ETag", c.etag2}, {"Last-Modified", kLastModified}}}};
      routes.push_back({{"host", host},
                        {"path", "/r" + std::to_string(n++) + "/game.zip"},
                        {"query", "*"},
                        {"responses", {first, second}}});
    }
  }
  serve(routes);
  n = 0;
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(host) + " " + c.name);
      TempDir d;
      const std::string u = url(host, "/r" + std::to_string(n++) + "/game.zip?key=s3cr3t");
      EXPECT_THROW(fetch(u, d.path().string()), NetworkError);
      const fs::path record_path = d / "game.zip.incomplete.part";
      std::string record = read_whole_file(record_path);
      EXPECT_EQ(listing(d.path()), "game.zip.incomplete 40000|game.zip.incomplete.part " +
                                       std::to_string(record.size()));
      EXPECT_EQ(record, "address " + u.substr(0, u.find('?')) + "\nfinal_path " +
                            (d / "game.zip").string() + "\ntotal 100000\netag " + etag +
                            "\nlast_modified " + kLastModified + "\n");
      if (!c.tamper.empty()) {
        std::string key = c.tamper.substr(0, c.tamper.find(' ') + 1);
        size_t at = record.find("\n" + key) + 1;
        record.replace(at, record.find('\n', at) - at, c.tamper);
        write_file_replacing(record_path, record);
      }
      store->clear_requests();
      out.str("");
      ReceivedFile received;
      EXPECT_TRUE(fetch(u, d.path().string(), false, nullptr, &received));
      EXPECT_TRUE(fake::file_matches_synthetic(d / "game.zip", 100000, c.seed2));
      // The fingerprint covers the whole file, the part an earlier attempt
      // left included.
      EXPECT_EQ(received.path, d / "game.zip");
      EXPECT_EQ(received.sha256, sha256sum(d / "game.zip"));
      EXPECT_EQ(received.taken, std::chrono::duration_cast<std::chrono::seconds>(
                                    clock.now().time_since_epoch())
                                    .count());
      EXPECT_EQ(listing(d.path()), "game.zip 100000");
      const auto requests = store->requests();
      ASSERT_FALSE(requests.empty());
      const auto& get = requests.back();
      EXPECT_EQ(get.status, c.resumed ? 206 : 200);
      // The probe-first path asks for a range only when the HEAD's validators
      // match the record; a 206 that does not fit the record is asked again
      // without one.
      const bool asked =
          c.tamper.empty() && (is_stream_first(u, storefront_hosts()) || c.etag2 == etag);
      EXPECT_EQ(get.header("Range").has_value(), asked);
      if (c.resumed) {
        EXPECT_EQ(get.header("Range").value_or(""), "bytes=40000-");
        EXPECT_EQ(get.header("If-Range").value_or(""), etag);
        EXPECT_EQ(get.body_sent, 60000u);
      }
      // D and T count the whole file, bytes already on disk included.
      EXPECT_NE(lines().find("\r[INFO] 0.1/0.1 MB (S KB/s) |bar| game.zip\n"), std::string::npos);
    }
  }
}

// A partial file that is whole but never took its name (another program
// held the name) is finished by the next transfer from its record: only
// its last byte is asked for again, and an earlier copy under the name
// becomes an old copy as usual.
TEST_F(Transfer, AWholePartialFileIsFinishedWithoutFetchingItAgain) {
  const std::string etag = "\"v1\"";
  json routes = json::array();
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    routes.push_back({{"host", host},
                      {"path", "/whole/game.zip"},
                      {"body_bytes", {{"size", 100000u}, {"seed", 5u}}},
                      {"ranges", true},
                      {"headers", {{"ETag", etag}, {"Last-Modified", kLastModified}}}});
  }
  serve(routes);
  for (const char* host : {"mirror.localhost", "eu.objects.localhost"}) {
    SCOPED_TRACE(host);
    TempDir d;
    const std::string u = url(host, "/whole/game.zip");
    d.write("game.zip", "earlier");
    d.write("game.zip.incomplete", fake::synthetic_bytes(5, 0, 100000));
    d.write("game.zip.incomplete.part", "address " + u + "\nfinal_path " +
                                            (d / "game.zip").string() + "\ntotal 100000\netag " +
                                            etag + "\nlast_modified " + kLastModified + "\n");
    store->clear_requests();
    EXPECT_TRUE(fetch(u, (d / "game.zip").string()));
    EXPECT_TRUE(fake::file_matches_synthetic(d / "game.zip", 100000, 5));
    EXPECT_EQ(listing(d.path()), "game.zip 100000|game.zip" + kOld + " 7");
    const fake::LoggedRequest get = store->requests().back();
    EXPECT_EQ(get.header("Range").value_or(""), "bytes=99999-");
    EXPECT_EQ(get.status, 206);
    EXPECT_EQ(get.body_sent, 1u);
  }
}

}  // namespace
}  // namespace hw
