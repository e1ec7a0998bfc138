#include "net/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include "config/version.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/url.h"
#include "platform/interrupt.h"
#include "platform/system_paths.h"

namespace hw {

void HeaderMap::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HeaderMap::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return v;
    }
  }
  return std::nullopt;
}

std::string with_query(const std::string& url, const QueryParams& query) {
  if (query.empty()) return url;
  // A fragment is never sent: the parameters go before it.
  size_t hash = url.find('#');
  std::string out = url.substr(0, hash);
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : query) {
    out += sep;
    out += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  if (hash != std::string::npos) out += url.substr(hash);
  return out;
}

std::optional<long long> parse_http_date(const std::string& text) {
  time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<long long>(t);
}

namespace {

// libcurl is set up once per process.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// What one transfer collects through the callbacks.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponse response;
  const HttpSession::HeadFn* on_head = nullptr;
  const HttpSession::ChunkFn* on_chunk = nullptr;
  bool streaming = false;
  bool follow = true;  // a 3xx answer with a Location is followed, not delivered
  bool head_delivered = false;
  bool stopped_by_head = false;
  size_t max_body = 0;  // 0: no limit (bodies kept in memory only)
  bool too_large = false;
  std::string refused_redirect;        // a Location that leaves https; not followed
  std::exception_ptr error;            // thrown by a callback; rethrown after the transfer
  TransferCounter* counter = nullptr;  // adds the streamed body's bytes

  // Hands the status and headers to on_head once; false stops the transfer.
  bool deliver_head() {
    if (head_delivered) return !stopped_by_head;
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url) response.url = url;
    if (on_head && !(*on_head)(response)) stopped_by_head = true;
    return !stopped_by_head;
  }
};

// True when the response whose headers just ended is the one whose body
// the transfer delivers: not an interim 1xx, not a redirect being followed.
bool is_final(const Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return false;
  return !(t.follow && status >= 300 && status < 400 && t.response.headers.get("Location"));
}

// A redirect about to be followed to a plain http address: refused, so
// that no answer from outside https (anyone on the way, a local service)
// is taken for the file. libcurl's redirect protocols say the same; this
// names the target.
bool leaves_https(const Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!t.follow || status < 300 || status >= 400) return false;
  std::string to = t.response.headers.get("Location").value_or("");
  std::transform(to.begin(), to.end(), to.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return to.find("://") != std::string::npos && to.rfind("https://", 0) != 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new response (after a redirect or a 100)
  } else if (line.empty() && leaves_https(*t)) {
    t->refused_redirect = t->response.headers.get("Location").value_or("");
    return 0;
  } else if (line.empty() && t->streaming && is_final(*t)) {
    // The end of the final response's headers: the caller decides before
    // any byte of the body is read whether it wants the body at all.
    try {
      if (!t->deliver_head()) return 0;
    } catch (...) {
      t->error = std::current_exception();
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // Blanks around a value are no part of it (a "Content-Length: 3 " is 3).
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    size_t end = value.find_last_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start, end - start + 1);
    t->response.headers.add(line.substr(0, colon), value);
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->streaming) {
    std::string& body = t->response.body;
    if (t->max_body && body.size() + len > t->max_body) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // Grown by doubling, but never past the limit: a reply near the limit
    // then costs the limit, not twice it.
    if (t->max_body && body.size() + len > body.capacity()) {
      body.reserve(std::min(std::max(2 * body.capacity(), body.size() + len), t->max_body));
    }
    body.append(data, len);
    return len;
  }
  if (t->counter) t->counter->streamed_body_bytes += len;
  try {
    if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (len > 0) (*t->on_chunk)(data, len);
  } catch (...) {
    t->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupted() ? 1 : 0;
}

}  // namespace

struct HttpSession::Impl {
  CURL* curl = nullptr;
  HttpOptions options;
  char error[CURL_ERROR_SIZE] = {};
};

HttpSession::HttpSession(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  static CurlGlobal global;
  impl_->options = std::move(options);
  impl_->curl = curl_easy_init();
  if (!impl_->curl) throw NetworkError("cannot create an HTTP session");
  CURL* c = impl_->curl;
  if (impl_->options.cookie_engine) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  if (!impl_->options.environment_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  const std::string user_agent = std::string("hoardwick/") + kVersion;
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leads from an encrypted address to a plain one: a
  // plain http answer could come from anyone on the way, or from a local
  // service the redirect points at, and would be kept as the file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, impl_->options.max_redirects);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 8192L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, impl_->options.stall_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, impl_->options.stall_seconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, impl_->options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  if (!impl_->options.ca_bundle.empty()) {
    // Trust the extra certificates as well as the system store.
    curl_easy_setopt(c, CURLOPT_CAINFO, impl_->options.ca_bundle.c_str());
    const std::string ca_directory = system_ca_directory();
    if (!ca_directory.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, ca_directory.c_str());
  }
}

HttpSession::~HttpSession() {
  if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

void HttpSession::add_cookie(const std::string& netscape_line) {
  curl_easy_setopt(impl_->curl, CURLOPT_COOKIELIST, netscape_line.c_str());
}

std::string HttpSession::describe() const {
  std::ostringstream s;
  s << "<HttpSession " << static_cast<const void*>(this) << ">";
  return s.str();
}

namespace {

enum class Method { kGet, kHead, kPost, kCustom };

struct RequestSpec {
  Method method = Method::kGet;
  std::string custom;  // method name for kCustom
  std::string url;
  const std::string* body = nullptr;
  const std::vector<std::string>* headers = nullptr;
  bool follow = true;
  std::string extra_cookies;
};

// A server may close a kept-alive connection while it idles in libcurl's
// pool. Over TLS the server's close_notify leaves a byte to read, so the
// check before reuse takes the connection for alive; the request sent on it
// gets no answer, and libcurl sends it again on a fresh connection. That is
// harmless, but libcurl 7.88 counts these retries per handle, not per
// request, and never resets the count after a retry that succeeded: the
// sixth stale connection of a run ends its request with "Connection died,
// tried 5 times before giving up" although no fresh connection was tried
// for it. (Giving up resets the count.) True for that failure, when no byte
// of an answer arrived.
bool gave_up_on_reused_connections(CURLcode rc, const char* errbuf, const Transfer& t) {
  static constexpr std::string_view kGaveUp = "Connection died";
  return rc == CURLE_SEND_ERROR && !t.error && !t.head_delivered && t.response.body.empty() &&
         std::string_view(errbuf).substr(0, kGaveUp.size()) == kGaveUp;
}

void set_method(CURL* c, const RequestSpec& spec) {
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  switch (spec.method) {
    case Method::kHead:
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      break;
    case Method::kGet:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case Method::kPost:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      break;
    case Method::kCustom:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, spec.custom.c_str());
      break;
  }
  if (spec.body && (spec.method == Method::kPost || spec.method == Method::kCustom)) {
    if (spec.method == Method::kCustom) curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body->size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, spec.body->c_str());
    if (spec.method == Method::kCustom)
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, spec.custom.c_str());
  }
}

// The request's headers, owned for the length of one transfer.
struct RequestHeaders {
  curl_slist* list = nullptr;
  explicit RequestHeaders(const RequestSpec& spec) {
    // A raw body carries no form encoding: send no Content-Type unless asked.
    if (spec.method == Method::kPost) list = curl_slist_append(list, "Content-Type:");
    if (spec.headers) {
      for (const auto& h : *spec.headers) list = curl_slist_append(list, h.c_str());
    }
  }
  ~RequestHeaders() { curl_slist_free_all(list); }
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;
};

// Sets the handle up for `spec`, its answer to be collected in `t`.
void prepare(CURL* c, const HttpOptions& options, const RequestSpec& spec,
             const RequestHeaders& headers, Transfer& t) {
  t.curl = c;
  t.follow = spec.follow;
  t.max_body = options.max_body_bytes;
  t.counter = options.counter;
  // A file body may take hours on a slow line; the stall guard watches it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, t.streaming ? 0L : options.total_seconds);
  curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE,
                   static_cast<curl_off_t>(t.streaming ? options.max_body_bytes_per_second : 0));
  curl_easy_setopt(c, CURLOPT_URL, spec.url.c_str());
  set_method(c, spec);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, spec.follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_COOKIE,
                   spec.extra_cookies.empty() ? nullptr : spec.extra_cookies.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
}

// Runs the transfer, once more on a fresh connection when libcurl gave up
// on reused ones before any byte of an answer arrived.
CURLcode run_transfer(CURL* c, char* errbuf, Transfer& t) {
  errbuf[0] = 0;
  CURLcode rc = curl_easy_perform(c);
  if (gave_up_on_reused_connections(rc, errbuf, t)) {
    // Nothing of this request reached the caller: send it once more, on a
    // connection of its own.
    t.response.headers.clear();
    errbuf[0] = 0;
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
  }
  return rc;
}

// The handle back to a plain GET without the request's headers, which are
// freed after this.
void reset_request(CURL* c) {
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
}

// The NetworkError of a transfer that got no answer: method, address and
// what went wrong, with the options' secrets masked.
NetworkError transfer_failure(CURLcode rc, const char* errbuf, const HttpOptions& options,
                              const RequestSpec& spec, const Transfer& t) {
  std::string why;
  if (t.too_large) {
    const size_t limit = options.max_body_bytes;
    why = "the reply is larger than " +
          (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                  : std::to_string(limit) + " bytes") +
          "; refused";
  } else {
    why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  const char* method = spec.method == Method::kHead   ? "HEAD"
                       : spec.method == Method::kPost ? "POST"
                       : spec.method == Method::kGet  ? "GET"
                                                      : spec.custom.c_str();
  std::string url = spec.url;
  if (options.secrets) {
    url = options.secrets->address(url);
    why = options.secrets->text(why);
  }
  return NetworkError(std::string(method) + " " + url + ": " + why);
}

HttpResponse perform(CURL* c, char* errbuf, const HttpOptions& options, const RequestSpec& spec,
                     Transfer& t) {
  CURLcode rc;
  {
    RequestHeaders headers(spec);
    prepare(c, options, spec, headers, t);
    rc = run_transfer(c, errbuf, t);
    reset_request(c);
  }
  if (!t.refused_redirect.empty()) {
    // The target without its query: a signed address is a key.
    std::snprintf(errbuf, CURL_ERROR_SIZE, "the redirect to %s is refused: it leaves https",
                  strip_address_queries(t.refused_redirect).c_str());
    throw transfer_failure(rc, errbuf, options, spec, t);
  }
  if (t.error) std::rethrow_exception(t.error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw Interrupted();
  if (rc == CURLE_WRITE_ERROR && t.stopped_by_head) return t.response;
  if (rc != CURLE_OK) throw transfer_failure(rc, errbuf, options, spec, t);
  if (t.streaming) {
    t.deliver_head();  // an empty body never reached the write callback
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    char* url = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
    if (url) t.response.url = url;
  }
  return t.response;
}

}  // namespace

HttpResponse HttpSession::get(const std::string& url, const QueryParams& query) {
  Transfer t;
  RequestSpec spec;
  spec.url = with_query(url, query);
  return perform(impl_->curl, impl_->error, impl_->options, spec, t);
}

HttpResponse HttpSession::post(const std::string& url, const QueryParams& query,
                               const std::string& body, const std::vector<std::string>& headers) {
  Transfer t;
  RequestSpec spec;
  spec.method = Method::kPost;
  spec.url = with_query(url, query);
  spec.body = &body;
  spec.headers = &headers;
  return perform(impl_->curl, impl_->error, impl_->options, spec, t);
}

HttpResponse HttpSession::head(const std::string& url) {
  Transfer t;
  RequestSpec spec;
  spec.method = Method::kHead;
  spec.url = url;
  spec.follow = false;
  return perform(impl_->curl, impl_->error, impl_->options, spec, t);
}

HttpResponse HttpSession::request(const std::string& method, const std::string& url,
                                  const std::string& body,
                                  const std::vector<std::string>& headers) {
  Transfer t;
  RequestSpec spec;
  spec.url = url;
  spec.headers = &headers;
  spec.follow = false;
  if (method == "GET") {
    spec.method = Method::kGet;
  } else if (method == "POST") {
    spec.method = Method::kPost;
    spec.body = &body;
  } else {
    spec.method = Method::kCustom;
    spec.custom = method;
    if (!body.empty()) spec.body = &body;
  }
  return perform(impl_->curl, impl_->error, impl_->options, spec, t);
}

HttpResponse HttpSession::get_streamed(const std::string& url, const QueryParams& query,
                                       const std::string& extra_cookies, const HeadFn& on_head,
                                       const ChunkFn& on_chunk,
                                       const std::vector<std::string>& headers) {
  Transfer t;
  t.streaming = true;
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;
  RequestSpec spec;
  spec.url = with_query(url, query);
  spec.extra_cookies = extra_cookies;
  spec.headers = &headers;
  return perform(impl_->curl, impl_->error, impl_->options, spec, t);
}

}  // namespace hw
