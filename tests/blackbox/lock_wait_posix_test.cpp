// The wait for a lock that another process holds for good ends after ten seconds with 70,
// however the caller left SIGALRM (the signal that ends the wait): at its default, ignored, or
// blocked. Three runs wait at the same time, one per way.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPointers = le16(1) + record(2, 1, 5);

struct Waiter {
  const char* name;
  std::vector<std::string> env_options;  // how /usr/bin/env leaves SIGALRM for the run
  pid_t pid = -1;
  int status = -1;  // the exit status; -1 while running or after a signal
  Clock::duration waited{};
};

TEST(LockWait, EndsAfterTenSecondsHoweverSigalrmWasLeft) {
  if (::access("/usr/bin/env", X_OK) != 0) GTEST_SKIP() << "/usr/bin/env is missing";
  ScratchDir dir;
  std::vector<Waiter> waiters = {
      {"default", {}}, {"ignored", {"--ignore-signal=ALRM"}}, {"blocked", {"--block-signal=ALRM"}}};
  std::vector<int> locks;
  for (const Waiter& w : waiters) {
    const std::string game = w.name;
    write_game(dir, game, {1, 0, 1});
    dir.write(game + "/dovrane.txt", "AB\r\nC\r\n");
    dir.write(game + "/messpnt.ext", kPointers);
    const std::string pointers = dir / (game + "/messpnt.ext");
    const int fd = ::open(pointers.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(fd >= 0 && ::flock(fd, LOCK_EX) == 0) << pointers << ": " << std::strerror(errno);
    locks.push_back(fd);
  }

  const auto started = Clock::now();
  for (Waiter& w : waiters) {
    Invocation run;
    run.program = "/usr/bin/env";
    run.args = w.env_options;
    run.args.insert(run.args.end(), {dovrane_binary(), dos_path(dir, w.name), "/NDT", "/NTS"});
    w.pid = start_binary(run, dir / (std::string(w.name) + ".out"));
  }
  // A run that waits for good is stopped after 16 seconds.
  std::size_t running = waiters.size();
  while (running > 0 && Clock::now() - started < 16s) {
    for (Waiter& w : waiters) {
      int status = 0;
      if (w.pid < 0 || ::waitpid(w.pid, &status, WNOHANG) != w.pid) continue;
      w.waited = Clock::now() - started;
      w.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      w.pid = -1;
      --running;
    }
    std::this_thread::sleep_for(10ms);
  }
  for (Waiter& w : waiters) {
    if (w.pid < 0) continue;
    ::kill(w.pid, SIGKILL);
    ::waitpid(w.pid, nullptr, 0);
    w.waited = Clock::now() - started;
  }
  for (int fd : locks) ::close(fd);

  for (const Waiter& w : waiters) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.status, 70);
    EXPECT_GE(w.waited, 10s);
    EXPECT_LT(w.waited, 13s);
    EXPECT_EQ(masked(dir.read(std::string(w.name) + ".out")),
              kBanner + kAbcEcho + masked_report("Permission denied"));
    EXPECT_EQ(dir.read(std::string(w.name) + "/messpnt.ext"), kPointers);
    EXPECT_FALSE(dir.exists(std::string(w.name) + "/mess.ext"));
  }
}

}  // namespace
}  // namespace dovrane::test
