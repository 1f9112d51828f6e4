// The log's block goes where the log's text ends when the run holds the log's lock, not where it
// ended when the run opened the log: another program that held the lock may have appended to the
// log, or cut it, while the run waited.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/lock_waiters_posix.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;

struct ChangeCase {
  const char* name;
  std::string at_open;     // the log when the run opens it
  std::string while_held;  // the log as the lock's holder leaves it
  std::string log_after;   // the whole log after the run
};

class LogChangedWhileWaiting : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LogChangedWhileWaiting, AppendsWhereTheTextEndsUnderTheLock) {
  if (::access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "/proc/locks cannot be read";
  const ChangeCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", "AB\r\nC\r\n");
  dir.write("game/dovrane.log", c.at_open);
  const std::string log = dir / "game/dovrane.log";
  const int held = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(held >= 0 && ::flock(held, LOCK_EX) == 0) << log << ": " << std::strerror(errno);

  Invocation run;
  run.args = {dos_path(dir, "game"), "/NDT", "/NTS"};
  const pid_t pid = start_binary(run, dir / "run.out");
  const bool waited = await_lock_wait(pid, 8s);
  // The holder rewrites the log in place, as an append or a cut by another program leaves it.
  ASSERT_EQ(::ftruncate(held, 0), 0);
  ASSERT_EQ(::pwrite(held, c.while_held.data(), c.while_held.size(), 0),
            static_cast<ssize_t>(c.while_held.size()));
  ::close(held);
  const int status = wait_binary(pid);

  ASSERT_TRUE(waited) << "the run did not wait for the log's lock";
  EXPECT_EQ(status, 0) << dir.read("run.out");
  EXPECT_EQ(dir.read("game/dovrane.log"), c.log_after);
}

const std::string kEarlier = "earlier\r\n" + kSeparator;
const std::string kOther = "other run\r\n" + kSeparator;

INSTANTIATE_TEST_SUITE_P(
    Logs, LogChangedWhileWaiting,
    ::testing::Values(
        ChangeCase{.name = "another block appended",
                   .at_open = kEarlier,
                   .while_held = kEarlier + kOther,
                   .log_after = kEarlier + kOther + kAbcBlock},
        ChangeCase{.name = "a first block written into an empty log",
                   .at_open = "",
                   .while_held = kOther,
                   .log_after = kOther + kAbcBlock},
        ChangeCase{.name = "cut to part of its text",
                   .at_open = kEarlier + kOther,
                   .while_held = kEarlier,
                   .log_after = kEarlier + kAbcBlock},
        ChangeCase{
            .name = "emptied", .at_open = kEarlier, .while_held = "", .log_after = kAbcBlock},
        ChangeCase{.name = "grown by a Ctrl-Z and more, which ends the text",
                   .at_open = kEarlier,
                   .while_held = kEarlier + kOther + "\x1A" + "rest",
                   .log_after = kEarlier + kOther + kAbcBlock},
        ChangeCase{.name = "grown past the searched tail",
                   .at_open = kEarlier,
                   .while_held = kEarlier + std::string(300, 'x') + "\r\n",
                   .log_after = kEarlier + std::string(300, 'x') + "\r\n" + kAbcBlock}),
    case_name);

}  // namespace
}  // namespace dovrane::test
