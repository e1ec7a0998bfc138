// download_a_file reads as its steps, each a function of its own sharing one
// Transfer: address class, final path, skip test, old copy, partial file,
// body, completion. A probe-first address runs them in that order between a
// HEAD and the GET; a stream-first one has no HEAD, so everything after the
// final path happens inside the GET, between its headers and its first chunk.
#include "dltool/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "dltool/hosts.h"
#include "dltool/progress.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A whole number from a header value; nullopt when it is not one.
std::optional<long long> whole_number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  size_t used = 0;
  try {
    long long v = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string tenth(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The skip test: the entry at `path` has the server's time and size.
bool already_complete(const fs::path& path, const HeaderMap& headers) {
  auto modified = headers.get("Last-Modified");
  auto length = whole_number(headers.get("Content-Length"));
  if (!modified || !length) return false;
  auto server_time = parse_http_date(*modified);
  auto local_time = modification_time(path);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!server_time || !local_time || ec) return false;
  return static_cast<long double>(*server_time) == *local_time &&
         static_cast<unsigned long long>(*length) == size;
}

// The partial file, closed however the body ends.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& path) : path_(path) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileError("cannot write " + path.string() + ": " + strerror(errno));
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(const char* data, size_t len) {
    while (len > 0) {
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileError("cannot write " + path_.string() + ": " + strerror(errno));
      data += n;
      len -= static_cast<size_t>(n);
    }
  }
  // Flushes the file to stable storage and closes it: the partial file
  // takes its final name only once its content would survive a power cut.
  void finish() {
    sync_file(fd_, path_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      throw FileError("cannot write " + path_.string() + ": " + strerror(errno));
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// What the steps of one transfer share: the call's arguments, the first
// response's headers and, once the body answers, the partial file and the
// counters of the progress line.
struct Transfer {
  Transfer(Log& log, const std::string& url, const std::string& filename, HttpSession& session,
           std::string cookies, bool debugon)
      : log(log),
        url(url),
        filename(filename),
        session(session),
        cookies(std::move(cookies)),
        debugon(debugon) {}

  Log& log;
  const std::string& url;
  const std::string& filename;  // as the caller passed it
  HttpSession& session;
  std::string cookies;  // sent with the GET requests besides the session's jar
  bool debugon;

  HeaderMap first;  // of the first response: name, skip test, times
  fs::path final_path;
  fs::path partial_path;
  fs::path old_copy;  // the old copy made for this transfer; empty: none
  std::unique_ptr<PartialFile> partial;
  long long announced = 0;  // the body response's Content-Length; 0: unknown
  long long received = 0;
  std::chrono::system_clock::time_point start;
};

// `name` as it may stand in `dir`; a name too long for the file system
// once a suffix is added is shortened, with a warning line.
std::string fitting_name(Log& log, const fs::path& dir, const std::string& name) {
  std::string fitted = shorten_name(name, name_budget(dir));
  if (fitted != name) {
    log.warning("Name " + name + " is too long for the file system; shortened to " + fitted);
  }
  return fitted;
}

// Final path: inside the directory passed (or the working directory) under
// the offered name, or the path passed; either name shortened when the file
// system needs it. False when a directory was passed and the server offers
// no usable name; nothing is written then.
bool choose_final_path(Transfer& t) {
  if (!t.filename.empty() && !fs::is_directory(t.filename)) {
    const fs::path given = t.filename;
    const std::string name = given.filename().string();
    const std::string fitted = fitting_name(t.log, directory_of(given), name);
    t.final_path = fitted == name ? given : given.parent_path() / fitted;
    return true;
  }
  std::string name = offered_name(t.url, t.first);
  if (name.empty() || name == "." || name == "..") {
    t.log.error("No usable file name offered for " + t.url + "; nothing written");
    return false;
  }
  const fs::path dir = t.filename.empty() ? fs::path(".") : fs::path(t.filename);
  name = fitting_name(t.log, dir, name);
  t.final_path = t.filename.empty() ? fs::path(name) : dir / name;
  return true;
}

// Skip test: true (and the skip line) when an entry at the final path has
// the server's time and size.
bool skip_test(Transfer& t) {
  if (!entry_exists(t.final_path) || !already_complete(t.final_path, t.first)) return false;
  t.log.info("File " + t.final_path.string() + " already fully downloaded - skipping");
  return true;
}

// Old copy: an entry at the final path is kept under an old-copy name.
void keep_old_copy(Transfer& t) {
  if (entry_exists(t.final_path)) t.old_copy = keep_as_old_copy(t.log, t.final_path);
}

// True when the regular files `a` and `b` hold the same bytes: sizes first,
// contents only when they match. False when either cannot be read.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  if (!fs::is_regular_file(a, ec1) || !fs::is_regular_file(b, ec2)) return false;
  if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> buf_a(1 << 16), buf_b(1 << 16);
  while (in_a && in_b) {
    in_a.read(buf_a.data(), static_cast<std::streamsize>(buf_a.size()));
    in_b.read(buf_b.data(), static_cast<std::streamsize>(buf_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        std::memcmp(buf_a.data(), buf_b.data(), static_cast<size_t>(in_a.gcount())) != 0) {
      return false;
    }
  }
  return in_a.eof() && in_b.eof();
}

// Identical old copy: a new version that brought the same bytes (only its
// date changed) needs no old copy, since the bytes stand at the final path.
// Removed with an info line; kept when the removal fails.
void drop_identical_old_copy(Transfer& t) {
  if (t.old_copy.empty() || !same_bytes(t.old_copy, t.final_path)) return;
  std::error_code ec;
  fs::remove(t.old_copy, ec);
  if (!ec)
    t.log.info("Removed " + t.old_copy.string() + ": the same bytes as " + t.final_path.string());
}

// Partial file: opened for the body, truncating one left by an earlier
// attempt.
void open_partial_file(Transfer& t) {
  t.partial_path = t.final_path.string() + ".incomplete";
  t.partial = std::make_unique<PartialFile>(t.partial_path);
}

// The start line, the counters and the partial file, once the body
// response has answered 200.
void start_body(Transfer& t, const HttpResponse& body) {
  if (t.debugon) {
    t.log.debug("Starting download of " + t.url + " \u2192 " + t.final_path.string(), true);
  } else {
    t.log.info("Starting download of " + t.final_path.string());
  }
  t.start = std::chrono::system_clock::now();
  t.announced = whole_number(body.headers.get("Content-Length")).value_or(0);
  open_partial_file(t);
}

// Body: one chunk written to the partial file, then the progress line.
void receive_chunk(Transfer& t, const char* data, size_t len) {
  t.partial->write(data, len);
  t.received += static_cast<long long>(len);
  double elapsed =
      std::chrono::duration<double>(std::chrono::system_clock::now() - t.start).count();
  if (elapsed == 0) elapsed = 1;
  double speed = static_cast<double>(t.received) / elapsed / 1024;
  std::string prefix = tenth(static_cast<double>(t.received) / 1024 / 1024) + "/" +
                       tenth(static_cast<double>(t.announced) / 1024 / 1024) + " MB (" +
                       tenth(speed) + " KB/s)";
  printProgressBar(t.log, t.received, t.announced, prefix, t.final_path.filename().string(), false);
}

// The GET that brings the body. `on_head` sees its status and headers and
// says whether the body is wanted.
void request_body(Transfer& t, const HttpSession::HeadFn& on_head) {
  t.session.get_streamed(t.url, {}, t.cookies, on_head,
                         [&t](const char* data, size_t len) { receive_chunk(t, data, len); });
}

// Completion: the partial file takes the final name; then the size check
// and the server's time. True when the file is complete.
bool complete(Transfer& t) {
  t.partial->finish();
  std::error_code ec;
  fs::rename(t.partial_path, t.final_path, ec);
  if (ec) {
    throw FileError("cannot rename " + t.partial_path.string() + " to " + t.final_path.string() +
                    ": " + ec.message());
  }
  sync_directory(directory_of(t.final_path));
  auto size = fs::file_size(t.final_path, ec);
  if (ec) throw FileError("cannot read the size of " + t.final_path.string() + ": " + ec.message());
  t.log.debug("filename: " + t.filename + ", disk: " + std::to_string(size) +
                  ", http: " + std::to_string(t.announced),
              t.debugon);
  if (t.announced != 0 && static_cast<unsigned long long>(t.announced) != size) {
    t.log.info("Size on Disk differs from HTTP");
    return false;
  }
  auto modified = t.first.get("Last-Modified");
  if (modified && !modified->empty()) {
    auto seconds = parse_http_date(*modified);
    if (!seconds) throw FormatError("Last-Modified of " + t.url + " is not a date: " + *modified);
    set_file_times(t.final_path, *seconds);
  }
  drop_identical_old_copy(t);
  return true;
}

}  // namespace

std::string shorten_name(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t point = name.rfind('.');
  std::string extension = point == std::string::npos || point == 0 ? "" : name.substr(point);
  if (extension.size() >= limit) extension.clear();  // no stem would be left beside it
  size_t keep = limit - extension.size();
  // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

size_t name_budget(const fs::path& dir) {
  size_t limit = name_limit(dir);
  return limit > kSuffixRoom ? limit - kSuffixRoom : 1;
}

fs::path keep_as_old_copy(Log& log, const fs::path& path) {
  const std::string stamped = path.string() + "_" + format_local(log.clock().now(), "%Y%m%d%H%M%S");
  for (int n = 1;; ++n) {
    fs::path old = stamped + (n == 1 ? "" : "_" + std::to_string(n)) + ".old";
    if (entry_exists(old)) continue;
    log.info("Renaming " + path.string() + " \u2192 " + old.string());
    // Only a name that appeared since the look above is refused; then the
    // next one is tried.
    if (rename_no_replace(path, old)) return old;
  }
}

bool is_stream_first(const std::string& url) {
  return starts_with(url, std::string("https://") + storefront::kMirrorHostPrefix + ".") ||
         starts_with(url, std::string("https://") + storefront::kObjectStoreHost);
}

std::string offered_name(const std::string& url, const HeaderMap& headers) {
  std::string name;
  auto disposition = headers.get("Content-Disposition");
  size_t at = disposition ? disposition->rfind("filename=") : std::string::npos;
  if (at != std::string::npos) {
    name = disposition->substr(at + 9);
    const char* strip = "\"';";
    size_t b = name.find_first_not_of(strip);
    size_t e = name.find_last_not_of(strip);
    name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
  } else {
    name = url.substr(url.rfind('/') + 1);
    name = name.substr(0, name.find('?'));
  }
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  return name;
}

bool download_a_file(Log& log, const std::string& url, const std::string& filename,
                     HttpSession* session, const std::string* cookies, bool rename_old,
                     bool skip_if_identical, bool debugon) {
  std::unique_ptr<HttpSession> own;
  if (!session) {
    own = std::make_unique<HttpSession>();
    session = own.get();
  }
  Transfer t{log, url, filename, *session, cookies ? *cookies : "", debugon};
  if (is_stream_first(url)) {
    // The first response brings the body: name, old copy and partial file
    // are settled between its headers and its first chunk.
    bool receiving = false;
    request_body(t, [&](const HttpResponse& r) {
      if (r.status != 200) return false;
      t.first = r.headers;
      if (!choose_final_path(t)) return false;
      // The skip test before a byte of the body is read: a complete file
      // costs a rerun the headers alone.
      if (skip_if_identical && skip_test(t)) return false;
      if (rename_old) keep_old_copy(t);
      start_body(t, r);
      return receiving = true;
    });
    if (!receiving) return false;
  } else {
    HttpResponse head = session->head(url);
    if (head.status != 200) return false;
    t.first = head.headers;
    if (!choose_final_path(t)) return false;
    if (skip_if_identical && skip_test(t)) return false;
    bool receiving = false;
    request_body(t, [&](const HttpResponse& r) {
      if (r.status != 200) {
        log.error("GET request failed (" + std::to_string(r.status) + ")");
        return false;
      }
      if (rename_old) keep_old_copy(t);
      start_body(t, r);
      return receiving = true;
    });
    if (!receiving) return false;
  }
  return complete(t);
}

}  // namespace hw
