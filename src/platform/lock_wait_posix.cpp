#include "platform/lock_wait_posix.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

namespace dovrane {

namespace {

using Clock = std::chrono::steady_clock;

// Once the patience has run out the timer fires again at this interval, so that a signal that
// came just before the process blocked again cannot leave it blocked for good.
constexpr std::chrono::milliseconds kRepeat{10};

// Only there to make the blocked flock return with EINTR.
extern "C" void interrupt_wait(int) {}

timespec to_timespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<std::time_t>(seconds.count()),
          static_cast<long>((duration - seconds).count())};
}

// For its lifetime: SIGALRM interrupts system calls (a handler without SA_RESTART) and is not
// blocked, and a timer of the monotonic clock sends it after `delay` and then every kRepeat. The
// timer is deleted, then the signal mask and the handler are put back as they were.
class AlarmTimer {
 public:
  explicit AlarmTimer(std::chrono::nanoseconds delay) {
    struct sigaction action {};
    action.sa_handler = interrupt_wait;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(SIGALRM, &action, &previous_action_) != 0) return;
    handler_set_ = true;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    if (::sigprocmask(SIG_UNBLOCK, &alarm, &previous_mask_) != 0) return;
    mask_set_ = true;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    timer_created_ = true;
    // A zero it_value would disarm the timer instead of firing it at once.
    const itimerspec when{.it_interval = to_timespec(kRepeat),
                          .it_value = to_timespec(std::max(delay, std::chrono::nanoseconds(1)))};
    armed_ = ::timer_settime(timer_, 0, &when, nullptr) == 0;
  }
  ~AlarmTimer() {
    if (timer_created_) ::timer_delete(timer_);
    if (mask_set_) ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    if (handler_set_) ::sigaction(SIGALRM, &previous_action_, nullptr);
  }
  AlarmTimer(const AlarmTimer&) = delete;
  AlarmTimer& operator=(const AlarmTimer&) = delete;

  // Whether the timer runs: a blocking wait will end.
  bool armed() const { return armed_; }

 private:
  struct sigaction previous_action_ {};
  sigset_t previous_mask_{};
  timer_t timer_{};
  bool handler_set_ = false;
  bool mask_set_ = false;
  bool timer_created_ = false;
  bool armed_ = false;
};

}  // namespace

int posix_flock_within(int fd, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  const AlarmTimer timer(patience);
  // Without a timer (none could be created) the lock is polled instead.
  const int operation = timer.armed() ? LOCK_EX : LOCK_EX | LOCK_NB;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    const int error = errno;
    const auto now = Clock::now();
    if (error != EINTR && error != EWOULDBLOCK) return error;
    if (now >= deadline) return EWOULDBLOCK;
    if (error == EWOULDBLOCK) {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

}  // namespace dovrane
