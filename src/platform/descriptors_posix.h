// Opening descriptors on POSIX so that none of them takes the number of a standard stream.
#pragma once

#include <sys/types.h>

namespace dovrane {

// openat(2) with EINTR retried: `path` below the directory `directory_fd` (or AT_FDCWD). A
// descriptor that would be 0, 1 or 2 (the caller started the program with that standard stream
// closed) is moved above them and the stream's number is given to /dev/null, so that console
// output and the key wait never reach a game file. Returns -1 with errno set when the open fails.
int open_descriptor_at(int directory_fd, const char* path, int flags, mode_t mode = 0);

}  // namespace dovrane
