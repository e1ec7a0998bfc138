/*
 * Answers HTTP requests from a scenario's route table and logs what it received. The listeners
 * that start() binds, TLS and plain, hand their requests to Impl::handle(), which picks a route
 * and response under `mutex`, logs the request through record() and lets serve() prepare the
 * answer. Body callbacks run after handle() has returned and report progress into the log entry
 * through note_body(). They share ownership of the Scenario they came from, so replace_scenario()
 * can swap routes in the middle of an answer. Stalled answers wait on a separate lock,
 * `stop_mutex`, so that they never block the log.
 */
#include "tests/fake_storefront/fake_storefront.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/fake_storefront/synthetic.h"

namespace hw::fake {

using nlohmann::json;
using namespace std::chrono_literals;

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The sizes must agree first: strncasecmp() looks at n.size() characters only, so "Range"
    // would otherwise match a search for "Range-Unit".
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

// Names are compared in decoded form and with letter case. A parameter sent without "=" gives an
// empty string, while an absent one gives nullopt.
std::optional<std::string> LoggedRequest::param(std::string_view name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string LoggedRequest::line() const {
  // Only plain http is marked, so the same path on the two ports reads "GET localhost/x" and "GET
  // http:localhost/x".
  std::string s = method + " " + (scheme == "http" ? "http:" : "") + host + path;
  if (!query_string.empty()) s += "?" + query_string;
  return s;
}

// Leaves out body_sent and body_complete: record() writes the JSON line before any body is
// streamed, when both still have their initial values.
json LoggedRequest::to_json() const {
  return json{{"scheme", scheme},
              {"method", method},
              {"host", host},
              {"path", path},
              {"query_string", query_string},
              {"query", query},
              {"headers", headers},
              {"body", body},
              {"status", status}};
}

namespace {

// Upper bound for one piece of a streamed body, so a large synthetic body never has to be in
// memory whole.
constexpr size_t kPiece = 64 * 1024;

const char* const kSignInPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Log in - Tolvane</title>\n</head>\n<body>\n"
    "<div class=\"login_page\">\n<h2>Log in to your Tolvane account</h2>\n"
    "<form class=\"login_form_widget\" method=\"post\" action=\"/login\">\n"
    "<input type=\"text\" name=\"username\">\n<input type=\"password\" name=\"password\">\n"
    "<button class=\"button\">Log in</button>\n</form>\n</div>\n</body>\n</html>\n";

// Decodes form style: "a%2Fb+c" becomes "a/b c". A "%" without two hex digits after it is kept as
// it stands, so "100%" comes through unchanged instead of failing.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Moves to the second hex digit; the loop's own step then goes past it.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value. "a=1&&b&c=x=y"
// gives (a, 1), (b, empty) and (c, x=y): empty parts are dropped and only the first "=" separates.
Pairs parse_query(std::string_view qs) {
  Pairs out;
  while (!qs.empty()) {
    size_t amp = qs.find('&');
    std::string_view part = qs.substr(0, amp);
    // The last part needs its own case: npos + 1 wraps to 0, and the loop would read the same text
    // forever.
    qs = amp == std::string_view::npos ? std::string_view() : qs.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percent_decode(part), "");
    } else {
      out.emplace_back(percent_decode(part.substr(0, eq)), percent_decode(part.substr(eq + 1)));
    }
  }
  return out;
}

// Brings the Host header to the form routes are compared with: "LOCALHOST:8443" becomes
// "localhost". An IPv6 literal keeps its brackets, and the colons inside them are not taken for a
// port: "[::1]:8443" becomes "[::1]".
std::string host_without_port(std::string host) {
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return host;
}

// Asks only that each wanted pair is present with an equal name and value. Order and additional
// parameters do not matter, and an empty `want` accepts any query.
bool params_include(const Pairs& have, const Pairs& want) {
  return std::all_of(want.begin(), want.end(), [&](const auto& w) {
    return std::find(have.begin(), have.end(), w) != have.end();
  });
}

// Takes copies because it sorts them. Order is ignored but repeats count, so "a=1&a=1" is not
// equal to "a=1".
bool params_equal(Pairs have, Pairs want) {
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  return have == want;
}

// Looks through all Cookie headers and splits each at ";". Name and value must match exactly as
// one "name=value" part, so a cookie whose name merely ends in the wanted name does not pass.
bool has_cookie(const LoggedRequest& r, const SessionCookie& cookie) {
  std::string wanted = cookie.name + "=" + cookie.value;
  for (const auto& [name, value] : r.headers) {
    if (strcasecmp(name.c_str(), "Cookie") != 0) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (part == wanted) return true;
    }
  }
  return false;
}

// Where a GET's body starts: N for "Range: bytes=N-" on a route that
// serves ranges, when N lies inside the body and an If-Range names the
// answer's ETag or Last-Modified; 0 (the whole body) otherwise.
uint64_t range_start(const ResponseSpec& spec, const LoggedRequest& r) {
  if (!spec.ranges || spec.status != 200) return 0;
  auto range = r.header("Range");
  const std::string prefix = "bytes=";
  // back() is reached only after the prefix has matched, so the string is not empty there. A
  // closed range such as "bytes=0-99" ends in a digit and gets the whole body.
  if (!range || range->compare(0, prefix.size(), prefix) != 0 || range->back() != '-') return 0;
  // "bytes=100-" has 10 characters; less the 6 of the prefix and the final dash, 3 remain: "100".
  // A list such as "bytes=0-5,10-" also ends in a dash, but its comma fails the digit check below.
  const std::string digits = range->substr(prefix.size(), range->size() - prefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  uint64_t from = std::stoull(digits);
  // A start at or past the end is answered with the whole body, not with status 416.
  if (from == 0 || from >= spec.body_size()) return 0;
  if (auto validator = r.header("If-Range")) {
    bool named = false;
    for (const auto& [name, value] : spec.headers) {
      if ((strcasecmp(name.c_str(), "ETag") == 0 ||
           strcasecmp(name.c_str(), "Last-Modified") == 0) &&
          value == *validator) {
        named = true;
      }
    }
    // The client's partial copy belongs to another state of the file, so it must get the whole
    // body rather than a tail that does not fit.
    if (!named) return 0;
  }
  return from;
}

// `method` is passed apart from the request because handle() tries a HEAD request a second time as
// GET.
bool route_matches(const Route& route, const LoggedRequest& r, const std::string& method) {
  if (route.scheme != r.scheme || route.method != method || route.path != r.path) return false;
  if (route.host != "*" && route.host != r.host) return false;
  switch (route.query_rule) {
    case QueryRule::kNone:
      // Judged by the raw text, so a bare "?" at the end of the target still counts as no query.
      return r.query_string.empty();
    case QueryRule::kAny:
      return true;
    case QueryRule::kParams:
      return params_include(r.query, route.query);
  }
  return false;
}

// Fills `out` with `n` bytes of the body of `spec` from `offset`.
void body_piece(const ResponseSpec& spec, uint64_t offset, char* out, size_t n) {
  // Both branches rely on the caller to keep offset + n within the body; memcpy() checks nothing.
  if (spec.bytes) {
    synthetic_bytes(spec.bytes->seed, offset, out, n);
  } else {
    std::memcpy(out, spec.body.data() + offset, n);
  }
}

}  // namespace

// State shared by the server threads and the test's thread. `servers` and `threads` have no lock:
// start(), add_server() and stop() use them, so start() and stop() must not overlap.
struct FakeStorefront::Impl {
  std::string scenario_dir;
  std::string cert_dir;
  int port;
  int http_port;
  int keep_alive_seconds = 1;
  json scenario_json;

  mutable std::mutex mutex;  // guards everything below up to `stopping`
  // Replaced as a whole and never edited in place; an answer under way keeps its own reference to
  // the old one.
  std::shared_ptr<const Scenario> scenario;
  std::map<std::pair<size_t, std::string>, size_t> counts;  // (route, method) -> answered
  std::vector<LoggedRequest> log;
  uint64_t log_generation = 0;  // counts clear_requests(), so a late body note finds no stale entry
  mutable std::condition_variable logged;
  std::ofstream log_file;
  std::string jquery;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;

  void handle(const httplib::Request& req, httplib::Response& res, const std::string& scheme);
  // Appends `r` to the log; returns where it stands, for note_body().
  std::pair<uint64_t, size_t> record(LoggedRequest r);
  void note_body(std::pair<uint64_t, size_t> at, uint64_t sent, bool complete);
  void wait_until_gone(const SSL* ssl);
  void serve(httplib::Response& res, std::shared_ptr<const Scenario> owner,
             const ResponseSpec& spec, const std::string& method, uint64_t from, const SSL* ssl,
             std::pair<uint64_t, size_t> logged_at);
  void add_server(std::unique_ptr<httplib::Server> server, const std::string& scheme);
};

std::pair<uint64_t, size_t> FakeStorefront::Impl::record(LoggedRequest r) {
  std::lock_guard lock(mutex);
  if (log_file.is_open()) {
    // Request bytes need not be valid UTF-8. The `replace` handler substitutes such bytes, where
    // the default one would throw and lose the entry.
    log_file << r.to_json().dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    log_file.flush();
  }
  log.push_back(std::move(r));
  // Wakes wait_for_request(). This happens before serve() runs, so a woken test may still see
  // body_sent at 0.
  logged.notify_all();
  return {log_generation, log.size() - 1};
}

// A note that comes after clear_requests() is dropped. An entry logged at (0, 3) no longer fits
// once the generation is 1, even if the new log has a fourth entry by then.
void FakeStorefront::Impl::note_body(std::pair<uint64_t, size_t> at, uint64_t sent, bool complete) {
  std::lock_guard lock(mutex);
  if (at.first != log_generation || at.second >= log.size()) return;
  log[at.second].body_sent = sent;
  log[at.second].body_complete = complete;
}

// A stalled or hanging answer ends when the server stops or when the client
// has closed its side of the connection (seen as POLLRDHUP on the TLS socket;
// the plain port has no socket to look at and waits for the stop).
void FakeStorefront::Impl::wait_until_gone(const SSL* ssl) {
  int fd = ssl ? SSL_get_fd(ssl) : -1;
  std::unique_lock lock(stop_mutex);
  while (!stopping) {
    if (fd >= 0) {
      // The timeout of 0 makes this a mere look at the socket, since stop_mutex is held and stop()
      // needs it.
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    }
    // Releases the lock while waiting. stop() ends the wait at once; a client that has gone is
    // noticed at the next look, about 50 ms later at most.
    stop_cv.wait_for(lock, 50ms);
  }
}

void FakeStorefront::Impl::handle(const httplib::Request& req, httplib::Response& res,
                                  const std::string& scheme) {
  LoggedRequest r;
  r.scheme = scheme;
  r.method = req.method;
  r.host = host_without_port(req.get_header_value("Host"));
  size_t qmark = req.target.find('?');
  r.path = req.target.substr(0, qmark);
  if (qmark != std::string::npos) r.query_string = req.target.substr(qmark + 1);
  r.query = parse_query(r.query_string);
  for (const auto& [name, value] : req.headers) {
    // The server library files the connection's addresses among the headers.
    if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
        name == "REMOTE_PORT") {
      continue;
    }
    r.headers.emplace_back(name, value);
  }
  r.body = req.body;

  std::shared_ptr<const Scenario> owner;
  const ResponseSpec* spec = nullptr;
  {
    std::lock_guard lock(mutex);
    // `spec` will point into this scenario, so the reference must be kept for as long as `spec` is
    // used.
    owner = scenario;
    const Route* route = nullptr;
    size_t index = 0;
    // The first pass uses the request's own method. Only HEAD gets a second one, which lets a GET
    // route answer it when no HEAD route matches.
    for (const std::string& method : {r.method, std::string("GET")}) {
      for (index = 0; index < owner->routes.size(); ++index) {
        if (route_matches(owner->routes[index], r, method)) {
          // The first match wins, so a narrow route must stand before a broader one in the
          // scenario.
          route = &owner->routes[index];
          break;
        }
      }
      if (route || r.method != "HEAD") break;
    }
    if (!route) {
      bool get = r.method == "GET" || r.method == "HEAD";
      if (get && r.path == "/jquery.js" && !jquery.empty()) {
        res.status = 200;
        res.set_content(jquery, "application/javascript");
      } else if (get && scheme == "https" && r.host == "localhost" && r.path == "/login") {
        res.status = 200;
        res.set_content(kSignInPage, "text/html; charset=utf-8");
      } else {
        res.status = 404;
        res.set_content("<h1>Not found</h1>\n", "text/html; charset=utf-8");
      }
    } else if (route->auth && !has_cookie(r, *owner->session_cookie)) {
      // The session is checked before body and query, so a signed-out request is redirected
      // whatever else it carries. None of the refusals advances the route's response sequence.
      res.status = 302;
      res.set_header("Location", "https://localhost:" + std::to_string(port) + "/login");
    } else if (route->expect_body && r.body != *route->expect_body) {
      res.status = 403;
      res.set_content(R"({"errors": ["invalid csrf token"]})", "application/json");
    } else if (route->expect_query && !params_equal(r.query, *route->expect_query)) {
      res.status = 403;
      res.set_content(R"({"errors": ["invalid download key"]})", "application/json");
    } else {
      size_t& n = counts[{index, r.method}];
      // With two responses, successive requests get numbers 0, 1, 1, 1: the last one repeats. The
      // list must not be empty, as size() - 1 would wrap. HEAD and GET count separately because
      // the method is part of the key.
      spec = &route->responses[std::min(n, route->responses.size() - 1)];
      ++n;
    }
  }
  // Ranges are this server's own business (scenario data), never the
  // server library's.
  const_cast<httplib::Request&>(req).ranges.clear();
  uint64_t from = spec && r.method == "GET" ? range_start(*spec, r) : 0;
  r.status = spec ? (from > 0 ? 206 : spec->status) : res.status;
  std::string method = r.method;
  // record() locks `mutex` itself, so this has to come after the block above has released it. It
  // also takes `r` away, which is why the method was copied first.
  auto logged_at = record(std::move(r));
  if (spec) serve(res, std::move(owner), *spec, method, from, req.ssl, logged_at);
}

// The body callbacks outlive this call. They capture `owner` to keep `*s` alive, and must not
// capture `method`, which refers to a local variable of handle().
void FakeStorefront::Impl::serve(httplib::Response& res, std::shared_ptr<const Scenario> owner,
                                 const ResponseSpec& spec, const std::string& method, uint64_t from,
                                 const SSL* ssl, std::pair<uint64_t, size_t> logged_at) {
  if (spec.fault == Fault::kHang) {
    wait_until_gone(ssl);
    res.status = 503;
    return;
  }
  res.status = spec.status;
  for (const auto& [name, value] : spec.headers) res.set_header(name, value);
  if (spec.ranges) res.set_header("Accept-Ranges", "bytes");
  if (from > 0) {
    res.status = 206;
    // Starting at 100 in a body of 1000 bytes this reads "bytes 100-999/1000"; the end position is
    // inclusive.
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                        std::to_string(spec.body_size() - 1) + "/" +
                                        std::to_string(spec.body_size()));
  }
  const ResponseSpec* s = &spec;
  uint64_t size = spec.body_size();

  if (spec.fault == Fault::kNoContentLength) {
    if (spec.content_length) res.set_header("Content-Length", spec.content_length_text);
    res.set_chunked_content_provider(
        spec.content_type,
        [this, owner, s, size, logged_at](size_t offset, httplib::DataSink& sink) {
          // The end is signalled by one further call after the last piece. An empty body gets here
          // on its first call.
          if (offset >= size) {
            sink.done();
            return true;
          }
          // A body of 150000 bytes goes out as 65536, 65536 and 18928.
          std::string buf(std::min<uint64_t>(kPiece, size - offset), '\0');
          body_piece(*s, offset, buf.data(), buf.size());
          if (!sink.write(buf.data(), buf.size())) return false;
          note_body(logged_at, offset + buf.size(), offset + buf.size() == size);
          return true;
        });
    return;
  }
  if (method == "HEAD") {
    // The scenario may announce a length other than the body's real size.
    uint64_t announced = spec.content_length.value_or(size);
    if (spec.content_length && spec.content_length_text != std::to_string(announced)) {
      // A length written with blanks around it goes out as written.
      res.set_header("Content-Length", spec.content_length_text);
      res.set_header("Content-Type", spec.content_type);
    } else if (announced == 0) {
      // The library leaves out the length of an empty provider.
      res.set_header("Content-Length", "0");
      res.set_header("Content-Type", spec.content_type);
    } else {
      // The provider is there to make the library announce the length; a HEAD answer carries no
      // body for it to supply.
      res.set_content_provider(announced, spec.content_type,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
  if (spec.fault == Fault::kNone && !spec.bytes) {
    res.set_content(spec.body, spec.content_type);
    return;
  }
  // Offsets count in the whole body; a range answer starts at `from`.
  uint64_t cut = spec.fault == Fault::kNone ? size : spec.fault_offset();
  res.set_content_provider(
      size - from, spec.content_type,
      [this, owner, s, cut, ssl, size, from, logged_at](size_t sent, size_t length,
                                                        httplib::DataSink& sink) {
        uint64_t offset = from + sent;
        if (offset >= cut) {
          // A stall keeps the connection open and silent until the client leaves or the server
          // stops; the other faults that reach this point cut it at once.
          if (s->fault == Fault::kStall) wait_until_gone(ssl);
          return false;  // the connection closes with the body unfinished
        }
        // With size 1000, from 100 and cut 600, the first call sends 500 bytes and the next finds
        // offset 600 at the cut.
        std::string buf(std::min<uint64_t>({kPiece, length, cut - offset}), '\0');
        if (s->bytes_per_second) {
          // Small pieces, each after the time it takes at the given rate.
          buf.resize(
              std::min<uint64_t>(buf.size(), std::max<uint64_t>(*s->bytes_per_second / 20, 1)));
          // At 1000000 bytes per second a piece is 50000 bytes and waits 50 ms. At 10 per second
          // the twentieth rounds down to 0, so one byte goes out every 100 ms.
          std::this_thread::sleep_for(
              std::chrono::microseconds(buf.size() * 1000000 / *s->bytes_per_second));
        }
        body_piece(*s, offset, buf.data(), buf.size());
        if (!sink.write(buf.data(), buf.size())) return false;
        // Counts the bytes of this answer, without those a range skipped, while completeness is
        // judged by the position in the whole body.
        note_body(logged_at, sent + buf.size(), offset + buf.size() == size);
        return true;
      });
}

namespace {

// Connection settings of a server, made before it binds its port: the
// socket options go to the listening socket, whose accepted connections
// inherit them.
template <class S>
std::unique_ptr<S> configured(std::unique_ptr<S> server, int keep_alive_seconds) {
  // Stalled answers hold a thread each; keep plenty.
  server->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // A connection idle longer than this is closed, which bounds how long
  // stop() waits for connections that clients keep open. The wait for a
  // new connection's first request is the same.
  server->set_keep_alive_timeout(keep_alive_seconds);
  server->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes (and over TLS the session
  // tickets before the first answer); without this an answer waits for the
  // client's delayed acknowledgement, some 40 ms.
  server->set_tcp_nodelay(true);
  return server;
}

}  // namespace

// Sends each method to handle() for any path; the library passes HEAD requests to the Get handler.
// Call it once the port is bound, because start() and stop() take a non-empty `servers` as a sign
// that the server is up.
void FakeStorefront::Impl::add_server(std::unique_ptr<httplib::Server> server,
                                      const std::string& scheme) {
  auto handler = [this, scheme](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, scheme);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  servers.push_back(std::move(server));
}

FakeStorefront::FakeStorefront(json scenario, std::string scenario_dir, std::string cert_dir,
                               int port, int http_port)
    : impl_(std::make_unique<Impl>()) {
  impl_->scenario_dir = std::move(scenario_dir);
  impl_->cert_dir = std::move(cert_dir);
  impl_->port = port;
  impl_->http_port = http_port;
  // Parsed before the JSON is moved below. The JSON is kept because start() has to parse it again
  // when a port was given as 0.
  impl_->scenario =
      std::make_shared<Scenario>(parse_scenario(scenario, impl_->scenario_dir, port, http_port));
  impl_->scenario_json = std::move(scenario);
}

FakeStorefront::~FakeStorefront() { stop(); }

void FakeStorefront::set_keep_alive_seconds(int seconds) { impl_->keep_alive_seconds = seconds; }

void FakeStorefront::set_log_file(const std::string& path) {
  // The server may already be running, and record() writes to the same stream under this lock.
  std::lock_guard lock(impl_->mutex);
  impl_->log_file.open(path, std::ios::app | std::ios::binary);
  if (!impl_->log_file) throw std::runtime_error("cannot write the request log " + path);
}

// Binds every port before any thread starts, so a failure to bind leaves no thread behind. After
// stop() it can be called again and then reuses the port numbers chosen the first time.
void FakeStorefront::start() {
  Impl& d = *impl_;
  if (!d.servers.empty()) return;
  {
    std::ifstream in(HW_JQUERY_PATH, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    d.jquery = s.str();
  }
  d.stopping = false;
  std::string cert = d.cert_dir + "/server.crt";
  std::string key = d.cert_dir + "/server.key";
  auto tls = configured(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()),
                        d.keep_alive_seconds);
  if (!tls->is_valid()) throw std::runtime_error("cannot load " + cert + " and " + key);
  // Has to be read before binding, which overwrites the zeros.
  bool requested_any = d.port == 0 || d.http_port == 0;
  if (d.port == 0) {
    d.port = tls->bind_to_any_port("127.0.0.1");
  } else if (!tls->bind_to_port("127.0.0.1", d.port)) {
    d.port = -1;
  }
  if (d.port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1 (TLS port taken?)");
  d.add_server(std::move(tls), "https");
  // Browsers may try ::1 first for localhost names; serve there too when we can.
  auto tls6 = configured(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()),
                         d.keep_alive_seconds);
  // Must be the same port number as on IPv4. If that fails, the server runs without IPv6.
  if (tls6->bind_to_port("::1", d.port)) d.add_server(std::move(tls6), "https");
  auto plain = configured(std::make_unique<httplib::Server>(), d.keep_alive_seconds);
  int http_port = d.http_port == 0
                      ? plain->bind_to_any_port("127.0.0.1")
                      : (plain->bind_to_port("127.0.0.1", d.http_port) ? d.http_port : -1);
  if (http_port <= 0) {
    // Gives up the TLS listeners already added; otherwise the next start() would return early as
    // if the server were running.
    d.servers.clear();
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d.http_port));
  }
  d.http_port = http_port;
  d.add_server(std::move(plain), "http");
  if (requested_any) {
    // The placeholders need the ports the system chose.
    replace_scenario(d.scenario_json, d.scenario_dir);
  }

  for (auto& server : d.servers) {
    // The raw pointer stays valid because stop() joins the threads before it destroys the servers.
    d.threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
  }
  // stop() only reaches a server that has entered its accept loop.
  for (auto& server : d.servers) {
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
  }
}

// `stopping` is set first so that stalled and hanging answers let go of their threads; the joins
// below would otherwise wait for them forever.
void FakeStorefront::stop() {
  Impl& d = *impl_;
  if (d.servers.empty()) return;
  {
    std::lock_guard lock(d.stop_mutex);
    d.stopping = true;
  }
  d.stop_cv.notify_all();
  for (auto& server : d.servers) server->stop();
  for (auto& t : d.threads) t.join();
  d.threads.clear();
  d.servers.clear();
}

void FakeStorefront::replace_scenario(const json& scenario, const std::string& scenario_dir) {
  // Parsing is done before the lock is taken: an error leaves the old routes untouched, and
  // requests are not held up meanwhile.
  auto parsed = std::make_shared<Scenario>(
      parse_scenario(scenario, scenario_dir, impl_->port, impl_->http_port));
  std::lock_guard lock(impl_->mutex);
  impl_->scenario = std::move(parsed);
  impl_->scenario_json = scenario;
  impl_->scenario_dir = scenario_dir;
  // The counts are keyed by route index, which means a different route in the new scenario.
  impl_->counts.clear();
}

std::vector<LoggedRequest> FakeStorefront::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void FakeStorefront::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Makes the positions held by answers still under way invalid, see note_body().
  ++impl_->log_generation;
}

bool FakeStorefront::wait_for_request(const std::function<bool(const LoggedRequest&)>& pred,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // `pred` runs with `mutex` held, so it must not call requests() or other methods that lock it.
  // Entries already in the log count too; call clear_requests() first to wait for a new one.
  return impl_->logged.wait_for(
      lock, timeout, [&] { return std::any_of(impl_->log.begin(), impl_->log.end(), pred); });
}

std::optional<SessionCookie> FakeStorefront::session_cookie() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scenario->session_cookie;
}

// Stays 0 until start() when the system is to choose the port.
int FakeStorefront::port() const { return impl_->port; }
int FakeStorefront::http_port() const { return impl_->http_port; }

}  // namespace hw::fake
