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

// The skip test of a transfer whose final path is `path`, on the headers of
// its first response: true (with the skip line) when the entry there
// already has the server's time and size.
bool skip_complete(Log& log, const fs::path& path, const HeaderMap& headers) {
  if (!entry_exists(path) || !already_complete(path, headers)) return false;
  log.info("File " + path.string() + " already fully downloaded - skipping");
  return true;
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
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
      throw FileError("cannot write " + path_.string() + ": " + strerror(errno));
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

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
  const std::string extra_cookies = cookies ? *cookies : "";
  const bool stream_first = is_stream_first(url);

  HttpResponse first;
  fs::path final_path;
  bool refused = false;  // status not 200: nothing on disk changed
  bool skipped = false;  // nothing was written at the destination
  std::unique_ptr<PartialFile> partial;
  fs::path partial_path;
  std::string old;  // the old copy made for this transfer, if any
  long long count = 0, announced = 0;
  std::chrono::system_clock::time_point start;
  std::string suffix;

  // Steps that need the first response: the name and the final path.
  auto place = [&](const HttpResponse& r) -> bool {
    std::string name = offered_name(url, r.headers);
    if (filename.empty() || fs::is_directory(filename)) {
      if (name.empty() || name == "." || name == "..") {
        log.error("No usable file name offered for " + url + "; nothing written");
        return false;
      }
      final_path = fs::path(filename.empty() ? "." : filename) / name;
      if (filename.empty()) final_path = name;
    } else {
      final_path = filename;
    }
    return true;
  };

  // Old copy, start line, counters and the partial file, once the body
  // response has answered 200.
  auto begin_body = [&](const HttpResponse& body) {
    if (rename_old && entry_exists(final_path)) {
      old = final_path.string() + "_" + format_local(log.clock().now(), "%Y%m%d%H%M%S") + ".old";
      log.info("Renaming " + final_path.string() + " \u2192 " + old);
      std::error_code ec;
      if (entry_exists(old)) fs::remove(old, ec);
      fs::rename(final_path, old, ec);
      if (ec)
        throw FileError("cannot rename " + final_path.string() + " to " + old + ": " +
                        ec.message());
    }
    if (debugon) {
      log.debug("Starting download of " + url + " \u2192 " + final_path.string(), true);
    } else {
      log.info("Starting download of " + final_path.string());
    }
    start = std::chrono::system_clock::now();
    announced = whole_number(body.headers.get("Content-Length")).value_or(0);
    suffix = final_path.filename().string();
    partial_path = final_path.string() + ".incomplete";
    partial = std::make_unique<PartialFile>(partial_path);
  };

  auto on_chunk = [&](const char* data, size_t len) {
    partial->write(data, len);
    count += static_cast<long long>(len);
    double elapsed =
        std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
    if (elapsed == 0) elapsed = 1;
    double speed = static_cast<double>(count) / elapsed / 1024;
    std::string prefix = tenth(static_cast<double>(count) / 1024 / 1024) + "/" +
                         tenth(static_cast<double>(announced) / 1024 / 1024) + " MB (" +
                         tenth(speed) + " KB/s)";
    printProgressBar(log, count, announced, prefix, suffix, false);
  };

  if (stream_first) {
    session->get_streamed(
        url, {}, extra_cookies,
        [&](const HttpResponse& r) {
          first = r;
          if (r.status != 200) return refused = true, false;
          if (!place(r)) return skipped = true, false;
          // The skip test before a byte of the body is read: a complete
          // file costs a rerun the headers alone.
          if (skip_if_identical && skip_complete(log, final_path, r.headers)) {
            return skipped = true, false;
          }
          begin_body(r);
          return true;
        },
        on_chunk);
    if (refused || skipped) return false;
  } else {
    first = session->head(url);
    if (first.status != 200) return false;
    if (!place(first)) return false;
    if (skip_if_identical && skip_complete(log, final_path, first.headers)) return false;
    session->get_streamed(
        url, {}, extra_cookies,
        [&](const HttpResponse& r) {
          if (r.status != 200) {
            log.error("GET request failed (" + std::to_string(r.status) + ")");
            return refused = true, false;
          }
          begin_body(r);
          return true;
        },
        on_chunk);
    if (refused) return false;
  }

  partial->close();
  std::error_code ec;
  fs::rename(partial_path, final_path, ec);
  if (ec)
    throw FileError("cannot rename " + partial_path.string() + " to " + final_path.string() + ": " +
                    ec.message());
  auto size = fs::file_size(final_path, ec);
  if (ec) throw FileError("cannot read the size of " + final_path.string() + ": " + ec.message());
  log.debug("filename: " + filename + ", disk: " + std::to_string(size) +
                ", http: " + std::to_string(announced),
            debugon);
  if (announced != 0 && static_cast<unsigned long long>(announced) != size) {
    log.info("Size on Disk differs from HTTP");
    return false;
  }
  auto modified = first.headers.get("Last-Modified");
  if (modified && !modified->empty()) {
    auto t = parse_http_date(*modified);
    if (!t) throw FormatError("Last-Modified of " + url + " is not a date: " + *modified);
    set_file_times(final_path, *t);
  }
  // A new version that brought the same bytes (only its date changed) needs
  // no old copy: the bytes stand at the final path.
  if (!old.empty() && same_bytes(old, final_path)) {
    std::error_code ec;
    fs::remove(old, ec);
    if (!ec) log.info("Removed " + old + ": the same bytes as " + final_path.string());
  }
  return true;
}

}  // namespace hw
