// The program's start and end: banner, settings file, the run, the closing
// lines, and the one place where an error that nobody handled becomes its
// description on the error stream and exit status 1.
#pragma once

#include <functional>
#include <istream>

#include "app/arguments.h"
#include "app/log.h"
#include "app/settings.h"
#include "net/http_session.h"

namespace hw {

// What differs between Windows and other systems. Tests turn the Windows
// behaviour on under Linux.
struct PlatformSwitch {
  bool windows = false;
  // Windows: standard input is a console, where a person can press ENTER.
  // Only then is there a prompt: from a pipe, a file or NUL (a scheduled
  // task) the program ends at once.
  bool console_input = true;
  // Windows: the console is the program's own (a double-click), whose
  // window closes with it: the prompt also follows an error that ends the
  // run, so that it can be read.
  bool own_console = false;
};

using RunFn = std::function<void(const Settings&, Log&)>;

// The entry in the working directory: prints the banner, creates the
// settings file when there is none (on Windows: prompt, status 1), reads
// it, calls `run`, prints the closing lines. Input at its end at a prompt
// ends the wait. Returns the exit status; any
// error that reaches it is described on the error stream (status 1).
int run_entry(Log& log, std::istream& in, PlatformSwitch platform, const RunFn& run);

// The real program: console, clock, storefront, and the run, whose HTTP
// sessions add what they stream to `received` (for a report once the
// entry has returned), as `choices` ask.
int entry(TransferCounter& received, const RunChoices& choices = {});

}  // namespace hw
