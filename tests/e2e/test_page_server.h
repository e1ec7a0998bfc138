// A small TLS web server for browser tests: pages and images by path, any
// of them slow or never answering, and jQuery at /jquery.js. Every host of
// the test certificate (localhost, cdn.localhost, ...) reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace hw {

class TestPageServer {
 public:
  // Listens on 127.0.0.1 at a free port with the test certificate.
  TestPageServer();
  // Stops, also ending requests that were told never to answer.
  ~TestPageServer();
  TestPageServer(const TestPageServer&) = delete;
  TestPageServer& operator=(const TestPageServer&) = delete;

  int port() const { return port_; }
  // "https://HOST:PORT" + path.
  std::string url(const std::string& path, const std::string& host = "localhost") const;

  // Serves `body` at `path` with `type`, after `delay`.
  void add(const std::string& path, std::string body, std::string type = "text/html",
           std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // A request for `path` gets no answer until the server stops.
  void hang(const std::string& path);

  // The paths requested so far, in order ("/a.png").
  std::vector<std::string> requests() const;

  // A small PNG, for image responses.
  static std::string png();

 private:
  struct Resource {
    std::string body, type;
    std::chrono::milliseconds delay{0};
    bool hang = false;
  };

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::vector<std::string> requests_;
};

}  // namespace hw
