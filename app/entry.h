// The program's start and end: banner, settings file, the run, the closing
// lines, and the one place where an error that nobody handled becomes its
// description on the error stream and exit status 1.
#pragma once

namespace hw {

// Runs hoardwick in the working directory with the real console, clock and
// storefront; returns the exit status.
int entry();

}  // namespace hw
