// Standard output of the real binary is gathered: a redirected run writes its bytes, unchanged, in
// one or two write calls (counted with strace), and whatever a run has shown is out before it
// waits for a lock that another process holds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;

// What the typical delivery shows.
std::string typical_echo() {
  std::string echo = "\r\n<<< HOST message >>>\r\nTurn time stamp 12-22-2026 10:23:00\r\n";
  for (int i = 1; i <= 19; ++i) echo += typical_line(i) + "\r\n";
  return echo + "\r\n";
}

struct WritesCase {
  const char* name;
  void (*set_up)(const ScratchDir&) = nullptr;
  std::vector<std::string> args = {};  // after the game directory
  int status = 0;
  std::string out = {};  // failure reports masked
  int stdout_writes = 0;
};

class StdoutWrites : public ::testing::TestWithParam<WritesCase> {};

TEST_P(StdoutWrites, SameBytesInFewWrites) {
  const WritesCase& c = GetParam();
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  write_typical_game(dir);
  if (c.set_up) c.set_up(dir);

  Invocation run;
  run.args = {dos_path(dir, "game")};
  run.args.insert(run.args.end(), c.args.begin(), c.args.end());
  const auto [result, trace] =
      run_under_strace(run, {"-f", "-qq", "-e", "trace=execve,write"}, dir / "trace");
  static const std::regex exec(R"(^(\d+ +)?execve\()");
  static const std::regex stdout_write(R"(^(\d+ +)?write\(1, )");
  bool traced = false;
  int writes = 0;
  for (const std::string& line : trace) {
    traced = traced || std::regex_search(line, exec);
    writes += std::regex_search(line, stdout_write);
  }
  if (!traced) GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";

  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(masked(result.out), c.out);
  EXPECT_EQ(writes, c.stdout_writes);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StdoutWrites,
    ::testing::Values(
        WritesCase{.name = "TypicalDelivery", .out = kBanner + typical_echo(), .stdout_writes = 1},
        WritesCase{.name = "UsageScreen",
                   .args = {"/X"},
                   .status = 1,
                   .out = error_screen("Invalid parameter"),
                   .stdout_writes = 1},
        // The log is written, then mess.ext cannot be opened: what was shown, then the report.
        WritesCase{.name = "FailureAfterTheEcho",
                   .set_up =
                       [](const ScratchDir& dir) {
                         std::filesystem::remove(dir / "game/mess.ext");
                         dir.mkdir("game/mess.ext");
                       },
                   .status = 75,
                   .out = kBanner + typical_echo() + masked_report("Path/File access error"),
                   .stdout_writes = 2}),
    case_name);

// Takes an exclusive advisory lock as another program would; closing the descriptor releases it.
int hold_lock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
    ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
  return fd;
}

struct WaitCase {
  const char* name;
  const char* locked;
  std::string shown;  // standard output while the run waits
};

class ShownBeforeLockWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ShownBeforeLockWait, WhatWasShownIsOutWhileTheRunWaits) {
  const WaitCase& c = GetParam();
  ScratchDir dir;
  write_typical_game(dir);
  const std::string log_before = dir.read("game/dovrane.log");
  const int lock = hold_lock(dir / (std::string("game/") + c.locked));

  Invocation run;
  run.args = {dos_path(dir, "game")};
  const pid_t pid = start_binary(run, dir / "run.out");
  // Well within the run's ten seconds of patience.
  const auto give_up = std::chrono::steady_clock::now() + 7s;
  std::string meanwhile;
  while ((meanwhile = dir.read("run.out")) != c.shown && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  // A little longer: nothing more may come while the lock is held.
  std::this_thread::sleep_for(200ms);
  meanwhile = dir.read("run.out");
  const std::string log_meanwhile = dir.read("game/dovrane.log");
  ::close(lock);
  const int status = wait_binary(pid);

  EXPECT_EQ(meanwhile, c.shown);
  if (std::string(c.locked) == "dovrane.log") {
    EXPECT_EQ(log_meanwhile, log_before);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.read("run.out"), kBanner + typical_echo());
}

INSTANTIATE_TEST_SUITE_P(Runs, ShownBeforeLockWait,
                         ::testing::Values(WaitCase{"Log", "dovrane.log", kBanner + "\r\n"},
                                           WaitCase{"PointerFile", "messpnt.ext",
                                                    kBanner + typical_echo()}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
