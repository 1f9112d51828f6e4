// The wait for an advisory lock that another process holds, on POSIX.
#pragma once

#include <chrono>

namespace dovrane {

// Takes an exclusive flock on `fd`, waiting for it at most `patience`. The wait blocks in the
// kernel and is ended by a timer's SIGALRM when the patience runs out; SIGALRM's previous handler
// and the signal mask are back in place when it returns. Where no timer can be had, the lock is
// polled instead. Returns 0 once the lock is held, EWOULDBLOCK when the patience ran out, else the
// errno of the failure.
int posix_flock_within(int fd, std::chrono::milliseconds patience);

}  // namespace dovrane
