#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace hw {

void prepare_console() {}

bool is_terminal(int fd) { return isatty(fd) != 0; }

int terminal_columns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

bool console_closes_with_program() { return false; }

bool input_is_console() { return isatty(0) != 0; }

bool console_is_own() { return false; }

}  // namespace hw
