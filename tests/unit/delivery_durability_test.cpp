// What a delivery leaves behind when it fails or the machine stops at any point: the record count
// reaches the disk only after everything it counts, a failure up to the count's write leaves the
// count as it was, and once the count is on the disk the message is queued and the run succeeds.
// Runs in-process on the fake platform, which can fail any call and model a power loss.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run/run.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// The game: slots 1 and 3 in use, one message of 4 bytes already queued for slot 2, run from
// inside the game directory with no arguments.
const std::string kLog = "/Game/dovrane.log";
const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";
const std::string kOldLog = "Earlier\r\n" + kSeparator;
const std::string kOldPointers = le16(1) + record(2, 1, 4);
const std::string kOldTexts = "WXYZ";
const std::string kMessage =
    "<<< HOST message >>>\r"
    "Turn time stamp 12-22-2026 10:23:00\r"
    "Hello players\r"
    "Turn 12 is due\r";
const int kLength = 86;
const std::string kEcho =
    "\r\n<<< HOST message >>>\r\nTurn time stamp 12-22-2026 10:23:00\r\nHello players\r\n"
    "Turn 12 is due\r\n\r\n";
const std::string kBlock =
    "<<< HOST message >>>\r\nTurn time stamp 12-22-2026 10:23:00\r\nHello players\r\n"
    "Turn 12 is due\r\n" +
    kSeparator;
// The two records and copies of this run.
const std::string kNewRecords = record(1, 5, kLength) + record(3, 5 + kLength, kLength);
const std::string kNewCopies = encoded(kMessage) + encoded(kMessage);
const std::string kNewPointers = le16(3) + kOldPointers.substr(2) + kNewRecords;
const std::string kNewTexts = kOldTexts + kNewCopies;

void make_game(FakePlatform& os) {
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.add_file(kLog, kOldLog);
  os.add_file(kPointers, kOldPointers);
  os.add_file(kTexts, kOldTexts);
  os.set_current_directory("/Game");
}

struct Outcome {
  int status = -1;
  bool stopped = false;  // through the failure stop
  bool crashed = false;
};

Outcome run(FakePlatform& os) {
  try {
    return {run_dovrane(os), false, false};
  } catch (const FakeExit& exit) {
    return {exit.status, true, false};
  } catch (const FakeCrash&) {
    return {-1, false, true};
  }
}

std::string bytes_or_missing(const std::map<std::string, std::string>& files,
                             const std::string& path) {
  auto found = files.find(path);
  return found == files.end() ? "(missing)" : found->second;
}

// What the game's programs find in the queue: the message files as the run left them hold
// either the old queue (the old count, its record and the text it points to; whatever stands
// behind them is counted by nothing) or the old queue with this run's message queued once.
enum class Queue { old_queue, delivered, broken };

Queue queue_in(const std::map<std::string, std::string>& files) {
  const std::string pointers = bytes_or_missing(files, kPointers);
  const std::string texts = bytes_or_missing(files, kTexts);
  if (pointers.substr(0, kOldPointers.size()) == kOldPointers &&
      texts.substr(0, kOldTexts.size()) == kOldTexts)
    return Queue::old_queue;
  if (pointers == kNewPointers && texts == kNewTexts) return Queue::delivered;
  return Queue::broken;
}

const char* name_of(Queue queue) {
  switch (queue) {
    case Queue::old_queue:
      return "the old queue";
    case Queue::delivered:
      return "the message queued once";
    case Queue::broken:
      return "a broken queue";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// A failure at each step from the log's sync to the close of messpnt.ext.

struct CommitCase {
  const char* name;
  void (*inject)(FakePlatform&);
  int status;
  std::vector<std::string> reports;            // the texts of the failure reports, in order
  std::map<std::string, std::string> changed;  // the files that differ afterwards
};

class CommitStep : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitStep, LeavesTheOldCountUnlessTheMessageIsQueued) {
  const CommitCase& c = GetParam();
  FakePlatform os;
  make_game(os);
  std::map<std::string, std::string> expected = os.files();
  c.inject(os);

  const Outcome outcome = run(os);

  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.stopped, c.status != 0);
  std::string out = kBanner + kEcho;
  for (const std::string& text : c.reports) out += masked_report(text);
  EXPECT_EQ(masked(os.out()), out);
  for (const auto& [path, bytes] : c.changed) expected[path] = bytes;
  EXPECT_EQ(os.files(), expected);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

// The files after the copies and records were written but not counted.
const std::map<std::string, std::string> kUncounted = {
    {kLog, kOldLog + kBlock}, {kPointers, kOldPointers + kNewRecords}, {kTexts, kNewTexts}};
const std::map<std::string, std::string> kDelivered = {
    {kLog, kOldLog + kBlock}, {kPointers, kNewPointers}, {kTexts, kNewTexts}};

INSTANTIATE_TEST_SUITE_P(
    Faults, CommitStep,
    ::testing::Values(
        // The log's block is written but not known to be on the disk: no message file is opened.
        CommitCase{"LogSyncFails",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"dovrane.log", 1}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   {{kLog, kOldLog + kBlock}}},
        CommitCase{"TextStoreSyncFails",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"mess.ext", 1}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kUncounted},
        CommitCase{"TextStoreSyncFindsTheDiskFull",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"mess.ext", 1}, ErrorNumber::disk_full);
                   },
                   61,
                   {"Disk full"},
                   kUncounted},
        // The close that a power loss or a network file system can make fail before the count.
        CommitCase{"TextStoreCloseFails",
                   [](FakePlatform& os) {
                     os.fail(Call::close, {"mess.ext", 1}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kUncounted},
        CommitCase{"RecordsSyncFails",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kUncounted},
        // Writes 1 and 2 of messpnt.ext are the records, write 3 the count.
        CommitCase{"CountWriteFails",
                   [](FakePlatform& os) {
                     os.fail(Call::write, {"messpnt.ext", 3}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kUncounted},
        // Half of the new count reached the file: the old count is put back.
        CommitCase{"CountWriteStoresOneByte",
                   [](FakePlatform& os) {
                     os.short_write({"messpnt.ext", 3}, 1);
                   },
                   61,
                   {"Disk full"},
                   kUncounted},
        // The new count is in the file but not known to be on the disk: the old count is put
        // back, so the failed run has queued nothing and a second run queues the message once.
        CommitCase{"CountSyncFails",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"messpnt.ext", 2}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kUncounted},
        // The one way to a failure with the message queued: the count's sync fails and the old
        // count cannot be put back either.
        CommitCase{"CountSyncFailsAndTheOldCountCannotBePutBack",
                   [](FakePlatform& os) {
                     os.fail(Call::sync, {"messpnt.ext", 2}, ErrorNumber::device_io_error);
                     os.fail(Call::write, {"messpnt.ext", 4}, ErrorNumber::device_io_error);
                   },
                   57,
                   {"Device I/O error"},
                   kDelivered},
        // Once the count is on the disk the message is queued: a failed close loses nothing.
        CommitCase{"PointerFileCloseFailsAfterTheCount",
                   [](FakePlatform& os) {
                     os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                   },
                   0,
                   {},
                   kDelivered},
        CommitCase{"PointerFileCloseFindsTheDiskFullAfterTheCount",
                   [](FakePlatform& os) {
                     os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::disk_full);
                   },
                   0,
                   {},
                   kDelivered}),
    case_name);

// After every failure above that left the old count, the next run queues the message once.
TEST(CommitStep, TheRunAfterAFailedCountQueuesTheMessageOnce) {
  FakePlatform os;
  make_game(os);
  os.fail(Call::sync, {"messpnt.ext", 2}, ErrorNumber::device_io_error);
  ASSERT_EQ(run(os).status, 57);
  FakePlatform again;
  for (const auto& [path, bytes] : os.files()) again.add_file(path, bytes);
  again.set_current_directory("/Game");

  EXPECT_EQ(run(again).status, 0);

  EXPECT_EQ(again.file(kPointers), kNewPointers);
  EXPECT_EQ(again.file(kTexts), kNewTexts);
  EXPECT_EQ(again.file(kLog), kOldLog + kBlock + kBlock);
}

// ---------------------------------------------------------------------------------------------
// A power loss at any call of the run. The disk then holds what was synced, and of the writes
// since, any choice: none, all, each one alone, all but each one. Every choice must show the old
// queue or the message queued once, and a queued message must be in the durable log.

// The choices of writes kept, as predicates over the writes in the order files_after_power_loss
// shows them.
std::vector<std::map<std::string, std::string>> disks_after_power_loss(const FakePlatform& os) {
  int pending = 0;
  os.files_after_power_loss([&](const std::string&, std::uint64_t, std::string_view) {
    ++pending;
    return false;
  });
  std::vector<std::map<std::string, std::string>> disks;
  disks.push_back(os.files_after_power_loss(
      [](const std::string&, std::uint64_t, std::string_view) { return false; }));
  disks.push_back(os.files_after_power_loss(
      [](const std::string&, std::uint64_t, std::string_view) { return true; }));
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

TEST(PowerLoss, AtAnyCallLeavesTheOldQueueOrTheMessageQueuedOnce) {
  FakePlatform clean;
  make_game(clean);
  ASSERT_EQ(run(clean).status, 0);
  const Call kinds[] = {
      Call::current_directory, Call::open_directory, Call::open,  Call::read, Call::write,
      Call::file_size,         Call::lock,           Call::close, Call::sync};
  int crash_points = 0;
  for (Call kind : kinds) {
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
        EXPECT_NE(queue, Queue::broken)
            << "messpnt.ext " << ::testing::PrintToString(bytes_or_missing(disk, kPointers))
            << ", mess.ext " << ::testing::PrintToString(bytes_or_missing(disk, kTexts));
        if (queue == Queue::delivered) {
          EXPECT_EQ(bytes_or_missing(disk, kLog), kOldLog + kBlock) << name_of(queue);
        }
      }
    }
  }
  // The run syncs four times: the log, mess.ext, the records and the count.
  EXPECT_EQ(clean.calls(Call::sync), 4);
  EXPECT_GT(crash_points, 30);
}

// Once the count's sync has returned, a power loss keeps the message queued.
TEST(PowerLoss, AfterTheCountsSyncKeepsTheMessage) {
  FakePlatform os;
  make_game(os);
  os.crash(Call::close, {"messpnt.ext", 1});
  ASSERT_TRUE(run(os).crashed);
  for (const auto& disk : disks_after_power_loss(os)) EXPECT_EQ(queue_in(disk), Queue::delivered);
}

}  // namespace
}  // namespace dovrane::test
