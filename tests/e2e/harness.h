// Shared helpers of the end-to-end tests: a scratch directory per test, the
// fake storefront started in-process on the test port, and the test build of
// hoardwick (HW_FAKESTORE_BIN) run as a child process with its output,
// status and time-out, in the foreground or in the background.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fake_storefront/fake_storefront.h"

namespace hw::e2e {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// A fresh directory under the system's temporary directory. The destructor
// removes it, unless the running test has failed: then it stays and its
// path is printed, so the evidence can be inspected.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Writes `content` to `path`, creating missing parent directories; throws
// std::runtime_error when it cannot. Returns `path`.
fs::path write_file(const fs::path& path, std::string_view content);
// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const fs::path& path);

// The cookie file the fake storefront accepts: the Netscape header and one
// line for domain "localhost" (host only, path "/", secure) with the
// scenario's session cookie. Written to dir/"cookies-tolvane.txt" unless
// `options.file_name` says otherwise. Returns the path.
struct CookieOptions {
  std::string file_name = "cookies-tolvane.txt";
  // Seconds since 1970 as text (default: 2100-01-01); empty: a session cookie.
  std::string expiry = "4102444800";
};
fs::path write_cookie_file(const fs::path& dir, const fake::SessionCookie& cookie,
                           const CookieOptions& options = {});

// Every file and directory under `dir`, one per line, sorted, paths relative
// to `dir`: "a/" for a directory, "a/b.zip 1234" (size in bytes) for a
// file. Lets a test compare a whole download tree as one text. The item
// directories' fingerprint lists (SHA256SUMS) are left out: they follow
// from the files, and the library test checks them with sha256sum -c.
std::string tree(const fs::path& dir);

// Removes every "YYYY-MM-DD HH:MM:SS " timestamp prefix, wherever it stands
// (also inside a line, behind the loading text or in the progress line).
std::string strip_timestamps(std::string_view text);

// A HOME for Chromium that trusts the test CA: HOME/.pki/nssdb made with
// certutil. Creates `home`; throws std::runtime_error when certutil fails.
fs::path make_chrome_home(const fs::path& home);

// --- the fake storefront --------------------------------------------------

// tests/fake_storefront/scenarios/<name>.json parsed as JSON (not yet
// started), so a test can add or change routes before it starts the server.
nlohmann::json load_scenario(const std::string& name);
// The directory that scenario files and their body files live in.
std::string scenarios_dir();

// Starts the fake storefront on HW_FAKE_PORT and HW_FAKE_HTTP_PORT with the
// named scenario, or with a scenario built in the test (its "body_file" and
// "include" paths count from scenarios_dir()). Stopped when the pointer
// goes. Throws when the scenario is bad or the ports are taken.
std::unique_ptr<fake::FakeStorefront> start_storefront(const std::string& name);
std::unique_ptr<fake::FakeStorefront> start_storefront(const char* name);
std::unique_ptr<fake::FakeStorefront> start_storefront(const nlohmann::json& scenario);

// --- running the program --------------------------------------------------

struct RunOptions {
  // Default: the test build of hoardwick, without arguments.
  std::vector<std::string> argv = {HW_FAKESTORE_BIN};
  // Set in the child's environment besides the inherited one (replacing a
  // variable of the same name).
  Env env;
  // The child is killed (SIGKILL to its process group) after this long.
  std::chrono::milliseconds timeout = 120s;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // error stream
  bool timed_out = false;
};

// A child started in `dir` (stdin from /dev/null, stdout and stderr on
// pipes, its own process group) whose output is collected by a thread while
// the test goes on.
class BackgroundRun {
 public:
  // Throws std::runtime_error when the program cannot be started.
  BackgroundRun(const fs::path& dir, const RunOptions& options = {});
  // Kills the group if still running and reaps the child.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Waits until standard output contains `text`; false when the child ended
  // or `timeout` passed first.
  bool wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout);
  // True once the child has ended and its output is all read.
  bool finished() const;
  // Sends `sig` to the child alone (as a terminal's Ctrl+C reaches it).
  void signal(int sig);
  // Waits for the child to end, at most `timeout` (then kills its group
  // and marks the result timed out), and returns what it wrote.
  RunResult wait(std::chrono::milliseconds timeout = 120s);
  // Output so far.
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  void collect();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::optional<int> status_;
  bool finished_ = false;  // child reaped and pipes drained
  std::thread reader_;
};

// Runs options.argv in `dir` to its end (or its time-out).
RunResult run_program(const fs::path& dir, const RunOptions& options);
// Runs the test build of hoardwick in `dir` with `env` set besides the
// inherited environment.
RunResult run_hoardwick(const fs::path& dir, const Env& env = {},
                        std::chrono::milliseconds timeout = 120s);

}  // namespace hw::e2e
