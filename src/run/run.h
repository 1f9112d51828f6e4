// The run from start to exit.
#pragma once

#include "platform/platform.h"

namespace dovrane {

inline constexpr int EXIT_DONE = 0;         // a completed run, or the usage screen asked for
inline constexpr int EXIT_USAGE_ERROR = 1;  // the usage screen with an error line
// After a failure stop the exit status is the error number.

// Runs Dovrane once on `os` and returns the exit status. A failure stop ends the process through
// Platform::exit_process instead of returning.
// Memory that runs out on the way is the failure stop with 7 "Out of memory".
int run_dovrane(Platform& os);

// For a start at which not even the command tail fits in memory: shows the banner and ends the
// process through the failure stop with 7 "Out of memory", as a run that ran out of memory at its
// first step does. Never returns.
[[noreturn]] void stop_out_of_memory(Platform& os);

}  // namespace dovrane
