#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <initializer_list>

namespace hw {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Output and error are handled apart because one may be redirected while the other is still a
  // console; GetConsoleMode() fails for the redirected one, which is then skipped.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

bool is_terminal(int fd) {
  // _isatty() also says yes for the NUL device; a console has a mode.
  DWORD mode = 0;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

int terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(fd), &info)) return 0;
  // Both edges of the visible window are inclusive, hence the + 1: Left 0 and Right 119 make 120
  // columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool console_closes_with_program() { return true; }

bool input_is_console() {
  // GetStdHandle, not descriptor 0: a process started without an input
  // handle has no descriptor 0 at all.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

bool console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace hw
