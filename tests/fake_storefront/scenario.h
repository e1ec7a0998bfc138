// A scenario of the fake storefront: the routes it answers, read from JSON
// (tests/fake_storefront/scenarios/*.json or a value built in a test). The
// format is described in tests/fake_storefront/README.md; parsing checks it
// strictly, so a misspelt key fails at start-up instead of silently serving
// something else.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hw::fake {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A scenario that breaks the format; the message names the route and key.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Fault {
  kNone,
  kDropMidBody,      // closes the connection after `fault_after` bytes
  kShortBody,        // announces the full length, sends `fault_after` bytes, closes
  kStall,            // sends `fault_after` bytes, then nothing until the client or server goes
  kNoContentLength,  // the body goes out chunked, without a length
  kHang,             // no answer at all (not even headers) until the client or server goes
};

struct SyntheticBody {
  uint64_t size = 0;
  uint64_t seed = 0;
};

// One answer of a route.
struct ResponseSpec {
  int status = 200;
  Pairs headers;                           // without Content-Type and Content-Length
  std::string content_type;                // explicit or from the kind of body
  std::optional<uint64_t> content_length;  // a "Content-Length" given in "headers"
  std::string content_length_text;         // the same as written, blanks around it kept
  std::string body;                        // "body", "body_file" or "json"
  std::optional<SyntheticBody> bytes;      // "body_bytes" instead of `body`
  Fault fault = Fault::kNone;
  std::optional<uint64_t> fault_after;  // bytes of the whole body before the fault
  // Serves "Range: bytes=N-" with 206 and sends "Accept-Ranges: bytes"; an
  // If-Range naming neither the ETag nor the Last-Modified header given
  // gets the whole body. Off: every Range is ignored (200, whole body).
  bool ranges = false;
  // A synthetic body sent no faster than this (a slow host).
  std::optional<uint64_t> bytes_per_second;

  uint64_t body_size() const { return bytes ? bytes->size : body.size(); }
  // Bytes sent before the fault strikes: `fault_after`, or the default of
  // the fault (half the body; all but the last byte for short_body).
  uint64_t fault_offset() const;
};

enum class QueryRule { kNone, kAny, kParams };

struct Route {
  std::string scheme = "https";  // "https" or "http" (the plain port)
  std::string host;              // without port; "*" for any
  std::string method = "GET";
  std::string path;  // as sent, escapes not decoded
  QueryRule query_rule = QueryRule::kNone;
  Pairs query;  // for kParams: each must be present with this value
  bool auth = false;
  std::optional<std::string> expect_body;
  std::optional<Pairs> expect_query;
  std::vector<ResponseSpec> responses;  // the n-th request gets the n-th; the last repeats
  std::string where;                    // "routes[3] GET localhost/path", for messages
};

struct SessionCookie {
  std::string name;
  std::string value;
};

struct Scenario {
  std::optional<SessionCookie> session_cookie;
  std::vector<Route> routes;
};

// Parses `scenario`, reading "body_file" and "include" paths relative to
// `scenario_dir` and replacing "{{PORT}}" and "{{HTTP_PORT}}" everywhere
// (also inside body files) by `port` and `http_port`. Throws ScenarioError.
Scenario parse_scenario(const nlohmann::json& scenario, const std::string& scenario_dir, int port,
                        int http_port);

// Reads a scenario file as JSON. Throws ScenarioError when it cannot be read
// or is not JSON.
nlohmann::json read_scenario_file(const std::string& path);

}  // namespace hw::fake
