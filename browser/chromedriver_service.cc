#include "browser/chromedriver_service.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/errors.h"
#include "net/http_session.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;
constexpr int kStartAttempts = 3;
constexpr auto kShutdownWait = 2s;

std::string temp_pattern() { return scratch_root() + "/hwcd.XXXXXX"; }

// For the service's own loopback requests: no cookies, short guards.
HttpOptions local_options(long stall_seconds) {
  HttpOptions o;
  o.stall_seconds = stall_seconds;
  o.connect_timeout_seconds = 5;
  o.cookie_engine = false;
  o.environment_proxy = false;
  return o;
}

}  // namespace

ChromeDriverService::ChromeDriverService(const std::string& driver, const Env& env) {
  // A short path: the browser's socket paths live under TMPDIR and it fails
  // to start when they pass the 108 bytes of a socket address.
  // A run that was killed (SIGKILL) could not remove its directory; its
  // watchdog ended its processes.
  remove_abandoned_scratch_dirs(temp_pattern());
  tmp_ = std::make_unique<ScratchDir>(temp_pattern());
  Env child_env = env;
  for (const std::string& variable : temp_directory_variables()) {
    child_env.emplace_back(variable, tmp_->path());
  }
  try {
    // Asked for port 0, chromedriver picks a free port and binds it a moment
    // later; when another program took it in between, it ends saying the
    // address is in use, and a new start picks another port.
    for (int attempt = 1;; ++attempt) {
      startup_lines_.clear();
      process_ = std::make_unique<Subprocess>(SpawnOptions{{driver, "--port=0"}, child_env});
      if (read_port(driver, attempt < kStartAttempts)) break;
      process_.reset();
    }
    start_draining();
    wait_ready();
  } catch (...) {
    stop();
    throw;
  }
}

ChromeDriverService::~ChromeDriverService() { stop(); }

std::string ChromeDriverService::endpoint() const {
  // The address, not "localhost": name lookup has nothing to add here.
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool ChromeDriverService::read_port(const std::string& driver, bool may_retry) {
  // The first line says "on port 0"; the real port comes in a later one.
  static const std::regex kStarted(R"(was started successfully on port (\d+))");
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  auto output = [&] {
    std::string text;
    for (const auto& l : startup_lines_) text += "\n  " + l;
    return text;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process_->read_line(100ms);
    if (!line) {
      if (process_->try_wait()) {
        if (may_retry && port_was_taken()) return false;
        throw ProcessError(driver + " ended before it was ready:" + output());
      }
      continue;
    }
    startup_lines_.push_back(line->text);
    std::smatch m;
    if (std::regex_search(line->text, m, kStarted)) {
      port_ = std::stoi(m[1]);
      if (port_ > 0) return true;
    }
  }
  throw ProcessError(driver + " reported no port within 30 s:" + output());
}

bool ChromeDriverService::port_was_taken() const {
  for (const auto& l : startup_lines_) {
    if (l.find("Address already in use") != std::string::npos) return true;
  }
  return false;
}

void ChromeDriverService::start_draining() {
  draining_ = true;
  drain_ = std::thread([this] {
    // Only this thread reads the pipes from here on; lines are dropped.
    try {
      while (draining_) {
        auto start = std::chrono::steady_clock::now();
        if (!process_->read_line(100ms) && std::chrono::steady_clock::now() - start < 50ms) {
          std::this_thread::sleep_for(100ms);  // both streams ended
        }
      }
    } catch (const Interrupted&) {
      // The service is about to be stopped.
    } catch (const std::exception&) {
    }
  });
}

void ChromeDriverService::wait_ready() {
  HttpSession http(local_options(10));
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    throw_if_interrupted();
    try {
      HttpResponse r = http.request("GET", endpoint() + "/status", "", {});
      auto reply = nlohmann::json::parse(r.body, nullptr, false);
      if (r.status == 200 && !reply.is_discarded() &&
          reply.value("value", nlohmann::json{}).value("ready", false)) {
        return;
      }
      last = "HTTP " + std::to_string(r.status);
    } catch (const NetworkError& e) {
      last = e.what();
    }
    if (process_->try_wait()) break;
    std::this_thread::sleep_for(25ms);
  }
  throw ProcessError("chromedriver on port " + std::to_string(port_) +
                     " did not become ready: " + last);
}

void ChromeDriverService::stop() noexcept {
  if (process_) {
    try {
      if (port_ > 0 && !process_->try_wait()) {
        // chromedriver closes the browsers it still has open and ends.
        HttpSession http(local_options(5));
        http.request("GET", endpoint() + "/shutdown", "", {});
        auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
        while (!process_->try_wait() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(20ms);
        }
      }
    } catch (...) {
      // Refused, gone, or Ctrl+C: the group is ended below either way.
    }
    // Browser processes can outlive chromedriver in its group.
    process_->stop(std::chrono::milliseconds(1000));
  }
  draining_ = false;
  if (drain_.joinable()) drain_.join();
  process_.reset();
  if (tmp_) tmp_->remove();
}

}  // namespace hw
