// The queue in the core on the fake platform: how records are split into deliveries, which
// problems a scan names, how a copy decodes, and how taking back behaves when the lock or a file
// operation fails, with failures given back to the caller instead of ending the process.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/raised_failure.h"
#include "message/queue.h"
#include "run/console.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";

struct Game {
  FakePlatform os;
  Console console{os};
  RaisingFailures failures;
  Context context{os, console, failures};

  Game() { os.add_directory("/Game"); }
  // C:\GAME\, open as a run opens it.
  GameDirectory directory() { return open_game_directory(context); }
};

struct Record {
  int recipient;
  long start;
  int length;
};

std::string pointer_file(int count, const std::vector<Record>& records) {
  std::string bytes = le16(count);
  for (const Record& r : records) bytes += record(r.recipient, r.start, r.length);
  return bytes;
}

// The error number that `work` raised, or nullopt when it raised none.
template <typename Work>
std::optional<ErrorNumber> raised_by(Work work) {
  try {
    work();
  } catch (const RaisedFailure& raised) {
    return raised.failure.number;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Deliveries and problems.

const std::string kAB = encoded("AB\r");  // a copy of 3 bytes
const std::string kAC = encoded("AC\r");

struct ScanCase {
  const char* name;
  std::string pointers;  // messpnt.ext
  std::string texts;     // mess.ext
  std::vector<QueueDelivery> deliveries;
  std::vector<std::string> problems;  // as described
};

class QueueScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(QueueScanTest, SplitsIntoDeliveriesAndNamesTheProblems) {
  Game game;
  game.os.add_file(kPointers, GetParam().pointers);
  game.os.add_file(kTexts, GetParam().texts);
  const QueueReader queue = QueueReader::open(game.context, game.directory());
  const QueueScan scan = scan_queue(queue);
  EXPECT_EQ(scan.deliveries, GetParam().deliveries);
  std::vector<std::string> problems;
  for (const QueueProblem& problem : scan.problems) problems.push_back(describe(problem));
  EXPECT_EQ(problems, GetParam().problems);
  EXPECT_EQ(scan.sound(), GetParam().problems.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Queues, QueueScanTest,
    ::testing::Values(
        ScanCase{.name = "one_delivery_to_three_slots",
                 .pointers = pointer_file(3, {{1, 1, 3}, {2, 4, 3}, {5, 7, 3}}),
                 .texts = kAB + kAB + kAB,
                 .deliveries = {{1, 3}},
                 .problems = {}},
        ScanCase{.name = "the_same_slots_twice",
                 .pointers = pointer_file(4, {{1, 1, 3}, {3, 4, 3}, {1, 7, 3}, {3, 10, 3}}),
                 .texts = kAB + kAB + kAB + kAB,
                 .deliveries = {{1, 2}, {3, 4}},
                 .problems = {}},
        ScanCase{.name = "other_bytes_of_the_same_length",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 3}}),
                 .texts = kAB + kAC,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "a_gap_between_the_copies",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 5, 3}}),
                 .texts = kAB + "x" + kAB,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "one_copy_shared_by_two_records",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 1, 3}}),
                 .texts = kAB,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "falling_recipients",
                 .pointers = pointer_file(2, {{2, 1, 3}, {1, 4, 3}}),
                 .texts = kAB + kAB,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "the_same_recipient",
                 .pointers = pointer_file(2, {{4, 1, 3}, {4, 4, 3}}),
                 .texts = kAB + kAB,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "a_longer_copy_beginning_alike",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 4}}),
                 .texts = kAB + kAB + encoded("C"),
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        ScanCase{.name = "empty_copies_at_one_start",
                 .pointers = pointer_file(3, {{1, 5, 0}, {2, 5, 0}, {3, 5, 0}}),
                 .texts = "",
                 .deliveries = {{1, 3}},
                 .problems = {}},
        // Nothing in the files tells two deliveries of the same text apart when the recipients
        // rise across the border.
        ScanCase{.name = "same_text_rising_across_two_deliveries",
                 .pointers = pointer_file(4, {{1, 1, 3}, {2, 4, 3}, {3, 7, 3}, {4, 10, 3}}),
                 .texts = kAB + kAB + kAB + kAB,
                 .deliveries = {{1, 4}},
                 .problems = {}},
        ScanCase{.name = "an_unreadable_copy_stands_alone",
                 .pointers = pointer_file(3, {{1, 1, 3}, {2, -1, 3}, {3, 4, 3}}),
                 .texts = kAB + kAB,
                 .deliveries = {{1, 1}, {2, 2}, {3, 3}},
                 .problems = {"record 2: start -1 is below 1"}},
        ScanCase{.name = "a_copy_one_byte_past_the_end",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 3}}),
                 .texts = kAB + kAB.substr(0, 2),
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {"record 2: the copy at positions 4 to 6 passes the end of "
                              "mess.ext, which holds 5 bytes"}},
        ScanCase{.name = "count_0_before_old_records",
                 .pointers = pointer_file(0, {{1, 1, 3}}),
                 .texts = kAB,
                 .deliveries = {},
                 .problems = {}},
        ScanCase{.name = "negative_count",
                 .pointers = pointer_file(-2, {{1, 1, 3}}),
                 .texts = kAB,
                 .deliveries = {},
                 .problems = {"the record count is -2, below 0"}},
        ScanCase{.name = "one_record_missing",
                 .pointers = pointer_file(2, {{1, 1, 3}}) + "\x01",
                 .texts = kAB,
                 .deliveries = {{1, 1}},
                 .problems = {"record 2 lies outside messpnt.ext, which holds 1 whole record"}},
        ScanCase{.name = "a_file_of_one_byte",
                 .pointers = "\x03",
                 .texts = "",
                 .deliveries = {},
                 .problems = {"records 1 to 3 lie outside messpnt.ext, which holds 0 whole "
                              "records"}},
        ScanCase{.name = "every_field_wrong",
                 .pointers = pointer_file(1, {{0, 0, -1}}),
                 .texts = kAB,
                 .deliveries = {{1, 1}},
                 .problems = {"record 1: recipient 0 is outside 1 to 11",
                              "record 1: start 0 is below 1", "record 1: length -1 is below 0"}}),
    case_name);

TEST(QueueReader, MissingFilesAreAnEmptyQueueAndNothingIsCreated) {
  Game game;
  const QueueReader queue = QueueReader::open(game.context, game.directory());
  EXPECT_EQ(queue.count(), 0);
  EXPECT_EQ(queue.records().size(), 0u);
  EXPECT_EQ(queue.text_size(), 0u);
  EXPECT_TRUE(scan_queue(queue).sound());
  EXPECT_EQ(game.os.files(), (std::map<std::string, std::string>{}));
}

TEST(QueueReader, AFailedReadIsRaisedAndLeavesNoFileOpen) {
  Game game;
  game.os.add_file(kPointers, pointer_file(1, {{1, 1, 3}}));
  game.os.add_file(kTexts, kAB);
  game.os.fail(Call::read, {"mess.ext"}, ErrorNumber::device_io_error);
  EXPECT_EQ(raised_by([&] { scan_queue(QueueReader::open(game.context, game.directory())); }),
            ErrorNumber::device_io_error);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Decoding.

struct DecodeCase {
  const char* name;
  std::string stored;
  std::vector<std::string> lines;
};

class DecodeCopyTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCopyTest, GivesTheLinesWithoutTheirCR) {
  EXPECT_EQ(decode_copy(GetParam().stored), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, DecodeCopyTest,
    ::testing::Values(
        DecodeCase{.name = "empty", .stored = "", .lines = {}},
        DecodeCase{.name = "two_lines", .stored = encoded("AB\rC\r"), .lines = {"AB", "C"}},
        DecodeCase{.name = "empty_lines", .stored = encoded("\r\r"), .lines = {"", ""}},
        DecodeCase{
            .name = "bytes_behind_the_last_CR", .stored = encoded("A\rBC"), .lines = {"A", "BC"}},
        DecodeCase{.name = "lowest_and_highest_encoded",
                   .stored = std::string("\x0D\xFF\x1A", 3),
                   .lines = {std::string("\x00\xF2", 2)}},
        // No delivery stores a byte below 13; lowered by 13 it wraps as a byte does.
        DecodeCase{.name = "below_the_encoding", .stored = "\x05", .lines = {"\xF8"}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Taking back.

TEST(Retraction, LowersTheCountByTheNewestDeliveryAndClosesTheFiles) {
  Game game;
  const std::string pointers = pointer_file(3, {{2, 1, 3}, {1, 4, 3}, {3, 7, 3}});
  game.os.add_file(kPointers, pointers);
  game.os.add_file(kTexts, kAB + kAC + kAC);
  const Retraction taken = retract_newest_delivery(game.context, game.directory());
  EXPECT_EQ(taken.outcome, Retraction::Outcome::taken_back);
  EXPECT_EQ(taken.count_before, 3);
  EXPECT_EQ(taken.delivery, (QueueDelivery{2, 3}));
  ASSERT_EQ(taken.records.size(), 2u);
  EXPECT_EQ(taken.records[0].recipient, 1);
  EXPECT_EQ(taken.records[1].start, 7);
  EXPECT_EQ(taken.copy, kAC);
  EXPECT_EQ(game.os.file(kPointers), le16(1) + pointers.substr(2));
  EXPECT_EQ(game.os.file(kTexts), kAB + kAC + kAC);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

struct RefusalCase {
  const char* name;
  std::optional<std::string> pointers;  // nullopt: no messpnt.ext
  Retraction::Outcome outcome;
};

class RetractionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RetractionRefusal, ChangesAndCreatesNothing) {
  Game game;
  if (GetParam().pointers) game.os.add_file(kPointers, *GetParam().pointers);
  const auto before = game.os.files();
  const Retraction taken = retract_newest_delivery(game.context, game.directory());
  EXPECT_EQ(taken.outcome, GetParam().outcome);
  EXPECT_EQ(game.os.files(), before);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Queues, RetractionRefusal,
    ::testing::Values(
        RefusalCase{
            .name = "no_messpnt", .pointers = std::nullopt, .outcome = Retraction::Outcome::empty},
        RefusalCase{.name = "empty_messpnt", .pointers = "", .outcome = Retraction::Outcome::empty},
        RefusalCase{.name = "count_0",
                    .pointers = pointer_file(0, {{1, 1, 0}}),
                    .outcome = Retraction::Outcome::empty},
        RefusalCase{.name = "negative_count",
                    .pointers = pointer_file(-1, {}),
                    .outcome = Retraction::Outcome::unsound},
        // A copy of length 0 needs no mess.ext; a recipient of 12 is wrong.
        RefusalCase{.name = "recipient_12",
                    .pointers = pointer_file(1, {{12, 1, 0}}),
                    .outcome = Retraction::Outcome::unsound}),
    case_name);

struct RetractFailureCase {
  const char* name;
  Call call;
  std::string path;
  ErrorNumber error;
};

class RetractionFailure : public ::testing::TestWithParam<RetractFailureCase> {};

TEST_P(RetractionFailure, IsRaisedWithNothingChangedAndNoFileOpen) {
  Game game;
  const std::string pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 3}});
  game.os.add_file(kPointers, pointers);
  game.os.add_file(kTexts, kAB + kAB);
  game.os.fail(GetParam().call, {GetParam().path}, GetParam().error);
  EXPECT_EQ(raised_by([&] { retract_newest_delivery(game.context, game.directory()); }),
            GetParam().error);
  EXPECT_EQ(game.os.file(kPointers), pointers);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RetractionFailure,
    ::testing::Values(RetractFailureCase{.name = "messpnt_cannot_be_opened",
                                         .call = Call::open,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::path_file_access_error},
                      RetractFailureCase{.name = "lock_not_had",
                                         .call = Call::lock,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::permission_denied},
                      RetractFailureCase{.name = "mess_cannot_be_opened",
                                         .call = Call::open,
                                         .path = "mess.ext",
                                         .error = ErrorNumber::disk_not_ready},
                      RetractFailureCase{.name = "copy_cannot_be_read",
                                         .call = Call::read,
                                         .path = "mess.ext",
                                         .error = ErrorNumber::device_io_error},
                      RetractFailureCase{.name = "count_cannot_be_written",
                                         .call = Call::write,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::permission_denied},
                      // The new count was written but did not reach the disk: the old one is put
                      // back, so that the failure reported has taken nothing back.
                      RetractFailureCase{.name = "count_cannot_be_synced",
                                         .call = Call::sync,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::device_io_error}),
    case_name);

// Once the lowered count is on the disk the delivery is taken back: a failure to close the file
// after that is no failure, or a second try would take back a second delivery.
TEST(RetractionCommitted, AFailedCloseAfterTheCountIsOnTheDiskTakesBackOnce) {
  Game game;
  game.os.add_file(kPointers, pointer_file(2, {{1, 1, 3}, {2, 4, 3}}));
  game.os.add_file(kTexts, kAB + kAB);
  game.os.fail(Call::close, {"messpnt.ext"}, ErrorNumber::device_io_error);
  const Retraction taken = retract_newest_delivery(game.context, game.directory());
  EXPECT_EQ(taken.outcome, Retraction::Outcome::taken_back);
  EXPECT_EQ(game.os.file(kPointers), pointer_file(0, {{1, 1, 3}, {2, 4, 3}}));
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// The lock is the one a delivery takes: a retraction while another handle holds it waits, and on
// the fake platform is refused at once.
TEST(Retraction, TakesTheLockThatADeliveryTakes) {
  Game game;
  const std::string pointers = pointer_file(1, {{1, 1, 3}});
  game.os.add_file(kPointers, pointers);
  game.os.add_file(kTexts, kAB);
  const OpenResult other =
      open_path(game.os, {'C', false, {"Game", "messpnt.ext"}}, OpenIntent::read);
  ASSERT_EQ(game.os.lock_exclusive(other.handle, std::chrono::milliseconds(0), {}), std::nullopt);
  EXPECT_EQ(raised_by([&] { retract_newest_delivery(game.context, game.directory()); }),
            ErrorNumber::permission_denied);
  EXPECT_EQ(game.os.file(kPointers), pointers);
  game.os.close(other.handle);
  EXPECT_EQ(retract_newest_delivery(game.context, game.directory()).outcome,
            Retraction::Outcome::taken_back);
  EXPECT_EQ(game.os.file(kPointers), le16(0) + pointers.substr(2));
}

}  // namespace
}  // namespace dovrane::test
