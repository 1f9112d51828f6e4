// What a retraction leaves behind when it fails or the machine stops at any point: its block is on
// the disk in the log before the lowered count is written, a failure leaves the queue as it was
// (the count it counted, every record and copy), and once the lowered count is on the disk the
// message is taken back. Runs in-process on the fake platform, which can fail any call and model a
// power loss.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/raised_failure.h"
#include "message/queue.h"
#include "run/console.h"
#include "support/bytes.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

// The game: slots 1 and 3 in use; "AB" queued for slot 2, then "Reminder" for slots 1 and 3. The
// retraction takes back the second message: the count goes from 3 to 1.
const std::string kLog = "/Game/dovrane.log";
const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";
// An earlier block, then that of the run that sent "Reminder".
const std::string kOldLog = "Earlier\r\n" + kSeparator + "Reminder\r\n" + kSeparator;
const std::string kReminder = encoded("Reminder\r");
const std::string kRecords = record(2, 1, 3) + record(1, 4, 9) + record(3, 13, 9);
const std::string kOldPointers = le16(3) + kRecords;
const std::string kNewPointers = le16(1) + kRecords;
const std::string kOldTexts = encoded("AB\r") + kReminder + kReminder;
const std::string kBlock =
    "Taken back at 12-22-2026 14:03:27:\r\nReminder\r\nFrom: 1, 3\r\n" + kSeparator;

void make_game(FakePlatform& os) {
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file(kLog, kOldLog);
  os.add_file(kPointers, kOldPointers);
  os.add_file(kTexts, kOldTexts);
  os.set_current_directory("/Game");
}

struct Outcome {
  bool taken_back = false;
  std::optional<ErrorNumber> failure;
  bool crashed = false;
};

Outcome run(FakePlatform& os) {
  Console console(os);
  RaisingFailures failures;
  Context context{os, console, failures};
  try {
    const GameDirectory directory = open_game_directory(context, ".\\");
    return {retract(context, directory).outcome == Retraction::Outcome::taken_back, std::nullopt,
            false};
  } catch (const RaisedFailure& raised) {
    return {false, raised.failure.number, false};
  } catch (const FakeCrash&) {
    return {false, std::nullopt, true};
  }
}

std::string bytes_or_missing(const std::map<std::string, std::string>& files,
                             const std::string& path) {
  auto found = files.find(path);
  return found == files.end() ? "(missing)" : found->second;
}

// The queue as the game's programs and the next runs find it: as it was, or with the second
// message taken back; anything else is broken. Either of the first two is a sound queue.
enum class Queue { as_it_was, taken_back, broken };

Queue queue_in(const std::map<std::string, std::string>& files) {
  if (bytes_or_missing(files, kTexts) != kOldTexts) return Queue::broken;
  const std::string pointers = bytes_or_missing(files, kPointers);
  if (pointers == kOldPointers) return Queue::as_it_was;
  if (pointers == kNewPointers) return Queue::taken_back;
  return Queue::broken;
}

std::string describe(const std::map<std::string, std::string>& files) {
  return "messpnt.ext " + ::testing::PrintToString(bytes_or_missing(files, kPointers)) +
         ", dovrane.log " + ::testing::PrintToString(bytes_or_missing(files, kLog));
}

// The log holds the old text and, at most, the retraction's block.
bool log_as_it_was_or_with_the_block(const std::map<std::string, std::string>& files) {
  const std::string log = bytes_or_missing(files, kLog);
  return log == kOldLog || log == kOldLog + kBlock;
}

const Call kKinds[] = {Call::current_directory,
                       Call::open,
                       Call::read,
                       Call::write,
                       Call::file_size,
                       Call::lock,
                       Call::close,
                       Call::sync,
                       Call::list};

TEST(RetractFaults, AFailureAtAnyCallLeavesTheQueueAsItWasOrTakenBack) {
  FakePlatform clean;
  make_game(clean);
  ASSERT_TRUE(run(clean).taken_back);
  ASSERT_EQ(clean.file(kPointers), kNewPointers);
  ASSERT_EQ(clean.file(kLog), kOldLog + kBlock);
  int failure_points = 0;
  for (Call kind : kKinds) {
    for (int n = 1; n <= clean.calls(kind); ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "call kind " << static_cast<int>(kind) << ", number " << n);
      FakePlatform os;
      make_game(os);
      os.fail(kind, {"", n}, ErrorNumber::device_io_error);
      const Outcome outcome = run(os);
      ++failure_points;
      const auto files = os.files();
      const Queue queue = queue_in(files);
      ASSERT_NE(queue, Queue::broken) << describe(files);
      EXPECT_TRUE(log_as_it_was_or_with_the_block(files)) << describe(files);
      // Reported taken back exactly when it is; then the log says so.
      EXPECT_EQ(outcome.taken_back, queue == Queue::taken_back) << describe(files);
      EXPECT_EQ(outcome.failure.has_value(), !outcome.taken_back);
      if (queue == Queue::taken_back) {
        EXPECT_EQ(bytes_or_missing(files, kLog), kOldLog + kBlock);
      }
      EXPECT_EQ(os.open_files(), std::vector<std::string>{});
    }
  }
  EXPECT_GT(failure_points, 15);
}

// The disks that a power loss now may leave: what was synced, and of the writes since, none, all,
// each one alone and all but each one.
std::vector<std::map<std::string, std::string>> disks_after_power_loss(const FakePlatform& os) {
  int pending = 0;
  os.files_after_power_loss([&](const std::string&, std::uint64_t, std::string_view) {
    ++pending;
    return false;
  });
  std::vector<std::map<std::string, std::string>> disks;
  for (bool all : {false, true}) {
    disks.push_back(os.files_after_power_loss(
        [all](const std::string&, std::uint64_t, std::string_view) { return all; }));
  }
  for (int chosen = 0; chosen < pending; ++chosen) {
    for (bool alone : {true, false}) {
      int index = 0;
      disks.push_back(
          os.files_after_power_loss([&](const std::string&, std::uint64_t, std::string_view) {
            return (index++ == chosen) == alone;
          }));
    }
  }
  return disks;
}

TEST(RetractPowerLoss, AtAnyCallLeavesTheQueueAsItWasOrTakenBackWithItsBlockLogged) {
  FakePlatform clean;
  make_game(clean);
  ASSERT_TRUE(run(clean).taken_back);
  int crash_points = 0;
  for (Call kind : kKinds) {
    for (int n = 1; n <= clean.calls(kind); ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "call kind " << static_cast<int>(kind) << ", number " << n);
      FakePlatform os;
      make_game(os);
      os.crash(kind, {"", n});
      ASSERT_TRUE(run(os).crashed);
      ++crash_points;
      for (const auto& disk : disks_after_power_loss(os)) {
        const Queue queue = queue_in(disk);
        EXPECT_NE(queue, Queue::broken) << describe(disk);
        EXPECT_TRUE(log_as_it_was_or_with_the_block(disk)) << describe(disk);
        // A count that reached the disk came after the block.
        if (queue == Queue::taken_back) {
          EXPECT_EQ(bytes_or_missing(disk, kLog), kOldLog + kBlock) << describe(disk);
        }
      }
    }
  }
  // Two syncs: the log's block, then the lowered count.
  EXPECT_EQ(clean.calls(Call::sync), 2);
  EXPECT_GT(crash_points, 15);
}

// Once the count's sync has returned, a power loss keeps the message taken back.
TEST(RetractPowerLoss, AfterTheCountsSyncKeepsItTakenBack) {
  FakePlatform os;
  make_game(os);
  os.crash(Call::close, {"messpnt.ext", 1});
  ASSERT_TRUE(run(os).crashed);
  for (const auto& disk : disks_after_power_loss(os)) {
    EXPECT_EQ(queue_in(disk), Queue::taken_back) << describe(disk);
    EXPECT_EQ(bytes_or_missing(disk, kLog), kOldLog + kBlock);
  }
}

}  // namespace
}  // namespace dovrane::test
