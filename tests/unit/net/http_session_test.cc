#include "net/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "tests/fake_storefront/fake_storefront.h"

namespace hw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fake storefront closes a connection that idles for a second. Every
// round below finds the connection to each of four hosts closed by then, one
// method per host; before the fix, the sixth such request of the session
// failed with "Connection died, tried 5 times before giving up".
TEST(HttpSession, ConnectionsTheServerClosedWhileIdleAreReplaced) {
  fake::FakeStorefront store(json::parse(R"({"routes": [
    {"method": "HEAD", "host": "cdn.localhost", "path": "/f",
     "headers": {"Content-Length": "4"}},
    {"host": "localhost", "path": "/f", "body": "page"},
    {"method": "POST", "host": "files.objects.localhost", "path": "/f", "body": "posted"},
    {"host": "mirror.localhost", "path": "/f", "body": "streamed"}
  ]})"),
                             HW_SOURCE_DIR "/tests/fake_storefront/scenarios", HW_TEST_CA_DIR, 0,
                             0);
  store.start();
  auto url = [&](const std::string& host) {
    return "https://" + host + ":" + std::to_string(store.port()) + "/f";
  };
  HttpSession http(HttpOptions{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"});
  for (int round = 0; round < 3; ++round) {
    if (round > 0) std::this_thread::sleep_for(1300ms);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(http.head(url("cdn.localhost")).headers.get("Content-Length"), "4");
    EXPECT_EQ(http.get(url("localhost")).body, "page");
    EXPECT_EQ(http.post(url("files.objects.localhost"), {}, "x").body, "posted");
    std::string body;
    int heads = 0;
    http.get_streamed(
        url("mirror.localhost"), {}, "",
        [&](const HttpResponse& head) {
          ++heads;
          return head.status == 200;
        },
        [&](const char* data, size_t n) { body.append(data, n); });
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, "streamed");
  }
}

// The bounds of a run's session: a reply larger than the limit is refused
// (also one without a length, which only ends when the server stops), a
// request that is not a streamed body ends at the total time limit, and a
// body that trickles below the floor ends at the stall guard. Each error
// names the address.
TEST(HttpSession, BoundsOnRepliesAndWaits) {
  fake::FakeStorefront store(json::parse(R"({"routes": [
    {"path": "/big", "body_bytes": {"size": 3000000, "seed": 1}},
    {"path": "/endless", "body_bytes": {"size": 1000000000, "seed": 2}, "fault": "no_content_length"},
    {"path": "/fits", "body_bytes": {"size": 1000000, "seed": 3}},
    {"path": "/hang", "body": "never", "fault": "hang"},
    {"path": "/trickle", "body_bytes": {"size": 100000, "seed": 4}, "bytes_per_second": 200}
  ]})"),
                             HW_SOURCE_DIR "/tests/fake_storefront/scenarios", HW_TEST_CA_DIR, 0,
                             0);
  store.start();
  auto url = [&](const std::string& path) {
    return "https://localhost:" + std::to_string(store.port()) + path;
  };
  HttpOptions options{.ca_bundle = HW_TEST_CA_DIR "/ca.crt"};
  options.max_body_bytes = 2 << 20;
  options.total_seconds = 5;
  options.stall_seconds = 8;
  options.stall_bytes_per_second = 1024;
  HttpSession http(options);
  struct Case {
    const char* path;
    const char* why;
  } cases[] = {
      {"/big", "the reply is larger than 2 MiB; refused"},
      {"/endless", "the reply is larger than 2 MiB; refused"},
      {"/hang", "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      http.get(url(c.path));
      ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("GET " + url(c.path) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
    }
  }
  EXPECT_EQ(http.get(url("/fits")).body.size(), 1000000u);
  // A streamed body has no total limit, but the floor: 200 bytes a second
  // is ended.
  size_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http.get_streamed(
                   url("/trickle"), {}, "", [](const HttpResponse&) { return true; },
                   [&](const char*, size_t n) { got += n; }),
               NetworkError);
  EXPECT_LT(got, 100000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace hw
