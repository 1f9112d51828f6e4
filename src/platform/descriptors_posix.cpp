#include "platform/descriptors_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dovrane {

int open_descriptor_at(int directory_fd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory_fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // Only a closed standard stream leaves so low a number free: checking here, rather than every
  // stream at start-up, costs a run whose streams are open nothing.
  const int moved = ::fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  if (moved < 0) {
    errno = error;
    return -1;
  }
  // The lowest free number is the one just closed: /dev/null takes it. Where even that cannot be
  // opened, the number stays free and the next open is moved the same way.
  ::open("/dev/null", O_RDWR | O_NOCTTY);
  return moved;
}

}  // namespace dovrane
