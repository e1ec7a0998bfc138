#include <signal.h>
#include <unistd.h>

#include "core/errors.h"
#include "platform/interrupt.h"

namespace hw {
namespace {

volatile sig_atomic_t g_signals = 0;

void on_signal(int sig) {
  if (g_signals > 0) {
    // Second signal: leave now. Child processes are reaped by their
    // watchdogs when our end of their pipe closes.
    _exit(128 + sig);
  }
  g_signals = 1;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal (or a scheduler's hang-up) ends the run as SIGTERM
  // does: the marker at the item, the library page written.
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_signals > 0; }

void throw_if_interrupted() {
  if (interrupted()) throw Interrupted();
}

}  // namespace hw
