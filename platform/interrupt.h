// Ctrl+C, SIGTERM and SIGHUP: the first sets a flag that transfers and waits check,
// so the run ends like an error would (marker kept, browser closed, partial
// file left as partial). A second one ends the process at once.
#pragma once

namespace hw {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. Call once at start.
void install_interrupt_handlers();

// True once one of those signals has arrived.
bool interrupted();

// Throws Interrupted when interrupted() is true.
void throw_if_interrupted();

}  // namespace hw
