// Ctrl+C on Windows: a console control handler, which the system calls on
// a thread of its own. Ctrl+C and Ctrl+Break set the flag, as SIGINT does
// on POSIX; closing the console window (or logging off, shutting down)
// sets it too and then holds the handler for a few seconds, since the
// system ends the process as soon as the handler returns: the run has that
// long to leave its marker and partial file as an interrupted run does.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/errors.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

std::atomic<int> g_events{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (g_events.fetch_add(1) > 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
    // Second Ctrl+C: leave now. The children end with their job objects.
    _exit(130);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system allows about five seconds; the process ends when the main
    // thread returns from main, which it does as soon as it has unwound.
    Sleep(4500);
  }
  return TRUE;
}

}  // namespace

void install_interrupt_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return g_events.load() > 0; }

void throw_if_interrupted() {
  if (interrupted()) throw Interrupted();
}

}  // namespace hw
