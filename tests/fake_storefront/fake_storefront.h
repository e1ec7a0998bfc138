// The project's fake storefront: one TLS port with virtual hosts told apart
// by the Host header, and one plain http port (for the video downloader),
// answering from a scenario and logging every request it receives so that
// tests can check what hoardwick sent. Runs in-process (tests) or as the
// fake_storefront executable (demo).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fake_storefront/scenario.h"

namespace hw::fake {

// One request as the server received it.
struct LoggedRequest {
  std::string scheme;  // "https" or "http"
  std::string method;
  std::string host;          // Host header without its port, lower case
  std::string path;          // as sent, before "?", escapes not decoded
  std::string query_string;  // as sent, after "?"; empty when there is none
  Pairs query;               // decoded, in the order sent
  Pairs headers;
  std::string body;
  int status = 0;  // the status the server answered with
  // For a body streamed in pieces ("body_bytes" or a fault): the bytes the
  // server had handed to the connection, and whether they were the whole
  // body. Bytes that still sat in socket buffers when the client closed
  // count as sent, so a cut shows only for a body larger than those
  // buffers (a few MiB on loopback).
  uint64_t body_sent = 0;
  bool body_complete = false;

  // First header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
  // First query parameter of that name.
  std::optional<std::string> param(std::string_view name) const;
  // "GET localhost/my-purchases?page=2", for messages.
  std::string line() const;
  nlohmann::json to_json() const;
};

class FakeStorefront {
 public:
  // Parses the scenario (throws ScenarioError); nothing listens yet.
  // `cert_dir` holds server.crt and server.key. A port of 0 lets the system
  // pick a free one at start() (read it with port()/http_port()); unit tests
  // do that so that they never meet each other or the end-to-end port.
  FakeStorefront(nlohmann::json scenario, std::string scenario_dir, std::string cert_dir, int port,
                 int http_port);
  // Stops the server.
  ~FakeStorefront();
  FakeStorefront(const FakeStorefront&) = delete;
  FakeStorefront& operator=(const FakeStorefront&) = delete;

  // How long a connection may wait for its next request, the first one
  // included, before the server closes it (1 s unless set); takes effect at
  // start().
  void set_keep_alive_seconds(int seconds);

  // Appends every request as one JSON line to `path` from now on.
  void set_log_file(const std::string& path);

  // Binds both ports and serves on threads of its own; returns once
  // connections are accepted. Throws std::runtime_error when a port cannot
  // be bound or the certificates cannot be read.
  void start();
  // Ends every connection, also a stalled or hanging answer, and waits for
  // the server threads. Safe to call twice.
  void stop();

  // Replaces the routes (and restarts every "responses" sequence) while
  // running. Throws ScenarioError and keeps the old routes then.
  void replace_scenario(const nlohmann::json& scenario, const std::string& scenario_dir);

  // Every request received so far, in the order received.
  std::vector<LoggedRequest> requests() const;
  void clear_requests();
  // Waits until a request that `pred` accepts has been answered (or was
  // already); false after `timeout`.
  bool wait_for_request(const std::function<bool(const LoggedRequest&)>& pred,
                        std::chrono::milliseconds timeout) const;

  std::optional<SessionCookie> session_cookie() const;
  int port() const;
  int http_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hw::fake
