// The chromedriver service: chromedriver started on a free port in a
// process group of its own, with a private short TMPDIR for everything the
// browser leaves behind, and stopped for certain however the run ends.
// Its output is read all the time so that a full pipe never blocks it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/scratch_dir.h"
#include "platform/subprocess.h"

namespace hw {

class ChromeDriverService {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts `driver` ("chromedriver --port=0") with TMPDIR set to a new
  // directory under /tmp and `env` added to its environment, reads the port
  // it reports and waits until GET /status says it is ready. A start that
  // ends because the port it picked was taken meanwhile is repeated, up to
  // three starts in all. Throws
  // ProcessError (with chromedriver's output) when it does not start or does
  // not become ready, Interrupted on Ctrl+C; nothing is left running then.
  explicit ChromeDriverService(const std::string& driver, const Env& env = {});
  // stop().
  ~ChromeDriverService();
  ChromeDriverService(const ChromeDriverService&) = delete;
  ChromeDriverService& operator=(const ChromeDriverService&) = delete;

  // "http://127.0.0.1:PORT".
  std::string endpoint() const;
  int port() const { return port_; }
  // chromedriver's pid, which is also its process group on POSIX.
  int pid() const { return process_ ? process_->pid() : -1; }
  const std::string& temp_dir() const { return tmp_->path(); }

  // Asks chromedriver to shut down (GET /shutdown), waits a little, then
  // ends its whole process group (TERM, then KILL) and removes the private
  // temporary directory. Never throws; safe to call twice.
  void stop() noexcept;

 private:
  // Reads chromedriver's output until it names its port (returns true).
  // Returns false when it ended because its port was taken and `may_retry`;
  // throws ProcessError when it ended otherwise or named no port in time.
  bool read_port(const std::string& driver, bool may_retry);
  // True when chromedriver's output so far says its port was in use.
  bool port_was_taken() const;
  void wait_ready();
  void start_draining();

  std::unique_ptr<ScratchDir> tmp_;
  std::unique_ptr<Subprocess> process_;
  std::thread drain_;
  std::atomic<bool> draining_{false};
  std::vector<std::string> startup_lines_;
  int port_ = 0;
};

}  // namespace hw
