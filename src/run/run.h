// The run from start to exit.
#pragma once

#include "platform/platform.h"

namespace dovrane {

inline constexpr int EXIT_DONE = 0;         // a completed run, or the usage screen asked for
inline constexpr int EXIT_USAGE_ERROR = 1;  // the usage screen with an error line
// After a failure stop the exit status is the error number.

// Runs Dovrane once on `os` and returns the exit status. A failure stop ends the process through
// Platform::exit_process instead of returning.
int run_dovrane(Platform& os);

}  // namespace dovrane
