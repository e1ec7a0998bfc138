// fetch_upload against the fake storefront: how an upload reaches its file
// address (upload id, direct link inside the upload, a button anywhere on
// the page) and how that address's host decides what follows. The CDN's
// attempts need the CDN host's fixed port; the end-to-end tests cover them.
#include "app/upload.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/page.h"
#include "core/errors.h"
#include "tests/fake_storefront/fake_storefront.h"
#include "tests/unit/fake_clock.h"
#include "tests/unit/temp_dir.h"

namespace hw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kToken = "csrf-upload-test-token";
const std::string kKey = "pkUploadTest42";
const std::string kYellow = "\x1b[33m[WARNING]\x1b[0m ";

class FetchUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<fake::FakeStorefront>(json{{"routes", routes()}}, HW_SOURCE_DIR "/tests/fake_storefront/scenarios",
                                                   HW_TEST_CA_DIR, 0, 0);
    store->start();
    port = std::to_string(store->port());
    item = "https://localhost:" + port + "/item";
    dir.write("hoardwick.ini", "[DEFAULT]\ndownload_directory = " + (dir / "dl").string() + "\n");
    config.read_file((dir / "hoardwick.ini").string());
  }

  // The file endpoint and direct links answer with the address that the
  // upload id or link names; the files behind them hold "content".
  static json routes() {
    json r = json::array();
    auto endpoint = [&](const std::string& method, const std::string& path, const std::string& url) {
      json route = {{"method", method},
                    {"path", path},
                    {"expect_query", {{"source", "game_download"}, {"key", kKey}}},
                    {"json", {{"url", url}}}};
      if (method == "POST") route["expect_body"] = kToken;
      r.push_back(route);
    };
    const std::string p = ":{{PORT}}";
    endpoint("POST", "/item/file/1", "https://eu.objects.localhost" + p + "/f/probe.bin?sig=1");
    endpoint("POST", "/item/file/2", "https://objects.localhost" + p + "/f/plain-domain.bin");
    endpoint("POST", "/item/file/3", "https://mirror.localhost" + p + "/f/mirror.bin");
    endpoint("POST", "/item/file/4", "https://cdn.localhost" + p + "/f/cdn.bin");
    endpoint("POST", "/item/file/5", "https://drive.google.com/file/d/1Ab/view?usp=sharing");
    endpoint("POST", "/item/file/6", "https://other.localhost" + p + "/f/other.bin");
    endpoint("POST", "/item/file/7", "no-host");
    // Replies that hold no file address, and one that comes after two 503s.
    r.push_back({{"method", "POST"}, {"path", "/item/file/8"}, {"query", "*"},
                 {"json", {{"errors", {"upload removed"}}}}});
    r.push_back({{"method", "POST"}, {"path", "/item/file/9"}, {"query", "*"},
                 {"body", "{\"url\": \"\x1b[2Jcut"}});
    r.push_back({{"method", "POST"}, {"path", "/item/file/10"}, {"query", "*"},
                 {"responses", {{{"status", 503}, {"body", "busy"}},
                                {{"status", 429}, {"body", "slow down"}},
                                {{"json", {{"url", "https://mirror.localhost" + p + "/f/mirror.bin"}}}}}}});
    r.push_back({{"method", "POST"}, {"path", "/item/file/11"}, {"query", "*"}, {"status", 502},
                 {"body", "bad gateway"}});
    endpoint("GET", "/item/download/own", "https://mirror.localhost" + p + "/f/own.bin");
    endpoint("GET", "/item/download/button", "https://mirror.localhost" + p + "/f/button.bin");
    endpoint("GET", "/item/download/page", "https://mirror.localhost" + p + "/f/page.bin");
    const std::pair<const char*, const char*> files[] = {
        {"eu.objects.localhost", "/f/probe.bin"}, {"objects.localhost", "/f/plain-domain.bin"},
        {"mirror.localhost", "/f/mirror.bin"},    {"mirror.localhost", "/f/own.bin"},
        {"mirror.localhost", "/f/button.bin"},    {"mirror.localhost", "/f/page.bin"},
        {"cdn.localhost", "/f/cdn.bin"},          {"other.localhost", "/f/other.bin"}};
    for (const auto& [host, path] : files) {
      r.push_back({{"host", host}, {"path", path}, {"query", "*"}, {"body", "content"}});
    }
    return r;
  }

  // Calls fetch_upload for upload number `index` of `page_html`.
  bool fetch(const std::string& page_html, size_t index = 0, const std::string& token = kToken) {
    HtmlDocument page(page_html);
    auto list = page.root().find_all("", [](const HtmlElement& e) { return has_class(e, "upload"); });
    return fetch_upload(list.at(index), item, session, {{"source", "game_download"}, {"key", kKey}},
                        token, "game", 2, page, config, log);
  }
  // The requests received since the last call, as "METHOD host/path".
  std::string requests() {
    std::string s;
    for (const auto& r : store->requests()) {
      s += (s.empty() ? "" : " ") + r.method + " " + r.host + r.path;
    }
    store->clear_requests();
    return s;
  }
  std::string lines() {
    std::string s = without_stamps(out.str());
    out.str("");
    return s;
  }
  std::string on_disk() {
    std::string s;
    if (!fs::exists(dir / "dl")) return "(none)";
    for (const auto& e : fs::recursive_directory_iterator(dir / "dl")) {
      s += (s.empty() ? "" : " ") + fs::relative(e.path(), dir / "dl").string();
    }
    return s;
  }

  TempDir dir;
  Settings config;
  std::ostringstream out, err;
  FakeClock clock{2025, 3, 7, 14, 5, 9};
  Log log{out, err, clock};
  std::unique_ptr<fake::FakeStorefront> store;
  HttpSession session{HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"}};
  std::string port, item;
};

std::string upload(const std::string& inner) { return "<div class=\"upload\">" + inner + "</div>"; }

std::string page(const std::string& uploads, const std::string& elsewhere = "") {
  return "<html><head><meta name=\"csrf_token\" value=\"" + kToken + "\"></head><body>" + elsewhere +
         "<div class=\"upload_list_widget\">" + uploads + "</div></body></html>";
}

// The host of the file address decides: object storage (any host that
// contains the domain, or a mirror) is downloaded into the item directory;
// the CDN host only with its exact port; Google Drive and other hosts are
// reported and skipped without a request and without a directory.
TEST_F(FetchUpload, HostClasses) {
  struct Case {
    int id;
    bool result;
    std::string requests, disk, lines;
  } cases[] = {
      {1, true,
       "POST localhost/item/file/1 HEAD eu.objects.localhost/f/probe.bin GET "
       "eu.objects.localhost/f/probe.bin",
       "game game/probe.bin", ""},
      {2, true,
       "POST localhost/item/file/2 HEAD objects.localhost/f/plain-domain.bin GET "
       "objects.localhost/f/plain-domain.bin",
       "game game/plain-domain.bin", ""},
      {3, true, "POST localhost/item/file/3 GET mirror.localhost/f/mirror.bin", "game game/mirror.bin",
       ""},
      {4, false, "POST localhost/item/file/4", "(none)", ""},
      {5, false, "POST localhost/item/file/5", "(none)",
       kYellow + "Download from Google Drive is UNSUPPORTED: https://drive.google.com/file/d/1Ab/view?usp=sharing\n"},
      {6, false, "POST localhost/item/file/6", "(none)", ""},
  };
  cases[3].lines = kYellow + "Skipped a file: https://cdn.localhost:" + port + "/f/cdn.bin\n";
  cases[5].lines = kYellow + "Skipped a file: https://other.localhost:" + port + "/f/other.bin\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    fs::remove_all(dir / "dl");
    std::string id = std::to_string(c.id);
    EXPECT_EQ(fetch(page(upload("<a data-upload_id=\"" + id + "\">Download</a>"))), c.result);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(on_disk(), c.disk);
    std::string shown = lines();
    if (c.result) {
      EXPECT_EQ(shown.rfind("[INFO] Starting download of " + (dir / "dl/game/").string(), 0), 0u) << shown;
    } else {
      EXPECT_EQ(shown, c.lines);
    }
  }
  // The transfer's debug lines follow debug_logs.
  dir.write("hoardwick.ini", "[DEFAULT]\ndownload_directory = " + (dir / "dl").string() +
                                 "\ndebug_logs = ON\n");
  config.read_file((dir / "hoardwick.ini").string());
  EXPECT_TRUE(fetch(page(upload("<a data-upload_id=\"3\">Download</a>"))));
  EXPECT_NE(lines().find("[DEBUG] Starting download of https://mirror.localhost"), std::string::npos);
}

// Without an id on the upload's first link, the upload's own "/download/"
// link (an a or a button, whichever comes first) is requested with GET;
// without one, the first "a" of class "button" anywhere on the page.
TEST_F(FetchUpload, DirectLinks) {
  const std::string base = "https://localhost:" + port + "/item/download/";
  auto a = [&](const std::string& attrs, const std::string& target) {
    return "<a " + attrs + " href=\"" + base + target + "\">x</a>";
  };
  struct Case {
    const char* what;
    std::string html;
    size_t index;
    std::string requests;
  } cases[] = {
      {"a later id is not used",
       page(upload("<a href=\"#\">info</a><a data-upload_id=\"1\">x</a>" + a("", "own"))), 0,
       "GET localhost/item/download/own GET mirror.localhost/f/own.bin"},
      {"a button before a later a",
       page(upload("<span><button href=\"" + base + "button\">b</button></span>" + a("", "own"))), 0,
       "GET localhost/item/download/button GET mirror.localhost/f/button.bin"},
      {"a page-wide button, first upload",
       page(upload("<a href=\"#\">x</a>") + upload("<span>no link</span>"),
            a("class=\"buttons\"", "own") + "<button class=\"button\" href=\"" + base +
                "button\">b</button>" + a("class=\"big button\"", "page")),
       0, "GET localhost/item/download/page GET mirror.localhost/f/page.bin"},
      {"a page-wide button, second upload",
       page(upload("<a href=\"#\">x</a>") + upload("<span>no link</span>"),
            a("class=\"button\"", "page")),
       1, "GET localhost/item/download/page GET mirror.localhost/f/page.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "dl");
    EXPECT_TRUE(fetch(c.html, c.index));
    EXPECT_EQ(requests(), c.requests);
    lines();
  }

  // No link anywhere: a warning and no request.
  fs::remove_all(dir / "dl");
  EXPECT_FALSE(fetch(page(upload("<a href=\"#\">x</a>"), "<a href=\"" + base + "own\">plain</a>")));
  EXPECT_EQ(lines(), kYellow + "Skipped a file (no download button found): " + item + "\n");
  EXPECT_EQ(requests(), "");
  EXPECT_EQ(on_disk(), "(none)");
}

// The file endpoint's refusals (a 4xx, a 200 without a file address, a
// reply that is not JSON) are said with what the storefront answered,
// bounded and escaped, and the upload is skipped at once; a 5xx or 429 is
// tried again after 2 s and 10 s, and after the third one a run without a
// storefront check ends. An address without a host and a direct link that
// is not absolute end the run.
TEST_F(FetchUpload, EndpointRefusalsAndReplies) {
  const std::string endpoint = "https://localhost:" + port + "/item/file/";
  const std::string red = "\x1b[31m[ERROR]\x1b[0m Could not fetch upload ";
  struct Case {
    const char* id;
    const char* token;
    std::string lines;
  } cases[] = {
      {"1", "wrong-token",
       red + "1: the file endpoint " + endpoint +
           "1 answered HTTP 403 without a file address: {\"errors\": [\"invalid csrf token\"]}\n"},
      {"99", kToken.c_str(),
       red + "99: the file endpoint " + endpoint +
           "99 answered HTTP 404 with a body that is not JSON: <h1>Not found</h1>\\x0a\n"},
      {"8", kToken.c_str(),
       red + "8: the file endpoint " + endpoint +
           "8 answered HTTP 200 without a file address: {\"errors\":[\"upload removed\"]}\n"},
      {"9", kToken.c_str(),
       red + "9: the file endpoint " + endpoint +
           "9 answered HTTP 200 with a body that is not JSON: {\"url\": \"\\x1b[2Jcut\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_FALSE(fetch(page(upload(std::string("<a data-upload_id=\"") + c.id + "\">x</a>")), 0,
                       c.token));
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(requests(), std::string("POST localhost/item/file/") + c.id);
  }
  EXPECT_EQ(clock.slept, std::chrono::seconds(0));

  EXPECT_TRUE(fetch(page(upload("<a data-upload_id=\"10\">x</a>"))));
  EXPECT_EQ(requests(),
            "POST localhost/item/file/10 POST localhost/item/file/10 POST localhost/item/file/10 "
            "GET mirror.localhost/f/mirror.bin");
  EXPECT_EQ(clock.slept, std::chrono::seconds(12));
  lines();
  EXPECT_THROW(fetch(page(upload("<a data-upload_id=\"11\">x</a>"))), ExitRequest);
  EXPECT_EQ(requests(), "POST localhost/item/file/11 POST localhost/item/file/11 "
                        "POST localhost/item/file/11");
  EXPECT_EQ(clock.slept, std::chrono::seconds(24));

  EXPECT_THROW(fetch(page(upload("<a data-upload_id=\"7\">x</a>"))), FormatError);
  EXPECT_THROW(fetch(page(upload("<a href=\"/item/download/own\">x</a>"))), FormatError);
  EXPECT_THROW(fetch(page(upload("<a href=\"localhost:" + port + "/item/download/own\">x</a>"))),
               FormatError);
  EXPECT_EQ(requests(), "POST localhost/item/file/7");
  EXPECT_EQ(on_disk(), "game game/mirror.bin");
}

}  // namespace
}  // namespace hw

namespace hw {
namespace {

// The attempts on one file: a pause of 2 s before the second and 10 s
// before the third, on the run's clock; no pause after the last; the
// error of the last attempt comes back; Ctrl+C ends the attempts at once.
TEST(WithinAttempts, PauseTwoThenTenSecondsAndStopAfterTheThird) {
  struct Case {
    const char* name;
    int failures;       // attempts that throw before one succeeds
    bool interrupt;     // the failing attempts throw Interrupted instead
    int attempts;       // attempts made
    int slept_seconds;  // pauses on the clock
    std::optional<std::string> result;
  } cases[] = {
      {"first attempt answers", 0, false, 1, 0, std::nullopt},
      {"fails twice, then answers", 2, false, 3, 12, std::nullopt},
      {"always fails", 9, false, 3, 12, "NetworkError: attempt 3 failed"},
      {"Ctrl+C", 9, true, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock{2025, 3, 7, 14, 5, 9};
    int made = 0;
    std::vector<int> reported;
    auto attempt = [&] {
      ++made;
      if (made > c.failures) return;
      if (c.interrupt) throw Interrupted();
      throw NetworkError("attempt " + std::to_string(made) + " failed");
    };
    auto failed = [&](int n, const std::exception&) { reported.push_back(n); };
    if (c.interrupt) {
      EXPECT_THROW(within_attempts(clock, attempt, failed), Interrupted);
    } else {
      std::optional<std::string> last;
      if (std::exception_ptr e = within_attempts(clock, attempt, failed)) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          last = describe(x);
        }
      }
      EXPECT_EQ(last, c.result);
    }
    EXPECT_EQ(made, c.attempts);
    EXPECT_EQ(reported.size(), static_cast<size_t>(std::min(c.failures, 3) * !c.interrupt));
    EXPECT_EQ(clock.slept, std::chrono::seconds(c.slept_seconds));
  }
}

}  // namespace
}  // namespace hw
