#include "app/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/run.h"
#include "platform/errors.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

// Writes a new settings file; never replaces an existing entry of that
// name (O_EXCL), so a file the user has is never overwritten. A file that
// could not be written whole is removed again: cut short, it would still
// read as a valid settings file on the next start (a truncated path).
void create_settings_file(const Settings& settings, const std::string& eol) {
  std::string text = settings.file_text(eol);
  int fd = open(kConfigFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError(std::string("cannot create ") + kConfigFile + ": " + strerror(errno));
  int write_errno = 0;
  for (size_t done = 0; done < text.size() && write_errno == 0;) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      write_errno = errno;
    } else if (n == 0) {
      write_errno = EIO;
    }
  }
  if (close(fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0) {
    unlink(kConfigFile);
    throw FileError(std::string("cannot write ") + kConfigFile + ": " + strerror(write_errno));
  }
}

// "Press ENTER to exit", then one line of input.
void wait_for_enter(Log& log, std::istream& in) {
  log.write("Press ENTER to exit", true);
  std::string line;
  if (!std::getline(in, line)) {
    throw Error("standard input ended while waiting for ENTER");
  }
}

}  // namespace

int run_entry(Log& log, std::istream& in, PlatformSwitch platform, const RunFn& run) {
  try {
    log.write(std::string("hoardwick ") + kVersion + "\n\n", true);
    Settings settings;
    if (!std::filesystem::is_regular_file(kConfigFile)) {
      create_settings_file(settings, platform.windows ? "\r\n" : "\n");
      log.info(std::string("Created new configuration. please edit ") + kConfigFile);
      if (platform.windows) {
        wait_for_enter(log, in);
        return 1;
      }
    }
    settings.read_file(kConfigFile);
    log.set_debug_gate([&settings] { return settings.on("debug_logs"); });
    run(settings, log);
    log.set_debug_gate(nullptr);
    log.empty_line();
    log.write("Done\n", true);
    if (platform.windows) wait_for_enter(log, in);
    return 0;
  } catch (const ExitRequest& e) {
    log.set_debug_gate(nullptr);
    return e.status();
  } catch (const std::exception& e) {
    log.set_debug_gate(nullptr);
    log.describe_error(e);
    return 1;
  }
}

int entry() {
  install_interrupt_handlers();
  std::ios::sync_with_stdio(true);
  Log log(std::cout, std::cerr, system_clock());
#ifdef _WIN32
  PlatformSwitch platform{true};
#else
  PlatformSwitch platform{false};
#endif
  return run_entry(log, std::cin, platform, [](const Settings& settings, Log& l) {
    run_main(settings, l, system_clock());
  });
}

}  // namespace hw
