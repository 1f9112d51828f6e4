// dovrane-queue where it needs POSIX: the glyphs outside a UTF-8 locale, a messpnt.ext that the
// user may not read, the lock of a delivery held with flock(2) by the test itself, and the peak
// memory of a run on a large sparse queue as wait4(2) reports it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/game_files.h"
#include "support/json_check.h"
#include "support/queue_tool.h"

namespace dovrane::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The locale.

TEST(QueueToolOnPosix, OutsideAUtf8LocaleShowsPrintableAsciiAndQuestionMarks) {
  ScratchDir dir;
  two_deliveries(dir);
  const RunResult listed = queue_tool({dos_path(dir, "game")}, "", "C");
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out,
            "count: 3\n"
            "message 1: players 1, 3; records 1 to 2\n"
            "    | <<< HOST message >>>\n"
            "    | Dock at \"Port\\Nine\"\n"
            "    | caf?    bar\n"
            "message 2: player 2; record 3\n"
            "    | <<< HOST message >>>\n"
            "    | Turn time stamp 12-22-2026 10:23:00\n"
            "    | Turn 43 is late.\n");
}

// ---------------------------------------------------------------------------------------------
// A messpnt.ext that may not be read, for a run without root's privilege.

TEST(QueueToolOnPosix, AMesspntThatMayNotBeReadExitsWith2) {
  expect_unreadable([](const ScratchDir& dir) { dir.chmod("game/messpnt.ext", 0); }, true,
                    "Path/File access error (error 75)\n");
}

// ---------------------------------------------------------------------------------------------
// The lock of a delivery.

TEST(QueueToolOnPosix, RetractWaitsForTheLockThatADeliveryHolds) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string pointers = dir.read("game/messpnt.ext");
  const int held = ::open((dir / "game/messpnt.ext").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {"--retract", dos_path(dir, "game")};
  const pid_t pid = start_binary(run, dir / "retract.out");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the retraction did not wait for the lock";
  EXPECT_EQ(dir.read("game/messpnt.ext"), pointers);

  ::close(held);
  EXPECT_EQ(wait_binary(pid), 0);
  EXPECT_EQ(dir.read("game/messpnt.ext"), count_bytes(2) + pointers.substr(2));
}

// ---------------------------------------------------------------------------------------------
// A large queue: 30,000 records in 3,000 deliveries of ten, their copies spread over a sparse
// mess.ext of 1 GiB. Reading all of mess.ext into memory would take a GiB; the copies are read one
// at a time.

constexpr int kDeliveries = 3000;
constexpr int kRecipients = 10;
constexpr std::uint64_t kOneGiB = std::uint64_t{1} << 30;

std::string large_text(int delivery) {
  char text[32];
  std::snprintf(text, sizeof text, "Message %04d", delivery + 1);
  return text;
}

void write_large_queue(const ScratchDir& dir) {
  write_game(dir, "game", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const int texts = ::open((dir / "game/mess.ext").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(texts, 0);
  ASSERT_EQ(::ftruncate(texts, static_cast<off_t>(kOneGiB)), 0);
  std::string pointers = le16(kDeliveries * kRecipients);
  for (int d = 0; d < kDeliveries; ++d) {
    const std::string copy = encoded(large_text(d) + "\r");
    const auto length = static_cast<long>(copy.size());
    const long first = 1 + static_cast<long>(kOneGiB / kDeliveries) * d;
    for (int r = 0; r < kRecipients; ++r) {
      const long start = first + r * length;
      ASSERT_EQ(::pwrite(texts, copy.data(), copy.size(), start - 1),
                static_cast<ssize_t>(copy.size()));
      pointers += record(r + 1, start, static_cast<int>(length));
    }
  }
  ::close(texts);
  dir.write("game/messpnt.ext", pointers);
  // The log ends with the block of the run that sent the newest message.
  dir.write("game/dovrane.log", log_block({large_text(kDeliveries - 1) + "\r"}));
}

// The most memory that a run on the large queue may take. The peak that the harness learns from
// wait4 includes the pages of the forked test process before the exec, so it is an upper bound of
// the tool's own; both together stay far below what reading mess.ext whole would need.
constexpr long kMemoryLimitKiB = 16 * 1024;

constexpr bool kPeakMemoryMeans = !kSanitizerRuntime;

void expect_small(const RunResult& run, const char* what) {
  if (kPeakMemoryMeans) {
    EXPECT_LT(run.max_rss_kib, kMemoryLimitKiB) << what;
  }
}

TEST(QueueToolOnPosix, ALargeQueueIsReadInBoundedMemory) {
  ScratchDir dir;
  write_large_queue(dir);

  const RunResult checked = queue_tool({"--check", dos_path(dir, "game")});
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "");
  expect_small(checked, "--check");

  std::string expected = "count: 30000\n";
  for (int d = 0; d < kDeliveries; ++d) {
    expected += "message " + std::to_string(d + 1) + ": players 1, 2, 3, 4, 5, 6, 7, 8, 9, 10; " +
                "records " + std::to_string(d * kRecipients + 1) + " to " +
                std::to_string((d + 1) * kRecipients) + "\n    | " + large_text(d) + "\n";
  }
  RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, expected);
  expect_small(listed, "the listing");
  listed.out.clear();

  RunResult json = queue_tool({"--json", dos_path(dir, "game")});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_TRUE(is_json(json.out));
  expect_small(json, "--json");
  json.out.clear();

  const RunResult taken = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(taken.exit_status, 0);
  EXPECT_EQ(dir.read("game/messpnt.ext").substr(0, 2), le16(29990));
  expect_small(taken, "--retract");

  if (!kPeakMemoryMeans)
    GTEST_SKIP() << "peak memory not checked: AddressSanitizer's shadow memory and quarantine";
}

}  // namespace
}  // namespace dovrane::test
