#include "platform/terminal_posix.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <thread>

namespace dovrane {

namespace {

// What a signal handler needs to put the terminal back; set only while a wait is in progress.
int g_terminal_fd = -1;
termios g_saved_mode;

// The signals that end the process by default while it waits, the two that the keyboard sends
// (Ctrl-C, Ctrl-\) included.
constexpr int kRestoringSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void restore_and_reraise(int signal_number) {
  if (g_terminal_fd >= 0) ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Puts the terminal into non-canonical mode without echo for its lifetime, and makes the
// terminating signals restore the saved mode before they take effect. A signal that is ignored
// when the wait begins (the process was started so) stays ignored.
class RawModeGuard {
 public:
  RawModeGuard(int fd, const termios& saved) : fd_(fd) {
    g_saved_mode = saved;
    g_terminal_fd = fd;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      ::sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kRestoringSignals[i], &action, nullptr);
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawModeGuard() {
    ::tcsetattr(fd_, TCSANOW, &g_saved_mode);
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
      ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    g_terminal_fd = -1;
  }
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

 private:
  int fd_;
  struct sigaction previous_[std::size(kRestoringSignals)];
};

// Reads one byte; false at the end of input or on a read error.
bool read_byte(int fd) {
  char byte;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

int posix_terminal_width(int fd) {
  winsize size;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool posix_locale_is_utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void posix_wait_for_key(int fd) {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ::tcflush(fd, TCIFLUSH);
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) return;
  RawModeGuard guard(fd, saved);
  if (!read_byte(fd)) return;
  // A key such as an arrow sends several bytes in a burst: take the rest of it too.
  pollfd more{fd, POLLIN, 0};
  char rest[64];
  while (::poll(&more, 1, 30) > 0 && (more.revents & POLLIN)) {
    if (::read(fd, rest, sizeof rest) <= 0) break;
  }
}

}  // namespace dovrane
