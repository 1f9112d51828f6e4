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

// What the signal handlers need: the terminal, its saved settings and the wait's mode; set only
// while a wait is in progress.
int g_terminal_fd = -1;
termios g_saved_mode;
termios g_wait_mode;

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// A signal that ends the process: the terminal gets its saved settings first.
extern "C" void restore_and_reraise(int signal_number) {
  if (g_terminal_fd >= 0) ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  set_handler(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Ctrl-Z (SIGTSTP): the terminal gets its saved settings, then the process stops by the
// signal's default action, so that the shell has a usable terminal. When the process is continued
// ("fg"), this handler is put back and the terminal is in the wait's mode again; the interrupted
// read is retried, and the wait goes on. Every call here is async-signal-safe.
extern "C" void restore_and_stop(int) {
  const int saved_errno = errno;
  ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  set_handler(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // The process is stopped here until SIGCONT.
  set_handler(SIGTSTP, restore_and_stop);
  ::tcsetattr(g_terminal_fd, TCSANOW, &g_wait_mode);
  errno = saved_errno;
}

// The signals handled during the wait: those that end the process by default, the two that the
// keyboard sends (Ctrl-C, Ctrl-\) included, and the keyboard's stop (Ctrl-Z).
struct WaitSignal {
  int number;
  void (*handler)(int);
};
constexpr WaitSignal kWaitSignals[] = {{SIGINT, restore_and_reraise},
                                       {SIGQUIT, restore_and_reraise},
                                       {SIGTERM, restore_and_reraise},
                                       {SIGHUP, restore_and_reraise},
                                       {SIGTSTP, restore_and_stop}};

// Puts the terminal into non-canonical mode without echo for its lifetime; while it lasts, the
// signals above keep the terminal's saved settings in force whenever the process is not
// running the wait. A signal that is ignored when the wait begins (the process was started so)
// stays ignored.
class RawModeGuard {
 public:
  RawModeGuard(int fd, const termios& saved) : fd_(fd) {
    g_saved_mode = saved;
    g_wait_mode = saved;
    g_wait_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    g_wait_mode.c_cc[VMIN] = 1;
    g_wait_mode.c_cc[VTIME] = 0;
    g_terminal_fd = fd;
    for (std::size_t i = 0; i < std::size(kWaitSignals); ++i) {
      ::sigaction(kWaitSignals[i].number, nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN)
        set_handler(kWaitSignals[i].number, kWaitSignals[i].handler);
    }
    ::tcsetattr(fd_, TCSANOW, &g_wait_mode);
  }
  ~RawModeGuard() {
    // SIGTSTP is held back until its previous action is in place: a stop now must not put the
    // terminal back into the wait's mode when the process is continued.
    sigset_t stop, mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, &mask);
    ::tcsetattr(fd_, TCSANOW, &g_saved_mode);
    for (std::size_t i = 0; i < std::size(kWaitSignals); ++i)
      ::sigaction(kWaitSignals[i].number, &previous_[i], nullptr);
    g_terminal_fd = -1;
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

 private:
  int fd_;
  struct sigaction previous_[std::size(kWaitSignals)];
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
