#include "app/entry.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/run.h"
#include "core/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace hw {
namespace {

// Writes a new settings file; never replaces an existing entry of that
// name, so a file the user has is never overwritten. The text takes the
// name only once it is whole and on stable storage: cut short (a full disk,
// a power cut), it would still read as a valid settings file on the next
// start, with a truncated path.
void create_settings_file(const Settings& settings, const std::string& eol) {
  if (!write_new_file(kConfigFile, settings.file_text(eol))) {
    throw FileError(std::string("cannot create ") + kConfigFile + ": " + strerror(EEXIST));
  }
}

// "Press ENTER to exit", then one line of input, when a person can give it
// (see PlatformSwitch). Input at its end ends the wait as ENTER does.
void wait_for_enter(Log& log, std::istream& in, PlatformSwitch platform) {
  if (!platform.windows || !platform.console_input) return;
  log.closing("Press ENTER to exit");
  std::string line;
  std::getline(in, line);
}

// After an error that ended the run: the prompt only in a console of the
// program's own, whose window would close before the error is read.
void wait_after_error(Log& log, std::istream& in, PlatformSwitch platform) {
  // Ctrl+C asks for the end, not for a wait.
  if (platform.own_console && !interrupted()) wait_for_enter(log, in, platform);
}

}  // namespace

int run_entry(Log& log, std::istream& in, PlatformSwitch platform, const RunFn& run) {
  try {
    log.write(std::string("hoardwick ") + kVersion + "\n\n", true);
    Settings settings;
    const auto status = std::filesystem::status(kConfigFile);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
      // A FIFO or a device would block the run, or never end.
      throw FileError(std::string("cannot read ") + kConfigFile + ": it is not a regular file");
    }
    if (!std::filesystem::is_regular_file(status)) {
      create_settings_file(settings, platform.windows ? "\r\n" : "\n");
      log.info("Created new configuration. please edit " + settings_file_path());
      if (platform.windows) {
        wait_for_enter(log, in, platform);
        return 1;
      }
    }
    settings.read_file(kConfigFile);
    for (const std::string& warning : settings.warnings()) log.warning(warning);
    log.set_debug_gate([&settings] { return settings.on("debug_logs"); });
    run(settings, log);
    // A signal as the run returned is no success either.
    throw_if_interrupted();
    log.set_debug_gate(nullptr);
    log.closing("\nDone\n");
    wait_for_enter(log, in, platform);
    return 0;
  } catch (const ExitRequest& e) {
    log.set_debug_gate(nullptr);
    wait_after_error(log, in, platform);
    return e.status();
  } catch (const std::exception& e) {
    log.set_debug_gate(nullptr);
    log.describe_error(e);
    wait_after_error(log, in, platform);
    return 1;
  }
}

int entry(TransferCounter& received, const RunChoices& choices) {
  install_interrupt_handlers();
  prepare_console();
  std::ios::sync_with_stdio(true);
  // The JSON lines of --list --json keep standard output to themselves.
  Log log(choices.json ? std::cerr : std::cout, std::cerr, system_clock());
  log.set_output_is_terminal(is_terminal(choices.json ? 2 : 1));
  // A list is its lines, with the warnings and errors that come up.
  log.set_quiet(choices.quiet || choices.list);
  const bool windows = console_closes_with_program();
  PlatformSwitch platform{windows, windows && input_is_console(), windows && console_is_own()};
  return run_entry(log, std::cin, platform, [&](const Settings& settings, Log& l) {
    run_main(settings, l, system_clock(), received, choices);
  });
}

}  // namespace hw
