#include "platform/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace hw
