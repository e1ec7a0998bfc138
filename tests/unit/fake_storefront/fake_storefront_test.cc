/*
 * Runs a storefront server inside the test process and checks what clients get from it: which
 * route answers, what a cookie or token opens, how broken bodies end, and what the request log
 * holds. A server test builds a Store from inline JSON, asks it for URLs that carry its ports, and
 * sends requests through an HttpSession that knows the test CA. The server counts turns and logs
 * requests as they come, so the order of requests inside a test matters. The Scenario tests call
 * the parser with no server running, and the Synthetic test checks the seeded bytes that the body
 * checks compare against.
 */
#include "tests/fake_storefront/fake_storefront.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/errors.h"
#include "net/http_session.h"
#include "tests/fake_storefront/synthetic.h"

namespace hw::fake {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// HW_SOURCE_DIR must be a string literal, since it is joined to the path by placing the two side
// by side. Names under "include" are looked up from this directory.
const std::string kScenarioDir = HW_SOURCE_DIR "/tests/fake_storefront/scenarios";

// A server on ports the system picks, so unit tests never meet each other
// or the end-to-end tests' fixed port.
struct Store {
  FakeStorefront server;
  // The two zeros ask for free ports. Starting here means that port() and http_port() are read
  // only once the server runs, so the URL helpers never see a server that is not started.
  explicit Store(const json& scenario) : server(scenario, kScenarioDir, HW_TEST_CA_DIR, 0, 0) {
    server.start();
  }
  std::string https(const std::string& host, const std::string& target) const {
    return "https://" + host + ":" + std::to_string(server.port()) + target;
  }
  // Uses the bare address, not a host name: the "/video.mp4" route names no host and still answers
  // here.
  std::string http(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server.http_port()) + target;
  }
};

// The server gets the same CA directory, so the client can verify its certificate. Options not
// named here keep their defaults.
HttpOptions test_options() { return HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"}; }

// Streams a GET and keeps the head and the bytes that arrived before it
// ended.
struct Streamed {
  HttpResponse response;  // status and headers
  std::string body;
  // Empty means the transfer ended without a NetworkError; the tests read it as the failure flag.
  std::string error;  // the NetworkError's message, if one ended it
};
// The callbacks write into s while data arrives, so a transfer that breaks off still returns its
// head and the bytes so far. Exceptions other than NetworkError pass through to the test.
Streamed stream(HttpSession& http, const std::string& url) {
  Streamed s;
  try {
    http.get_streamed(
        url, {}, "",
        [&](const HttpResponse& head) {
          s.response = head;
          return true;
        },
        [&](const char* data, size_t n) { s.body.append(data, n); });
  } catch (const NetworkError& e) {
    s.error = e.what();
  }
  return s;
}

// A route that leaves them out stands for GET, https and host localhost, which is why
// mirror.localhost and the https request for "/video.mp4" get 404. A route with a query accepts
// extra parameters, as "sort=new&page=2" shows, but a route without one answers only a request
// without one: "page=3" gives 404, not "page 1".
TEST(FakeStorefront, RoutesByHostPathQueryMethodAndScheme) {
  Store store(json::parse(R"({"routes": [
    {"path": "/my-purchases", "body": "page 1"},
    {"path": "/my-purchases", "query": {"page": "2"}, "body": "page 2"},
    {"host": "cdn.localhost", "path": "/my-purchases", "body": "cdn"},
    {"host": "*", "path": "/anywhere", "body": "any host"},
    {"method": "POST", "path": "/my-purchases", "body": "posted"},
    {"path": "/files/Big%20File.zip", "body": "escaped"},
    {"path": "/signed", "query": "*", "body": "any query"},
    {"method": "HEAD", "path": "/probe", "headers": {"Content-Length": "777"}},
    {"path": "/probe", "body": "get body"},
    {"scheme": "http", "path": "/video.mp4", "body": "video"},
    {"path": "/ports", "body": "{{PORT}} {{HTTP_PORT}}",
     "headers": {"X-Next": "https://cdn.localhost:{{PORT}}/x"}}
  ]})"));
  const std::string port = std::to_string(store.server.port());
  const std::string http_port = std::to_string(store.server.http_port());
  struct Case {
    std::string method, url;
    long status;
    std::string body;
  } cases[] = {
      {"GET", store.https("localhost", "/my-purchases"), 200, "page 1"},
      {"GET", store.https("localhost", "/my-purchases?page=2"), 200, "page 2"},
      {"GET", store.https("localhost", "/my-purchases?sort=new&page=2"), 200, "page 2"},
      {"GET", store.https("localhost", "/my-purchases?page=3"), 404, "<h1>Not found</h1>\n"},
      {"GET", store.https("cdn.localhost", "/my-purchases"), 200, "cdn"},
      {"GET", store.https("mirror.localhost", "/my-purchases"), 404, "<h1>Not found</h1>\n"},
      {"GET", store.https("other.localhost", "/anywhere"), 200, "any host"},
      {"POST", store.https("localhost", "/my-purchases"), 200, "posted"},
      {"GET", store.https("localhost", "/files/Big%20File.zip"), 200, "escaped"},
      {"GET", store.https("localhost", "/signed?sig=abc"), 200, "any query"},
      {"GET", store.https("localhost", "/signed"), 200, "any query"},
      {"GET", store.https("localhost", "/probe"), 200, "get body"},
      {"GET", store.http("/video.mp4"), 200, "video"},
      {"GET", store.https("localhost", "/video.mp4"), 404, "<h1>Not found</h1>\n"},
      {"GET", store.https("localhost", "/ports"), 200, port + " " + http_port},
  };
  HttpSession http(test_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    // The table holds only GET and POST; another method added to it would be sent as POST.
    HttpResponse r = c.method == "GET" ? http.get(c.url) : http.post(c.url, {}, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Port placeholders are filled in headers as well as in bodies.
  EXPECT_EQ(http.get(store.https("localhost", "/ports")).headers.get("X-Next"),
            "https://cdn.localhost:" + port + "/x");

  // HEAD: its own route when there is one, else the GET route without body.
  HttpResponse head = http.head(store.https("localhost", "/probe"));
  // The GET body "get body" is 8 bytes long, so 777 can only come from the HEAD route.
  EXPECT_EQ(head.headers.get("Content-Length"), "777");
  head = http.head(store.https("localhost", "/my-purchases?page=2"));
  EXPECT_EQ(head.status, 200);
  // The length of "page 2", so a HEAD also picks its route by query.
  EXPECT_EQ(head.headers.get("Content-Length"), "6");

  // jQuery on every host and on the plain port.
  for (const std::string& url :
       {store.https("files.objects.localhost", "/jquery.js"), store.http("/jquery.js")}) {
    // The scenario has no route for this path; the server answers it by itself.
    HttpResponse r = http.get(url);
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_NE(r.body.find("jQuery"), std::string::npos) << url;
  }
}

TEST(FakeStorefront, AuthRoutesRedirectToSignInWithoutTheSessionCookie) {
  Store store(json::parse(R"({"session_cookie": {"name": "sess", "value": "v1"},
    "routes": [{"path": "/my-purchases", "auth": true, "body": "purchases"}]})"));
  const std::string url = store.https("localhost", "/my-purchases");

  HttpSession anonymous(test_options());
  HttpResponse r = anonymous.get(url);
  EXPECT_EQ(r.status, 200);
  // The session follows the redirect and r.url is where it ended, so the 200 above belongs to the
  // sign-in page. The URL is what tells the two outcomes apart.
  EXPECT_EQ(r.url, store.https("localhost", "/login"));
  EXPECT_NE(r.body.find("Log in"), std::string::npos);

  HttpSession wrong(test_options());
  // A cookie line in the Netscape file format, with tabs between domain, subdomain flag, path,
  // secure flag, expiry, name and value. Expiry 0 makes it a session cookie. Only the value
  // differs from the accepted one, so the name alone is not enough.
  wrong.add_cookie("localhost\tFALSE\t/\tTRUE\t0\tsess\tv2");
  EXPECT_EQ(wrong.get(url).url, store.https("localhost", "/login"));

  HttpSession signed_in(test_options());
  signed_in.add_cookie("localhost\tFALSE\t/\tTRUE\t0\tsess\tv1");
  r = signed_in.get(url);
  EXPECT_EQ(r.url, url);
  EXPECT_EQ(r.body, "purchases");
}

TEST(FakeStorefront, FileEndpointRefusesWrongTokenOrKeyAndLogsTheRequest) {
  Store store(json::parse(R"({"routes": [
    {"method": "POST", "path": "/game/file/7", "expect_body": "tok",
     "expect_query": {"source": "game_download", "key": "K"},
     "json": {"url": "https://cdn.localhost:{{PORT}}/f.zip"}}]})"));
  const std::string url = store.https("localhost", "/game/file/7");
  // The query must hold exactly the expected pairs, in any order: a missing, changed or extra one
  // gives 403. The body must match whole, so "tok2" is refused although it begins with "tok".
  struct Case {
    QueryParams query;
    std::string body;
    long status;
  } cases[] = {
      {{{"source", "game_download"}, {"key", "K"}}, "tok", 200},
      {{{"key", "K"}, {"source", "game_download"}}, "tok", 200},
      {{{"source", "game_download"}, {"key", "K"}}, "tok2", 403},
      {{{"source", "game_download"}, {"key", "K"}}, "csrf_token=tok", 403},
      {{{"source", "game_download"}, {"key", "X"}}, "tok", 403},
      {{{"source", "game_download"}}, "tok", 403},
      {{{"source", "game_download"}, {"key", "K"}, {"extra", "1"}}, "tok", 403},
  };
  HttpSession http(test_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(with_query(url, c.query) + " body " + c.body);
    HttpResponse r = http.post(url, c.query, c.body);
    EXPECT_EQ(r.status, c.status);
    json reply = json::parse(r.body);
    // A refusal is JSON too, but carries no url.
    EXPECT_EQ(reply.contains("url"), c.status == 200);
    if (c.status == 200) {
      EXPECT_EQ(reply["url"],
                "https://cdn.localhost:" + std::to_string(store.server.port()) + "/f.zip");
    }
  }

  std::vector<LoggedRequest> log = store.server.requests();
  // Refused requests are logged as well, one entry per case in the order sent. This must stop the
  // test on failure, because the entries are indexed below.
  ASSERT_EQ(log.size(), std::size(cases));
  const LoggedRequest& first = log[0];
  EXPECT_EQ(first.line(), "POST localhost/game/file/7?source=game_download&key=K");
  // The log keeps the pairs in the order they were sent, although matching ignores it.
  EXPECT_EQ(first.query, (Pairs{{"source", "game_download"}, {"key", "K"}}));
  EXPECT_EQ(first.body, "tok");
  EXPECT_EQ(first.status, 200);
  // This string holds the client's version and has to change along with it. The header is looked
  // up in lower case.
  EXPECT_EQ(first.header("user-agent"), "hoardwick/0.1.1");
  EXPECT_EQ(log[2].status, 403);
}

TEST(FakeStorefront, ResponsesFollowInTurnAndTheLastRepeats) {
  Store store(json::parse(R"({"routes": [{"path": "/flaky",
    "responses": [{"status": 503}, {"status": 200, "body": "second"}, {"body": "third"}]}]})"));
  const std::string on_host = store.https("localhost", "/flaky");
  HttpSession http(test_options());
  EXPECT_EQ(http.get(on_host).status, 503);
  // A HEAD answered from the GET route counts on its own.
  EXPECT_EQ(http.head(on_host).status, 503);
  // The HEAD in between did not use up this turn.
  EXPECT_EQ(http.get(on_host).body, "second");
  EXPECT_EQ(http.get(on_host).body, "third");
  EXPECT_EQ(http.get(on_host).body, "third");
  // The second HEAD gets the second response, whose body "second" has 6 bytes. Had it shared the
  // count of the GETs, it would get "third" and a length of 5.
  EXPECT_EQ(http.head(on_host).headers.get("Content-Length"), "6");

  store.server.replace_scenario(json::parse(R"({"routes": [{"path": "/flaky",
    "responses": [{"body": "new"}, {"body": "newer"}]}]})"),
                                kScenarioDir);
  // Replacing the scenario starts the turns afresh: after four GETs, a count carried over would
  // give "newer".
  EXPECT_EQ(http.get(on_host).body, "new");
}

// Without "fault_after", a dropped body stops halfway, at 50000 of 100000 bytes, and a short one
// lacks only its last byte, at 99999. Both still announce the full length, which is how the client
// notices. Without a true length the body ends normally, and "/liar" delivers all 12 bytes despite
// its header saying 5.
TEST(FakeStorefront, BodyFaults) {
  Store store(json::parse(R"({"routes": [
    {"path": "/drop", "body_bytes": {"size": 100000, "seed": 3}, "fault": "drop_mid_body"},
    {"path": "/short", "body_bytes": {"size": 100000, "seed": 3}, "fault": "short_body"},
    {"path": "/cut", "body_bytes": {"size": 100000, "seed": 3}, "fault": "short_body",
     "fault_after": 1234},
    {"path": "/chunked", "body_bytes": {"size": 100000, "seed": 3}, "fault": "no_content_length"},
    {"path": "/liar", "body": "twelve bytes", "fault": "no_content_length",
     "headers": {"Content-Length": "5"}},
    {"path": "/whole", "body_bytes": {"size": 100000, "seed": 3}}
  ]})"));
  struct Case {
    std::string path;
    size_t received;
    bool fails;
    // Empty means the header must be absent, not merely blank.
    std::optional<std::string> content_length;
  } cases[] = {
      {"/drop", 50000, true, "100000"}, {"/short", 99999, true, "100000"},
      {"/cut", 1234, true, "100000"},   {"/chunked", 100000, false, std::nullopt},
      {"/liar", 12, false, "5"},        {"/whole", 100000, false, "100000"},
  };
  HttpSession http(test_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Streamed s = stream(http, store.https("localhost", c.path));
    EXPECT_EQ(s.body.size(), c.received);
    EXPECT_EQ(!s.error.empty(), c.fails) << s.error;
    EXPECT_EQ(s.response.headers.get("Content-Length"), c.content_length);
    if (c.path != "/liar") {
      // A broken transfer must still deliver a correct beginning, so as many bytes are generated
      // as arrived. "/liar" is left out because its body is plain text.
      EXPECT_EQ(s.body, synthetic_bytes(3, 0, s.body.size()));
    }
  }
}

TEST(FakeStorefront, StopEndsStalledAndHangingAnswers) {
  // Held by pointer so that the test can destroy the server while both clients are still waiting
  // on it.
  auto store = std::make_unique<Store>(json::parse(R"({"routes": [
    {"path": "/stall", "body_bytes": {"size": 100000, "seed": 1}, "fault": "stall",
     "fault_after": 10},
    {"path": "/hang", "fault": "hang"}]})"));
  auto fetch = [&](const std::string& path) {
    // The URL is built in the calling thread, before the new one starts, so the client thread
    // never touches the store that is reset below. Each thread also has its own session.
    return std::async(std::launch::async, [url = store->https("localhost", path)] {
      HttpOptions options = test_options();
      options.stall_seconds = 60;  // longer than the test may take
      HttpSession http(options);
      return stream(http, url);
    });
  };
  auto stalled = fetch("/stall");
  auto hanging = fetch("/hang");
  // Both requests must have reached the server before it stops; otherwise the stop would have no
  // open answer to end.
  ASSERT_TRUE(store->server.wait_for_request(
      [](const LoggedRequest& r) { return r.path == "/stall"; }, 10s));
  ASSERT_TRUE(store->server.wait_for_request(
      [](const LoggedRequest& r) { return r.path == "/hang"; }, 10s));

  auto begin = std::chrono::steady_clock::now();
  store.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  // With the client's own limit at 60 seconds, an end within 10 must come from the server
  // stopping. Checking first keeps get() from blocking the test.
  ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);
  Streamed s = stalled.get();
  // The request is logged before its body goes out, so the stop may come
  // before the first bytes reach the client.
  EXPECT_LE(s.body.size(), 10u);
  // At most 10 of 100000 bytes were sent, so the client must see a failure, not a complete body.
  EXPECT_FALSE(s.error.empty());
  ASSERT_EQ(hanging.wait_for(10s), std::future_status::ready);
}

TEST(FakeStorefront, RequestLogFileHoldsOneJsonLinePerRequest) {
  // The process id keeps test processes that run at the same time out of each other's file.
  fs::path file = fs::temp_directory_path() / ("fake_store_log_" + std::to_string(getpid()));
  fs::remove(file);
  {
    // The inner scope destroys the server before the file is read, so no request is still being
    // logged by then.
    Store store(
        json::parse(R"({"routes": [{"host": "*", "path": "/a", "query": "*", "body": "x"}]})"));
    store.server.set_log_file(file.string());
    HttpSession http(test_options());
    http.get(store.https("cdn.localhost", "/a?q=%C3%A9+b"));
    http.post(store.https("localhost", "/b"), {}, "payload");
  }
  std::ifstream in(file);
  std::string line;
  std::vector<json> lines;
  while (std::getline(in, line)) lines.push_back(json::parse(line));
  fs::remove(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["host"], "cdn.localhost");
  EXPECT_EQ(lines[0]["query_string"], "q=%C3%A9+b");
  // The parsed pairs are decoded, with %C3%A9 as é and the plus sign as a space, while
  // query_string above stays as sent.
  EXPECT_EQ(lines[0]["query"], json::parse(R"([["q", "é b"]])"));
  EXPECT_EQ(lines[0]["status"], 200);
  EXPECT_EQ(lines[1]["method"], "POST");
  EXPECT_EQ(lines[1]["body"], "payload");
  // No route matches "/b", yet the request is logged with its body.
  EXPECT_EQ(lines[1]["status"], 404);
}

TEST(Scenario, BadScenariosAreRefusedWithTheirPlace) {
  struct Case {
    const char* scenario;
    // A piece of the message is enough, so the wording around it may change. "routes[0] GET
    // localhost/a" checks that the message names the route by index, method, host and path.
    const char* message_part;
  } cases[] = {
      {R"({"routs": []})", "unknown key \"routs\""},
      {R"({"routes": [{"path": "/a", "fualt": "stall"}]})", "unknown key \"fualt\""},
      {R"({"routes": [{"path": "/a", "fault": "explode"}]})", "unknown fault"},
      {R"({"routes": [{"path": "/a", "body": "x", "body_bytes": {"size": 1}}]})", "at most one"},
      {R"({"routes": [{"path": "/a", "auth": true}]})", "no session_cookie"},
      {R"({"routes": [{"path": "a"}]})", "must begin with /"},
      {R"({"routes": [{"path": "/a?page=2"}]})", "hold no query"},
      {R"({"routes": [{"path": "/a", "headers": {"Content-Length": "3"}}]})", "HEAD routes"},
      {R"({"routes": [{"path": "/a", "body": "ab", "fault": "stall", "fault_after": 5}]})",
       "inside the body"},
      {R"({"routes": [{"path": "/a", "body_file": "no/such.html"}]})", "cannot read"},
      {R"({"routes": [{"path": "/a", "responses": [{"status": 200}], "status": 500}]})",
       "routes[0] GET localhost/a"},
      {R"({"include": ["no_such_scenario.json"]})", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    try {
      // The ports 1 and 2 only fill placeholders; nothing listens on them.
      parse_scenario(json::parse(c.scenario), kScenarioDir, 1, 2);
      // Reached only if the parser did not throw. An exception of another type is not caught here
      // and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(Scenario, IncludedRoutesComeAfterTheOwnOnes) {
  Scenario s = parse_scenario(json::parse(R"({"include": ["listing_one_page.json"],
    "routes": [{"path": "/my-purchases", "status": 503}]})"),
                              kScenarioDir, 1, 2);
  ASSERT_EQ(s.routes.size(), 2u);
  // The first matching place belongs to the scenario's own route, so it can include a file and
  // override part of it.
  EXPECT_EQ(s.routes[0].responses[0].status, 503);
  EXPECT_NE(s.routes[1].responses[0].body.find("game_cell_data"), std::string::npos);
  // Ports are filled in during parsing, in included bodies too.
  EXPECT_EQ(s.routes[1].responses[0].body.find("{{PORT}}"), std::string::npos);
  // The scenario above sets no cookie, so this one comes from the included file.
  ASSERT_TRUE(s.session_cookie);
  EXPECT_EQ(s.session_cookie->name, "tolvane_session");
}

TEST(Scenario, EveryShippedScenarioParses) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(kScenarioDir)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    // Parsing also reads the files a scenario names, so a missing include or body file fails here.
    EXPECT_NO_THROW(parse_scenario(read_scenario_file(entry.path().string()), kScenarioDir, 1, 2));
    ++count;
  }
  // Keeps the test from passing on an empty directory. New scenarios need no change here, but
  // going below nine does.
  EXPECT_GE(count, 9);
}

TEST(Synthetic, AnyPieceEqualsTheSameSliceOfTheWhole) {
  std::string whole = synthetic_bytes(42, 0, 100);
  // Offset 13 and length 50, so bytes 13 to 62. A body can therefore be checked from any offset
  // without generating what comes before it.
  EXPECT_EQ(synthetic_bytes(42, 13, 50), whole.substr(13, 50));
  EXPECT_NE(synthetic_bytes(43, 0, 100), whole);

  fs::path file = fs::temp_directory_path() / ("fake_store_syn_" + std::to_string(getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read back.
  std::ofstream(file, std::ios::binary) << synthetic_bytes(42, 0, 200000);
  EXPECT_TRUE(file_matches_synthetic(file.string(), 200000, 42));
  // One byte more or less than the file's size must fail, and so must another seed with the right
  // size.
  EXPECT_FALSE(file_matches_synthetic(file.string(), 200001, 42));
  EXPECT_FALSE(file_matches_synthetic(file.string(), 199999, 42));
  EXPECT_FALSE(file_matches_synthetic(file.string(), 200000, 41));
  fs::remove(file);
}

}  // namespace
}  // namespace hw::fake
