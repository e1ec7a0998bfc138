#include "platform/chromedriver_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/errors.h"
#include "platform/http_session.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;
constexpr auto kShutdownWait = 2s;

constexpr const char* kTempPattern = "/tmp/hwcd.XXXXXX";
constexpr const char* kTempPrefix = "hwcd.";

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/PID/stat); empty when there is no such process. With the pid it
// names a process for certain, even after the pid is reused.
std::string process_start(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return "";
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

// A run that was killed (SIGKILL) could not remove its directory; the
// watchdog ended its processes. Each directory names its owner, so the next
// run removes the directories whose owner is gone.
void remove_abandoned_temp_dirs() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (name.rfind(kTempPrefix, 0) != 0 || lstat(entry.path().c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
      continue;
    }
    std::ifstream owner(entry.path() / "owner");
    pid_t pid = 0;
    std::string start;
    if (!(owner >> pid >> start)) {
      // Between mkdtemp and writing the owner; only an old one is abandoned.
      if (time(nullptr) - st.st_mtime < 600) continue;
    } else if (process_start(pid) == start) {
      continue;
    }
    fs::remove_all(entry.path(), ec);
  }
}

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
  remove_abandoned_temp_dirs();
  tmp_ = std::make_unique<ScratchDir>(kTempPattern);
  std::ofstream(tmp_->path() + "/owner") << getpid() << " " << process_start(getpid()) << "\n";
  Env child_env = env;
  child_env.emplace_back("TMPDIR", tmp_->path());
  process_ = std::make_unique<Subprocess>(SpawnOptions{{driver, "--port=0"}, child_env});
  try {
    read_port(driver);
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

void ChromeDriverService::read_port(const std::string& driver) {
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
        throw ProcessError(driver + " ended before it was ready:" + output());
      }
      continue;
    }
    startup_lines_.push_back(line->text);
    std::smatch m;
    if (std::regex_search(line->text, m, kStarted)) {
      port_ = std::stoi(m[1]);
      if (port_ > 0) return;
    }
  }
  throw ProcessError(driver + " reported no port within 30 s:" + output());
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
