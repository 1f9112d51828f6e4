// The console's output is gathered and written in few writes: everything shown is out before a
// lock is waited for, before the failure report, before the key wait and before the run ends.
// Whole runs in-process on the fake platform, which records each write to standard output and how
// much standard output held when each wait began.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

const std::string kEcho =
    "\r\n"
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello players\r\n"
    "Turn 12 is due\r\n"
    "\r\n";
const std::string kPrompt = "\r\nHit any key to return to system";

struct FlushCase {
  const char* name;
  friend void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }
  const char* tail = "";
  void (*set_up)(FakePlatform&) = nullptr;
  int status = 0;
  // Each write to standard output, failure reports with their address masked.
  std::vector<std::string> writes = {};
  // The size of standard output when each lock wait and each key wait began.
  std::vector<std::size_t> lock_waits = {};
  std::vector<std::size_t> key_waits = {};
};

class GatheredOutput : public ::testing::TestWithParam<FlushCase> {};

TEST_P(GatheredOutput, IsWrittenBeforeEachWaitTheReportAndTheEnd) {
  const FlushCase& c = GetParam();
  FakePlatform os;
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.set_current_directory("/Game");
  os.set_command_tail(c.tail);
  if (c.set_up) c.set_up(os);

  int status = -1;
  try {
    status = run_dovrane(os);
  } catch (const FakeExit& exit) {
    status = exit.status;
  }

  EXPECT_EQ(status, c.status);
  std::vector<std::string> writes = {};
  for (const std::string& write : os.stdout_writes()) writes.push_back(masked(write));
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(os.lock_waits(), c.lock_waits);
  EXPECT_EQ(os.key_waits(), c.key_waits);
}

std::size_t size_of(const std::vector<std::string>& parts) {
  std::size_t size = 0;
  for (const std::string& part : parts) size += part.size();
  return size;
}

const std::string kReadFailed = masked_report("Device I/O error");
const std::string kLockRefused = masked_report("Permission denied");

INSTANTIATE_TEST_SUITE_P(
    Runs, GatheredOutput,
    ::testing::Values(
        FlushCase{.name = "CompletedRunWritesOnceAtTheEnd", .writes = {kBanner + kEcho}},
        FlushCase{.name = "UsageScreenWritesOnceAtTheEnd",
                  .tail = "/X",
                  .status = 1,
                  .writes = {error_screen("Invalid parameter")}},
        FlushCase{.name = "FailureReportFollowsWhatWasShown",
                  .set_up =
                      [](FakePlatform& os) {
                        os.fail(Call::read, {"gen.hst", 1}, ErrorNumber::device_io_error);
                      },
                  .status = 57,
                  .writes = {kBanner, kReadFailed}},
        FlushCase{.name = "KeyWaitAfterTheReportAndThePrompt",
                  .set_up =
                      [](FakePlatform& os) {
                        os.set_terminals(true, true);
                        os.fail(Call::read, {"gen.hst", 1}, ErrorNumber::device_io_error);
                      },
                  .status = 57,
                  .writes = {kBanner, kReadFailed, kPrompt, "\r\n"},
                  .key_waits = {size_of({kBanner, kReadFailed, kPrompt})}},
        // The lock is held by another program for good: the run waits, then gives up.
        FlushCase{
            .name = "LogLockWaitedForAfterTheBanner",
            .set_up = [](FakePlatform& os) { ASSERT_TRUE(os.hold_lock("/Game/dovrane.log")); },
            .status = 70,
            .writes = {kBanner + "\r\n", kLockRefused},
            .lock_waits = {size_of({kBanner, "\r\n"})}},
        FlushCase{
            .name = "QueueLockWaitedForAfterTheEcho",
            .set_up = [](FakePlatform& os) { ASSERT_TRUE(os.hold_lock("/Game/messpnt.ext")); },
            .status = 70,
            .writes = {kBanner + kEcho, kLockRefused},
            .lock_waits = {size_of({kBanner, kEcho})}},
        FlushCase{.name = "QueueLockWaitedForAtTheTerminal",
                  .set_up =
                      [](FakePlatform& os) {
                        os.set_terminals(true, true);
                        ASSERT_TRUE(os.hold_lock("/Game/messpnt.ext"));
                      },
                  .status = 70,
                  .writes = {kBanner + kEcho, kLockRefused, kPrompt, "\r\n"},
                  .lock_waits = {size_of({kBanner, kEcho})},
                  .key_waits = {size_of({kBanner, kEcho, kLockRefused, kPrompt})}}),
    case_name);

}  // namespace
}  // namespace dovrane::test
