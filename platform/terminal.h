// The console hoardwick writes to: whether a stream is a terminal, its
// width, and what the system needs before coloured UTF-8 text shows right.
#pragma once

namespace hw {

// Sets the console up for the program's output: on Windows the UTF-8 code
// page for output and input and escape sequences (virtual-terminal mode)
// for the colours; nothing elsewhere. Call once at start; never fails (a
// console that refuses keeps its defaults).
void prepare_console();

// True when the descriptor `fd` is a terminal (a console on Windows).
bool is_terminal(int fd);

// The width in columns of the terminal on `fd`; 0 when `fd` is not a
// terminal or reports no width.
int terminal_columns(int fd);

// True where a console window opened for the program closes with it
// (Windows): the program then waits for ENTER before it ends, so that its
// last lines can be read.
bool console_closes_with_program();

// True when standard input is a console, where a person can press ENTER:
// not a pipe, a file, the NUL device or a closed handle.
bool input_is_console();

// True when the console is the program's alone (Windows: it was opened for
// it, by a double-click or a shortcut, and no shell shares it); the window
// then closes as soon as the program ends. False elsewhere.
bool console_is_own();

}  // namespace hw
