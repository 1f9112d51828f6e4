// The queue in the core on the fake platform: how records are split into messages, which problems
// a scan names, how a copy decodes, which records a retraction takes back or why it refuses, the
// block it writes to the log, and how it behaves when the lock or a file operation fails, with
// failures given back to the caller instead of ending the process.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/little_endian.h"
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

// Feeds byte-exact queue files to the scan, the decoder and the take-back, mostly from tables of
// cases, and compares what comes back and which files are left behind. A test builds a Game, puts
// files on its fake platform, may arm a failing call, and only then runs the code. The pointer
// file holds a count and 8-byte records whose 1-based positions point into the text file, so the
// two strings of a row must agree. Failures arrive as RaisedFailure exceptions; raised_by turns
// them into error numbers, and the tests then check that no file stayed open.
const std::string kPointers = "/Game/messpnt.ext";
// Files are added and read back under these full paths, while the failing calls armed with fail()
// name the bare file, such as "mess.ext".
const std::string kTexts = "/Game/mess.ext";

// Members are initialised in the order they are declared, and each initialiser uses members above
// it: console needs os, and context needs os, console and failures. Moving context up would hand
// it objects that are not constructed yet.
struct Game {
  FakePlatform os;
  Console console{os};
  RaisingFailures failures;
  Context context{os, console, failures};

  // The directory has to exist before directory() opens it, and the tests' files all lie in it.
  Game() { os.add_directory("/Game"); }
  // C:\GAME\, open as a run opens it.
  GameDirectory directory() { return open_game_directory(context); }
};

// One record of messpnt.ext before it is encoded. Nothing is checked here, so a row can hold
// values that the scan must name as wrong, such as recipient 0, start -1 or length -1. A good
// record has a recipient from 1 to 11 and a start counted from 1.
struct Record {
  int recipient;
  long start;
  int length;
};

// The count is a parameter of its own and need not match the number of records, which is how rows
// get a count of 0 before old records, a negative count, or a count of 2 with one record behind
// it. The result is 2 bytes for the count and 8 for each record: three records give 26 bytes.
std::string pointer_file(int count, const std::vector<Record>& records) {
  std::string bytes = le16(count);
  for (const Record& r : records) bytes += record(r.recipient, r.start, r.length);
  return bytes;
}

// The error number that `work` raised, or nullopt when it raised none.
template <typename Work>
std::optional<ErrorNumber> raised_by(Work work) {
  // Only RaisedFailure is caught, so an exception of another type still fails the test. Objects
  // made inside `work` are destroyed while the exception unwinds, before this function returns; a
  // check of the open files afterwards therefore sees what their destructors left.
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
// As long as kAB and different in one byte, so a split between the two can come only from
// comparing the bytes, not the lengths.
const std::string kAC = encoded("AC\r");

// One queue as raw file bytes, with the full result expected of its scan. Both lists are compared
// whole and in order, so an extra, missing or reordered entry fails the row.
struct ScanCase {
  const char* name;
  std::string pointers;  // messpnt.ext
  std::string texts;     // mess.ext
  // Record numbers counted from 1, first and last inclusive: {1, 3} is one delivery of three
  // records, {2, 2} a delivery of one.
  std::vector<QueueDelivery> deliveries;
  std::vector<std::string> problems;  // as described
};

class QueueScanTest : public ::testing::TestWithParam<ScanCase> {};

// Checks the split and the problems independently of each other: a record with a problem still
// belongs to a delivery, as the row with start -1 shows, where record 2 forms {2, 2} between two
// good ones.
TEST_P(QueueScanTest, SplitsIntoDeliveriesAndNamesTheProblems) {
  Game game;
  game.os.add_file(kPointers, GetParam().pointers);
  game.os.add_file(kTexts, GetParam().texts);
  // Opening must accept damaged files, since the scan is what reports them. The single byte 3 is
  // read as a count of 3 with 0 whole records behind it, and a file of 2 + 8 + 1 bytes holds 1
  // whole record, its last byte being ignored.
  const QueueReader queue = QueueReader::open(game.context, game.directory());
  const QueueScan scan = scan_queue(queue);
  EXPECT_EQ(scan.deliveries, GetParam().deliveries);
  std::vector<std::string> problems;
  // Problems are compared as the text shown to the user, which fixes record numbers, positions and
  // byte values along with the wording. In "copy_without_cr" the second copy holds 78, 79, 80 at
  // positions 4 to 6; its last byte is 80 and not 26, so the message names byte 80 at position 6.
  for (const QueueProblem& problem : scan.problems) problems.push_back(describe(problem));
  EXPECT_EQ(problems, GetParam().problems);
  // A queue is sound exactly when the scan names no problem. The take-back refuses an unsound
  // queue, so a new kind of problem also makes more queues impossible to take back.
  EXPECT_EQ(scan.sound(), GetParam().problems.empty());
}

// The rows fix when a record continues the delivery before it: its recipient is higher, its copy
// has the same length and bytes, and it starts right where the previous copy ends. With copies of
// 3 bytes, starts 1, 4, 7 to slots 1, 2, 5 give {1, 3}; a start of 5 after the copy at 1 leaves a
// gap and splits; slots 1, 3, 1, 3 split where the recipient falls back to 1. Empty copies meet
// the rule at one shared start, since 5 + 0 is 5. A record that breaks it begins a new delivery.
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
        // No delivery gives two records one copy.
        ScanCase{
            .name = "one_copy_shared_by_two_records",
            .pointers = pointer_file(2, {{1, 1, 3}, {2, 1, 3}}),
            .texts = kAB,
            .deliveries = {{1, 1}, {2, 2}},
            .problems = {"record 2: the copy at positions 1 to 3 overlaps the copy of record 1 "
                         "at positions 1 to 3"}},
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
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 5}}),
                 .texts = kAB + kAB + encoded("C\r"),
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
        // What no delivery writes: a copy that does not end in an encoded CR, a byte below 13,
        // copies that share bytes. An empty copy holds no byte.
        ScanCase{.name = "copy_without_cr",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 3}}),
                 .texts = kAB + encoded("ABC"),
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {"record 2: the copy ends in byte 80 at position 6, not in an encoded "
                              "CR (26)"}},
        ScanCase{
            .name = "byte_12_in_a_copy",
            .pointers = pointer_file(1, {{1, 1, 4}}),
            .texts = "N\x0D\x0C\x1A",
            .deliveries = {{1, 1}},
            .problems = {"record 1: the copy holds byte 12 at position 3, below 13, the lowest "
                         "encoded byte"}},
        ScanCase{.name = "byte_13_is_an_encoded_nul",
                 .pointers = pointer_file(1, {{1, 1, 2}}),
                 .texts = "\x0D\x1A",
                 .deliveries = {{1, 1}},
                 .problems = {}},
        ScanCase{
            .name = "a_copy_of_low_bytes_alone",
            .pointers = pointer_file(1, {{1, 1, 3}}),
            .texts = std::string("\x1A\x00\x01", 3),
            .deliveries = {{1, 1}},
            .problems = {"record 1: the copy ends in byte 1 at position 3, not in an encoded CR "
                         "(26)",
                         "record 1: the copy holds byte 0 at position 2, below 13, the lowest "
                         "encoded byte"}},
        ScanCase{
            .name = "copies_overlapping_by_one_byte",
            .pointers = pointer_file(2, {{1, 1, 3}, {2, 3, 3}}),
            .texts = kAB + encoded("B\r"),
            .deliveries = {{1, 1}, {2, 2}},
            .problems = {"record 2: the copy at positions 3 to 5 overlaps the copy of record 1 "
                         "at positions 1 to 3"}},
        // The copy that starts first is the one named.
        ScanCase{
            .name = "a_copy_inside_a_later_record",
            .pointers = pointer_file(2, {{1, 4, 3}, {2, 1, 6}}),
            .texts = kAB + kAB,
            .deliveries = {{1, 1}, {2, 2}},
            .problems = {"record 1: the copy at positions 4 to 6 overlaps the copy of record 2 "
                         "at positions 1 to 6"}},
        // The furthest-reaching copy so far is named, not the nearest one.
        ScanCase{
            .name = "a_long_copy_over_two_short_ones",
            .pointers = pointer_file(3, {{1, 1, 6}, {2, 1, 3}, {3, 4, 3}}),
            .texts = kAB + kAB,
            .deliveries = {{1, 1}, {2, 3}},
            .problems = {"record 2: the copy at positions 1 to 3 overlaps the copy of record 1 "
                         "at positions 1 to 6",
                         "record 3: the copy at positions 4 to 6 overlaps the copy of record 1 "
                         "at positions 1 to 6"}},
        ScanCase{.name = "an_empty_copy_inside_another",
                 .pointers = pointer_file(2, {{1, 1, 3}, {2, 2, 0}}),
                 .texts = kAB,
                 .deliveries = {{1, 1}, {2, 2}},
                 .problems = {}},
        // Old records behind the count are not counted: they overlap nothing.
        ScanCase{.name = "uncounted_records_overlap_nothing",
                 .pointers = pointer_file(1, {{1, 1, 3}, {2, 1, 3}}),
                 .texts = kAB,
                 .deliveries = {{1, 1}},
                 .problems = {}},
        ScanCase{.name = "every_field_wrong",
                 .pointers = pointer_file(1, {{0, 0, -1}}),
                 .texts = kAB,
                 .deliveries = {{1, 1}},
                 .problems = {"record 1: recipient 0 is outside 1 to 11",
                              "record 1: start 0 is below 1", "record 1: length -1 is below 0"}}),
    case_name);

// A directory without queue files is a game in which nothing was sent, so it reads as a sound
// queue with count 0 and not as a failure.
TEST(QueueReader, MissingFilesAreAnEmptyQueueAndNothingIsCreated) {
  Game game;
  const QueueReader queue = QueueReader::open(game.context, game.directory());
  EXPECT_EQ(queue.count(), 0);
  EXPECT_EQ(queue.records().size(), 0u);
  EXPECT_EQ(queue.text_size(), 0u);
  EXPECT_TRUE(scan_queue(queue).sound());
  // Comparing the whole file map catches the creation of any file, as would happen if the reader
  // opened its files with an intent that creates them.
  EXPECT_EQ(game.os.files(), (std::map<std::string, std::string>{}));
}

TEST(QueueReader, AFailedReadIsRaisedAndLeavesNoFileOpen) {
  Game game;
  game.os.add_file(kPointers, pointer_file(1, {{1, 1, 3}}));
  game.os.add_file(kTexts, kAB);
  game.os.fail(Call::read, {"mess.ext"}, ErrorNumber::device_io_error);
  // The lambda covers both the open and the scan, so the test does not depend on which of them
  // first reads mess.ext. The reader is a temporary inside the lambda and is gone when raised_by
  // returns; the next check relies on that.
  EXPECT_EQ(raised_by([&] { scan_queue(QueueReader::open(game.context, game.directory())); }),
            ErrorNumber::device_io_error);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Decoding.

struct DecodeCase {
  const char* name;
  // The bytes as mess.ext holds them, each 13 above the character it stands for, so a CR is stored
  // as 26.
  std::string stored;
  // A CR ends a line and is not part of it. A copy that ends in a CR gives no extra empty line
  // behind it.
  std::vector<std::string> lines;
};

class DecodeCopyTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCopyTest, GivesTheLinesWithoutTheirCR) {
  EXPECT_EQ(decode_copy(GetParam().stored), GetParam().lines);
}

// Each byte is lowered by 13, and the result is cut at every CR. For "lowest_and_highest_encoded",
// 13 becomes 0, 255 becomes 242 (F2) and 26 becomes the CR that ends the line. Byte 5 gives 5 - 13
// = -8, which wraps to 248 (F8). The strings that hold a NUL pass their length, because a plain
// literal would end at it. Two CRs give two empty lines, and bytes behind the last CR still form a
// line.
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

const std::string kLog = "/Game/dovrane.log";
// The take-back reads the slots in use from here to judge whether the newest message went to
// exactly those slots.
const std::string kGen = "/Game/gen.hst";
// A complete older block. It has to survive each take-back unchanged, and it must not be mistaken
// for the newest block when a row adds one behind it. The dashes are spelled out because
// kSeparator is declared only further down.
const std::string kEarlierLog = "Earlier\r\n" + std::string(40, '-') + "\r\n";
// The first line of a take-back's block, which sets it apart from the block of a run. The time is
// the one that the fake platform gives when a test does not set its own.
const std::string kWhen = "Taken back at 12-22-2026 14:03:27:\r\n";
// Ends both a run's block and a take-back's block, so it marks where the newest block in the log
// begins.
const std::string kSeparator = std::string(40, '-') + "\r\n";

// Rows name the fields they need and leave the rest at their defaults. C++ requires such named
// initialisers to follow the order of declaration, so moving a field here breaks the rows that use
// it.
struct RetractCase {
  const char* name;
  // Element i belongs to slot i + 1, and a word other than 0 means that the slot is in use: {1, 0,
  // 1} stands for slots 1 and 3. An empty list means no slot in use.
  std::vector<int> slots;                              // the slot words of gen.hst
  std::string pointers;                                // messpnt.ext
  std::string texts;                                   // mess.ext
  std::optional<std::int32_t> records = std::nullopt;  // --records K
  Retraction::Outcome outcome;
  // The count before less the number of records taken: 3 records with {2, 3} taken back leave 1.
  std::int16_t count_after = 0;           // taken_back
  std::vector<QueueDelivery> parts = {};  // taken_back: what was taken back; else shown
  // Runs parallel to `parts`: one list for each part, with the recipients in record order.
  std::vector<std::vector<int>> recipients = {};
  std::string block = {};      // taken_back: the log's new block
  std::int32_t suggested = 0;  // uncertain: the K named
  bool fits = false;           // uncertain: K goes to exactly the slots that the run sent it to
  // dovrane.log before the take-back: an earlier block, then the block of the run that sent the
  // newest message as it ended the log (its lines, each CR LF, and its "To:" line, if any)
  std::string newest_block = {};
  bool logged = true;  // uncertain: the log's newest block is the newest message's
  // The slots named by the "To:" line of the newest block. Empty when that block has no such line,
  // and also when it is not the newest message's.
  SlotList logged_to = {};
};

// The block that a run writes for `lines` (each without its CR), with `to` for /TO.
std::string run_block(const std::vector<std::string>& lines, const std::string& to = "") {
  // The "To:" line comes after the message's own lines and directly before the separator.
  // run_block({"Reminder"}, "3, 5") gives "Reminder", "To: 3, 5" and the dashes, while
  // run_block({}) is the dashes alone, which is what a run logs for an empty copy. An empty `to`
  // stands for a run without /TO and adds no line.
  std::string block;
  for (const std::string& line : lines) block += line + "\r\n";
  if (!to.empty()) block += "To: " + to + "\r\n";
  return block + kSeparator;
}

class RetractionCases : public ::testing::TestWithParam<RetractCase> {};

// Runs one take-back and checks the returned description and the files on disk separately, because
// the two could disagree: a refusal might be reported after the count had already been lowered.
TEST_P(RetractionCases, TakeBackExactlyWhatIsCertainAndLogIt) {
  const RetractCase& c = GetParam();
  Game game;
  game.os.add_file(kGen, gen_hst(c.slots));
  game.os.add_file(kPointers, c.pointers);
  game.os.add_file(kTexts, c.texts);
  game.os.add_file(kLog, kEarlierLog + c.newest_block);
  // Starts as a copy of every file before the take-back and is edited below only for the outcome
  // taken_back. For the other outcomes the final comparison therefore demands that nothing
  // changed, and in every case that mess.ext and gen.hst stay as they were.
  auto expected = game.os.files();

  // With a number K the newest K records go without the question of which run sent them, even when
  // that cuts through a message. Of the 7 records in kToThreeAndFive, K = 3 takes records 5 to 7:
  // the last "AB" as one part and both reminders as another, leaving a count of 4. A K above the
  // count takes nothing, not even the records that exist.
  const Retraction taken = retract(game.context, game.directory(), c.records);

  EXPECT_EQ(taken.outcome, c.outcome);
  // Read straight from the first two bytes of the row's file, so it holds for refusals as well.
  EXPECT_EQ(taken.count_before, little_endian_int16(c.pointers, 0));
  std::vector<QueueDelivery> parts;
  std::vector<std::vector<int>> recipients;
  for (const QueuePart& part : taken.parts) {
    parts.push_back(part.records);
    recipients.push_back(part.recipients);
    // Each part's copy is the copy of its first record.
    const MessagePointer first = MessagePointer::decode(
        c.pointers.substr(2 + 8 * static_cast<std::size_t>(part.records.first - 1), 8));
    // Positions count from 1 and substr from 0, hence the two subtractions. For part {2, 3} of
    // kAbThenReminderTo13 the pointer is at offset 2 + 8 * 1 = 10; it holds start 4 and length 9,
    // so the copy is the 9 bytes from offset 3.
    EXPECT_EQ(part.copy, c.texts.substr(static_cast<std::size_t>(first.start - 1),
                                        static_cast<std::size_t>(first.length)));
  }
  EXPECT_EQ(parts, c.parts);
  EXPECT_EQ(recipients, c.recipients);
  if (c.outcome == Retraction::Outcome::taken_back) {
    EXPECT_EQ(taken.count_after, c.count_after);
    // Only the two count bytes change. The records taken back stay in the file behind the lowered
    // count, where readers no longer count them, and their copies stay in mess.ext.
    expected[kPointers] = le16(c.count_after) + c.pointers.substr(2);
    // The new block goes behind everything already logged, so the entry of the run that sent the
    // message is kept.
    expected[kLog] = kEarlierLog + c.newest_block + c.block;
  }
  // An uncertain take-back changes nothing and returns what the user needs to choose K. The
  // suggestion is the length of the message's tail that goes to exactly the slots of the last run,
  // taken from the "To:" line or else from the slots in use. Recipients 1, 2, 3, 4 with slots 3
  // and 4 in use give K = 2, which fits. With slots 1 and 2 in use the last two records go
  // elsewhere, so K is the whole message, 4, and does not fit.
  if (c.outcome == Retraction::Outcome::uncertain) {
    // Rebuilt from the row's slot words, turning index i into slot i + 1, so that {0, 0, 1, 1}
    // must come back as 3 and 4.
    SlotList in_use;
    for (std::size_t i = 0; i < c.slots.size(); ++i)
      if (c.slots[i] != 0) in_use.push_back(static_cast<int>(i + 1));
    EXPECT_EQ(taken.slots_in_use, in_use);
    EXPECT_EQ(taken.suggested_records, c.suggested);
    EXPECT_EQ(taken.suggestion_fits, c.fits);
    EXPECT_EQ(taken.logged, c.logged);
    EXPECT_EQ(taken.logged_to, c.logged_to);
  }
  EXPECT_EQ(game.os.files(), expected);
  // Checked after refusals too: a handle left open on messpnt.ext could keep its lock and block
  // the next run.
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

const std::string kReminder = encoded("Reminder\r");  // 9 bytes

// Copies of `copy` back to back from position 1, one record for each of `recipients`, after
// `before` (records and copies of their own): a queue as deliveries leave it.
struct Queue {
  // The queue being built, which must stay in step with `texts`: each record points at a copy
  // already in that string. Go through add() rather than changing one of them alone.
  std::vector<Record> records;
  std::string texts;

  Queue& add(const std::string& copy, const std::vector<int>& recipients) {
    for (int recipient : recipients) {
      // The start is computed before the copy is appended, since the new copy begins one past the
      // present end. Adding kAB for slot 2 and then kReminder for 1 and 3 gives starts 1, 4 and 13
      // and a text of 3 + 9 + 9 = 21 bytes. Appending first would point every record past its own
      // copy.
      records.push_back(
          {recipient, static_cast<long>(texts.size() + 1), static_cast<int>(copy.size())});
      texts += copy;
    }
    // Returned by reference so that calls can be chained, each one adding a message behind the
    // last.
    return *this;
  }
  // Here the count matches the records, unlike in the rows that call pointer_file with a count of
  // their own.
  std::string pointers() const { return pointer_file(static_cast<int>(records.size()), records); }
};

// Record 1 is "AB" to slot 2; records 2 and 3 are the newest message, to slots 1 and 3.
const Queue kAbThenReminderTo13 = Queue().add(kAB, {2}).add(kReminder, {1, 3});
// Records 1 to 5 are "AB" to every slot from 1 to 5; records 6 and 7 are the reminder to 3 and 5
// alone, so the newest message does not match the slots in use when all five are.
const Queue kToThreeAndFive = Queue().add(kAB, {1, 2, 3, 4, 5}).add(kReminder, {3, 5});
// A single message of three records, starting at positions 1, 10 and 19.
const Queue kReminderTo123 = Queue().add(kReminder, {1, 2, 3});
// One text to slots 1 and 2, then to 3 and 4: one message in the queue.
const Queue kReminderTo12Then34 = Queue().add(kReminder, {1, 2}).add(kReminder, {3, 4});

// Without K, a message of several records is taken back only if the newest block in the log is
// that message's and its recipients are exactly the slots of that run: those on the "To:" line, or
// the slots in use when there is no such line. Recipients 3 and 5 with all five slots in use pass
// with "To: 3, 5" and are uncertain when the log's newest block is for "AB". Recipients 1, 2, 3
// that match the slots in use are still uncertain when the newest block is a take-back. A message
// of one record needs neither check.
INSTANTIATE_TEST_SUITE_P(
    Queues, RetractionCases,
    ::testing::Values(
        RetractCase{.name = "newest_message_to_the_slots_in_use",
                    .slots = {1, 0, 1},
                    .pointers = kAbThenReminderTo13.pointers(),
                    .texts = kAbThenReminderTo13.texts,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 1,
                    .parts = {{2, 3}},
                    .recipients = {{1, 3}},
                    .block = kWhen + "Reminder\r\nFrom: 1, 3\r\n" + kSeparator,
                    .newest_block = run_block({"Reminder"})},
        // Its lines in the log as the message has them, though one of them reads like "To:".
        RetractCase{.name = "newest_message_ends_in_a_to_line",
                    .slots = {1, 0, 1},
                    .pointers = Queue().add(encoded("Hi\rTo: 3\r"), {1, 3}).pointers(),
                    .texts = Queue().add(encoded("Hi\rTo: 3\r"), {1, 3}).texts,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 0,
                    .parts = {{1, 2}},
                    .recipients = {{1, 3}},
                    .block = kWhen + "Hi\r\nTo: 3\r\nFrom: 1, 3\r\n" + kSeparator,
                    .newest_block = run_block({"Hi", "To: 3"})},
        // A single record is one delivery, whatever the slots in use.
        RetractCase{.name = "single_record",
                    .slots = {},
                    .pointers = Queue().add(kReminder, {1, 3}).add(kAB, {7}).pointers(),
                    .texts = Queue().add(kReminder, {1, 3}).add(kAB, {7}).texts,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 2,
                    .parts = {{3, 3}},
                    .recipients = {{7}},
                    .block = kWhen + "AB\r\nFrom: 7\r\n" + kSeparator},
        RetractCase{.name = "an_empty_copy",
                    .slots = {0, 1, 1},
                    .pointers = pointer_file(2, {{2, 1, 0}, {3, 1, 0}}),
                    .texts = "",
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 0,
                    .parts = {{1, 2}},
                    .recipients = {{2, 3}},
                    .block = kWhen + "From: 2, 3\r\n" + kSeparator,
                    .newest_block = run_block({})},
        // A message to some of the slots in use, as /TO sends it: the log's "To:" line shows it.
        RetractCase{.name = "message_to_some_slots",
                    .slots = {1, 1, 1, 1, 1},
                    .pointers = kToThreeAndFive.pointers(),
                    .texts = kToThreeAndFive.texts,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 5,
                    .parts = {{6, 7}},
                    .recipients = {{3, 5}},
                    .block = kWhen + "Reminder\r\nFrom: 3, 5\r\n" + kSeparator,
                    .newest_block = run_block({"Reminder"}, "3, 5")},
        // The log's newest block is another message's: nothing shows which run sent this one.
        RetractCase{.name = "message_to_some_slots_not_in_the_log",
                    .slots = {1, 1, 1, 1, 1},
                    .pointers = kToThreeAndFive.pointers(),
                    .texts = kToThreeAndFive.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{6, 7}},
                    .recipients = {{3, 5}},
                    .suggested = 2,
                    .fits = false,
                    .newest_block = run_block({"AB"}),
                    .logged = false},
        RetractCase{.name = "newest_block_is_a_take_back",
                    .slots = {1, 1, 1},
                    .pointers = kReminderTo123.pointers(),
                    .texts = kReminderTo123.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 3}},
                    .recipients = {{1, 2, 3}},
                    .suggested = 3,
                    .fits = false,
                    .newest_block = kWhen + "Reminder\r\nFrom: 4\r\n" + kSeparator,
                    .logged = false},
        RetractCase{.name = "slots_changed_since",
                    .slots = {1, 1},
                    .pointers = kReminderTo123.pointers(),
                    .texts = kReminderTo123.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 3}},
                    .recipients = {{1, 2, 3}},
                    .suggested = 3,
                    .fits = false,
                    .newest_block = run_block({"Reminder"})},
        RetractCase{.name = "no_slot_in_use_now",
                    .slots = {},
                    .pointers = kReminderTo123.pointers(),
                    .texts = kReminderTo123.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 3}},
                    .recipients = {{1, 2, 3}},
                    .suggested = 3,
                    .fits = false,
                    .newest_block = run_block({"Reminder"})},
        RetractCase{.name = "one_text_to_1_2_then_3_4",
                    .slots = {0, 0, 1, 1},
                    .pointers = kReminderTo12Then34.pointers(),
                    .texts = kReminderTo12Then34.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 4}},
                    .recipients = {{1, 2, 3, 4}},
                    .suggested = 2,
                    .fits = true,
                    .newest_block = run_block({"Reminder"})},
        // The same by /TO, every slot in use: the log's "To:" line shows where the last run began.
        RetractCase{.name = "one_text_to_1_2_then_3_4_by_to",
                    .slots = {1, 1, 1, 1},
                    .pointers = kReminderTo12Then34.pointers(),
                    .texts = kReminderTo12Then34.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 4}},
                    .recipients = {{1, 2, 3, 4}},
                    .suggested = 2,
                    .fits = true,
                    .newest_block = run_block({"Reminder"}, "3, 4"),
                    .logged_to = {3, 4}},
        // With the slots of the second run changed back: the last record alone fits.
        RetractCase{.name = "one_text_to_1_2_3_then_4",
                    .slots = {0, 0, 0, 1},
                    .pointers = Queue().add(kReminder, {1, 2, 3}).add(kReminder, {4}).pointers(),
                    .texts = Queue().add(kReminder, {1, 2, 3}).add(kReminder, {4}).texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 4}},
                    .recipients = {{1, 2, 3, 4}},
                    .suggested = 1,
                    .fits = true,
                    .newest_block = run_block({"Reminder"})},
        // The last records of the message go to the slots in use, but not exactly.
        RetractCase{.name = "slots_in_use_not_at_the_end",
                    .slots = {1, 1},
                    .pointers = kReminderTo12Then34.pointers(),
                    .texts = kReminderTo12Then34.texts,
                    .outcome = Retraction::Outcome::uncertain,
                    .parts = {{1, 4}},
                    .recipients = {{1, 2, 3, 4}},
                    .suggested = 4,
                    .fits = false,
                    .newest_block = run_block({"Reminder"})},
        RetractCase{.name = "records_1",
                    .slots = {0, 0, 1, 1},
                    .pointers = kReminderTo12Then34.pointers(),
                    .texts = kReminderTo12Then34.texts,
                    .records = 1,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 3,
                    .parts = {{4, 4}},
                    .recipients = {{4}},
                    .block = kWhen + "Reminder\r\nFrom: 4\r\n" + kSeparator},
        RetractCase{.name = "records_2_of_1_2_then_3_4",
                    .slots = {0, 0, 1, 1},
                    .pointers = kReminderTo12Then34.pointers(),
                    .texts = kReminderTo12Then34.texts,
                    .records = 2,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 2,
                    .parts = {{3, 4}},
                    .recipients = {{3, 4}},
                    .block = kWhen + "Reminder\r\nFrom: 3, 4\r\n" + kSeparator},
        // Records of several messages: one part each, oldest first, in one block.
        RetractCase{.name = "records_the_count",
                    .slots = {1, 0, 1},
                    .pointers = kAbThenReminderTo13.pointers(),
                    .texts = kAbThenReminderTo13.texts,
                    .records = 3,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 0,
                    .parts = {{1, 1}, {2, 3}},
                    .recipients = {{2}, {1, 3}},
                    .block = kWhen + "AB\r\nFrom: 2\r\nReminder\r\nFrom: 1, 3\r\n" + kSeparator},
        RetractCase{.name = "records_cutting_a_message",
                    .slots = {1, 0, 1},
                    .pointers = kToThreeAndFive.pointers(),
                    .texts = kToThreeAndFive.texts,
                    .records = 3,
                    .outcome = Retraction::Outcome::taken_back,
                    .count_after = 4,
                    .parts = {{5, 5}, {6, 7}},
                    .recipients = {{5}, {3, 5}},
                    .block = kWhen + "AB\r\nFrom: 5\r\nReminder\r\nFrom: 3, 5\r\n" + kSeparator},
        RetractCase{.name = "records_past_the_count",
                    .slots = {1, 0, 1},
                    .pointers = kAbThenReminderTo13.pointers(),
                    .texts = kAbThenReminderTo13.texts,
                    .records = 4,
                    .outcome = Retraction::Outcome::past_count}),
    case_name);

// Nothing to take back, or a queue that no take-back can leave sound: neither the queue nor the log
// changes, and no file is created.
struct RefusalCase {
  const char* name;
  // A missing file and one of zero bytes are different inputs with the same outcome: both read as
  // count 0 and are refused as empty.
  std::optional<std::string> pointers;  // nullopt: no messpnt.ext
  Retraction::Outcome outcome;
  std::optional<std::string> texts = std::nullopt;  // nullopt: no mess.ext
  std::optional<std::int32_t> records = std::nullopt;
};

class RetractionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RetractionRefusal, ChangesAndCreatesNothing) {
  Game game;
  // Slots 1 and 2 are in use in every row, and no log is added. The row "uncertain" relies on
  // this: its three recipients are not those two slots, and no block shows who sent the message.
  game.os.add_file(kGen, gen_hst({1, 1}));
  if (GetParam().pointers) game.os.add_file(kPointers, *GetParam().pointers);
  if (GetParam().texts) game.os.add_file(kTexts, *GetParam().texts);
  const auto before = game.os.files();
  const Retraction taken = retract(game.context, game.directory(), GetParam().records);
  EXPECT_EQ(taken.outcome, GetParam().outcome);
  // The map holds names as well as contents, so this also fails if a refusal creates a missing
  // messpnt.ext, mess.ext or log.
  EXPECT_EQ(game.os.files(), before);
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// The rows with K also fix which reason wins. Count 0 with K = 1 is "empty" although 1 is past the
// count, and an unsound queue is refused as unsound although K = 1 lies within its count of 2.
// Only a sound queue that holds records gets as far as "past_count", as with K = 2 and a count of
// 1.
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
                    .outcome = Retraction::Outcome::unsound},
        RefusalCase{.name = "copy_without_cr",
                    .pointers = pointer_file(1, {{1, 1, 2}}),
                    .outcome = Retraction::Outcome::unsound,
                    .texts = encoded("AB")},
        RefusalCase{.name = "count_0_with_records",
                    .pointers = pointer_file(0, {{1, 1, 0}}),
                    .outcome = Retraction::Outcome::empty,
                    .records = 1},
        RefusalCase{.name = "unsound_with_records",
                    .pointers = pointer_file(2, {{1, 1, 3}, {2, 1, 3}}),
                    .outcome = Retraction::Outcome::unsound,
                    .texts = kAB,
                    .records = 1},
        RefusalCase{.name = "records_past_a_count_of_1",
                    .pointers = pointer_file(1, {{1, 1, 3}}),
                    .outcome = Retraction::Outcome::past_count,
                    .texts = kAB,
                    .records = 2},
        // Two records for the slots in use (1 and 2), one for a slot that is not.
        RefusalCase{.name = "uncertain",
                    .pointers = pointer_file(3, {{1, 1, 3}, {2, 4, 3}, {3, 7, 3}}),
                    .outcome = Retraction::Outcome::uncertain,
                    .texts = kAB + kAB + kAB}),
    case_name);

// One fault and the stage at which it strikes. The error armed on the platform is also the one the
// caller must receive, unchanged.
struct RetractFailureCase {
  const char* name;
  Call call;
  // The bare file name, in the form that fail() takes.
  std::string path;
  ErrorNumber error;
  int occurrence = 0;   // of the calls on `path`; 0: every one
  bool logged = false;  // the block is in the log, on the disk, before the failure
};

class RetractionFailure : public ::testing::TestWithParam<RetractFailureCase> {};

// The block that a take-back of the queue below gives the log.
const std::string kRetractedBlock = kWhen + "AB\r\nFrom: 1, 2\r\n" + kSeparator;

TEST_P(RetractionFailure, IsRaisedWithTheCountAsItWasAndNoFileOpen) {
  Game game;
  // Kept in a variable because the file must hold these same bytes after the failure, with the
  // count still at 2.
  const std::string pointers = pointer_file(2, {{1, 1, 3}, {2, 4, 3}});
  game.os.add_file(kGen, gen_hst({1, 1}));
  game.os.add_file(kPointers, pointers);
  game.os.add_file(kTexts, kAB + kAB);
  // Together with slots 1 and 2 in use, this block makes the take-back certain. Without the fault
  // it would go through, so a failure here comes from the armed call and not from a refusal.
  game.os.add_file(kLog, kEarlierLog + run_block({"AB"}));
  game.os.fail(GetParam().call, {GetParam().path, GetParam().occurrence}, GetParam().error);
  // A refusal returns normally and would show up as nullopt, so this also proves that the
  // take-back got as far as the faulty call.
  EXPECT_EQ(raised_by([&] { retract(game.context, game.directory()); }), GetParam().error);
  // Covers the faults after the count was lowered as well. When the sync of messpnt.ext fails, 0
  // has already been written over 2, and the old count must be back. Each sync of that file fails
  // in this row, so putting it back cannot depend on a later sync that succeeds.
  EXPECT_EQ(game.os.file(kPointers), pointers);
  // The block is logged before the count is touched, so a late fault can leave a block in the log
  // for a take-back that did not happen. The reverse, a lowered count without a block, must not
  // occur.
  EXPECT_EQ(game.os.file(kLog),
            kEarlierLog + run_block({"AB"}) + (GetParam().logged ? kRetractedBlock : ""));
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// The rows follow the steps of a take-back: open and lock messpnt.ext, read the copies and the
// slots, then open, lock, write, sync and close the log, and last write and sync the count.
// `logged` turns true at the log's sync, because by then the block has been written. A failed
// close of the log still stops the take-back before the count is lowered.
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
                      RetractFailureCase{.name = "gen_cannot_be_read",
                                         .call = Call::read,
                                         .path = "gen.hst",
                                         .error = ErrorNumber::device_io_error},
                      RetractFailureCase{.name = "log_cannot_be_opened",
                                         .call = Call::open,
                                         .path = "dovrane.log",
                                         .error = ErrorNumber::path_file_access_error},
                      RetractFailureCase{.name = "log_lock_not_had",
                                         .call = Call::lock,
                                         .path = "dovrane.log",
                                         .error = ErrorNumber::permission_denied},
                      RetractFailureCase{.name = "log_cannot_be_written",
                                         .call = Call::write,
                                         .path = "dovrane.log",
                                         .error = ErrorNumber::disk_full},
                      // The block was written but is not known to be on the disk: the count
                      // stays.
                      RetractFailureCase{.name = "log_cannot_be_synced",
                                         .call = Call::sync,
                                         .path = "dovrane.log",
                                         .error = ErrorNumber::device_io_error,
                                         .logged = true},
                      RetractFailureCase{.name = "log_cannot_be_closed",
                                         .call = Call::close,
                                         .path = "dovrane.log",
                                         .error = ErrorNumber::device_io_error,
                                         .logged = true},
                      RetractFailureCase{.name = "count_cannot_be_written",
                                         .call = Call::write,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::permission_denied,
                                         .logged = true},
                      // The new count was written but did not reach the disk: the old one is put
                      // back, so that the failure reported has taken nothing back.
                      RetractFailureCase{.name = "count_cannot_be_synced",
                                         .call = Call::sync,
                                         .path = "messpnt.ext",
                                         .error = ErrorNumber::device_io_error,
                                         .logged = true}),
    case_name);

// Once the lowered count is on the disk the message is taken back: a failure to close the file
// after that is no failure, or a second try would take back a second message.
TEST(RetractionCommitted, AFailedCloseAfterTheCountIsOnTheDiskTakesBackOnce) {
  Game game;
  game.os.add_file(kGen, gen_hst({1, 1}));
  game.os.add_file(kPointers, pointer_file(2, {{1, 1, 3}, {2, 4, 3}}));
  game.os.add_file(kTexts, kAB + kAB);
  game.os.add_file(kLog, run_block({"AB"}));
  // This close comes after the count was written and synced, which is what separates it from the
  // faults above.
  game.os.fail(Call::close, {"messpnt.ext"}, ErrorNumber::device_io_error);
  // Called without raised_by: a raised failure would leave the test as an exception and fail it.
  const Retraction taken = retract(game.context, game.directory());
  EXPECT_EQ(taken.outcome, Retraction::Outcome::taken_back);
  // The two records are still in the file; only the count went from 2 to 0.
  EXPECT_EQ(game.os.file(kPointers), pointer_file(0, {{1, 1, 3}, {2, 4, 3}}));
  EXPECT_EQ(game.os.file(kLog), run_block({"AB"}) + kRetractedBlock);
  // The handle must be gone although its close reported a failure.
  EXPECT_EQ(game.os.open_files(), std::vector<std::string>{});
}

// The block goes where the log's text ends, as a delivery's does; a system that cannot tell the
// time gets a block that says so.
TEST(Retraction, LogsWhereTheTextEndsAndWithoutAKnownTime) {
  // A single record needs neither the slots in use nor a matching block in the log, so this test
  // gets by without gen.hst.
  Game game;
  game.os.add_file(kPointers, pointer_file(1, {{4, 1, 3}}));
  game.os.add_file(kTexts, kAB);
  // Byte 1A ends the text of the log, and what follows it is not text. The block has to start at
  // that byte, so neither the marker nor "old" is left in the expected file. A block put at the
  // end of the file would lie behind the marker.
  game.os.add_file(kLog, kEarlierLog + "\x1A" + "old");
  // nullopt stands for a clock that cannot be read. It changes the first line of the block and
  // does not stop the take-back.
  game.os.set_local_time(std::nullopt);
  ASSERT_EQ(retract(game.context, game.directory()).outcome, Retraction::Outcome::taken_back);
  EXPECT_EQ(game.os.file(kLog),
            kEarlierLog + "Taken back at an unknown time:\r\nAB\r\nFrom: 4\r\n" + kSeparator);
}

TEST(Retraction, TheTimeIsTheLocalClocksMonthFirst) {
  Game game;
  game.os.add_file(kPointers, pointer_file(1, {{11, 1, 3}}));
  game.os.add_file(kTexts, kAB);
  // Every part is a single digit, so the expected line shows that each is padded to two, and month
  // and day differ, so swapping them would fail. No log exists at first; the take-back creates it
  // with this block alone.
  game.os.set_local_time(LocalTime{2027, 1, 2, 3, 4, 5});
  ASSERT_EQ(retract(game.context, game.directory()).outcome, Retraction::Outcome::taken_back);
  EXPECT_EQ(game.os.file(kLog),
            "Taken back at 01-02-2027 03:04:05:\r\nAB\r\nFrom: 11\r\n" + kSeparator);
}

// The locks are the ones a delivery takes, on messpnt.ext and on the log: a retraction while
// another handle holds either waits, and on the fake platform is refused at once.
TEST(Retraction, TakesTheLocksThatADeliveryTakes) {
  // Each round holds one of the two locks and has a Game of its own, so the first round's
  // take-back leaves nothing behind for the second.
  for (const std::string& held : {kPointers, kLog}) {
    SCOPED_TRACE(held);
    Game game;
    const std::string pointers = pointer_file(1, {{1, 1, 3}});
    game.os.add_file(kPointers, pointers);
    game.os.add_file(kTexts, kAB);
    game.os.add_file(kLog, kEarlierLog);
    // A second handle on the same file plays the other program. The path is given in parts, so the
    // bare name is cut from `held` behind its last slash: "/Game/messpnt.ext" gives "messpnt.ext".
    const OpenResult other = open_path(
        game.os, {'C', false, {"Game", held.substr(held.rfind('/') + 1)}}, OpenIntent::read);
    // If this lock were not granted, the refusal expected next would prove nothing, so the test
    // stops here.
    ASSERT_EQ(game.os.lock_exclusive(other.handle, std::chrono::milliseconds(0), {}), std::nullopt);
    EXPECT_EQ(raised_by([&] { retract(game.context, game.directory()); }),
              ErrorNumber::permission_denied);
    // In the round that holds the log's lock, messpnt.ext can be locked and read, yet its count
    // must stay as it was because the block could not be logged.
    EXPECT_EQ(game.os.file(kPointers), pointers);
    EXPECT_EQ(game.os.file(kLog), kEarlierLog);
    // Closing the handle releases its lock. The same take-back must then succeed, which also shows
    // that the refused attempt kept no lock of its own on either file.
    game.os.close(other.handle);
    EXPECT_EQ(retract(game.context, game.directory()).outcome, Retraction::Outcome::taken_back);
    EXPECT_EQ(game.os.file(kPointers), le16(0) + pointers.substr(2));
  }
}

}  // namespace
}  // namespace dovrane::test
