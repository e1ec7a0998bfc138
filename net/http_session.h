// The HTTP client: one libcurl easy handle with its cookie engine, kept for
// a whole run so that connections and cookies carry over between requests.
// GET and POST follow redirects, HEAD does not. A stall guard ends a
// transfer that receives too little for a long time, a redirect limit ends
// a loop, and the options can bound a reply's size and a request's total
// time (file bodies excepted), so an unattended run never hangs for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw {

class Secrets;

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// What the sessions that share it have received: the body bytes of their
// streamed GETs, those of transfers stopped part-way included; for
// measuring what a run fetches.
struct TransferCounter {
  uint64_t streamed_body_bytes = 0;
};

// Headers of one response. Lookup ignores letter case; the first header of
// a name wins.
class HeaderMap {
 public:
  void add(std::string name, std::string value);
  void clear() { entries_.clear(); }
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpResponse {
  long status = 0;
  std::string url;    // the address that answered, after redirects
  HeaderMap headers;  // of the final response only
  std::string body;   // empty for HEAD and for streamed bodies
};

struct HttpOptions {
  // PEM file of certificates trusted besides the system store; empty: the
  // system store alone.
  std::string ca_bundle;
  // A transfer that averages less than stall_bytes_per_second over
  // stall_seconds fails.
  long stall_seconds = 120;
  long stall_bytes_per_second = 1;
  // The whole of a request that is not a streamed body (a page, a JSON
  // reply, a HEAD) must end within this many seconds; 0: no limit.
  long total_seconds = 0;
  // A reply body that is not streamed is refused beyond this many bytes;
  // 0: no limit.
  size_t max_body_bytes = 0;
  // A streamed body arrives at most this many bytes per second (libcurl's
  // receive-speed cap); 0: no cap. Other replies are not capped.
  uint64_t max_body_bytes_per_second = 0;
  long connect_timeout_seconds = 60;
  long max_redirects = 20;
  bool cookie_engine = true;
  // Honour http_proxy and friends. Off for loopback protocol clients
  // (WebDriver), which a proxy could only break.
  bool environment_proxy = true;
  // The run's secrets: the address and libcurl's text in a NetworkError's
  // message are shown as they allow. Must outlive the session; nullptr:
  // shown as they are.
  const Secrets* secrets = nullptr;
  // Where the session adds what its streamed GETs receive. Must outlive
  // the session; nullptr: counted nowhere.
  TransferCounter* counter = nullptr;
};

class HttpSession {
 public:
  // Called with the status and headers of a streamed response once they
  // have ended, before any byte of its body is read. Returning false stops
  // the transfer there, without error, and closes the connection; no chunk
  // follows.
  using HeadFn = std::function<bool(const HttpResponse&)>;
  // Called for each piece of body, at most 8192 bytes, never empty.
  using ChunkFn = std::function<void(const char*, size_t)>;

  explicit HttpSession(HttpOptions options = {});
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Puts one cookie, a Netscape cookie-file line (seven tab-separated
  // fields, expiry "0" for a session cookie), into the jar.
  void add_cookie(const std::string& netscape_line);

  // Each request throws NetworkError when no answer arrives (connection,
  // TLS, name lookup, redirect limit, stall, time limit, cut-short body, a
  // reply larger than max_body_bytes) and Interrupted on Ctrl+C. Any status
  // code is a normal answer. The error's message names the method and the
  // address with the options' secrets masked.
  HttpResponse get(const std::string& url, const QueryParams& query = {});
  HttpResponse post(const std::string& url, const QueryParams& query, const std::string& body,
                    const std::vector<std::string>& headers = {});
  HttpResponse head(const std::string& url);
  // Any method, for protocol clients (WebDriver). Follows no redirect.
  HttpResponse request(const std::string& method, const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers);
  // GET with a streamed body. `extra_cookies` ("a=1; b=2"), when not empty,
  // is sent besides the jar's cookies; `headers` ("Range: bytes=10-") are
  // added to the request. Exceptions thrown by the callbacks end the
  // transfer and propagate.
  HttpResponse get_streamed(const std::string& url, const QueryParams& query,
                            const std::string& extra_cookies, const HeadFn& on_head,
                            const ChunkFn& on_chunk, const std::vector<std::string>& headers = {});

  // A short name for the session in debug lines.
  std::string describe() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `url` with the parameters appended to its query ("?" or "&"), each name
// and value percent-encoded; a "#fragment" stays at the end, behind them.
std::string with_query(const std::string& url, const QueryParams& query);

// Parses an HTTP date ("Mon, 15 Jan 2024 23:30:00 GMT"); nullopt when it is
// not one.
std::optional<long long> parse_http_date(const std::string& text);

}  // namespace hw
