// The delivery to the players: the real binary on a real game directory, then the whole of
// standard output, dovrane.log, messpnt.ext and mess.ext compared byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

const std::string kStamp = "12-22-202610:23:00";

// Bytes written as hexadecimal pairs separated by blanks: "02 00 1A".
std::string hex(std::string_view pairs) {
  std::string bytes;
  for (std::size_t i = 0; i < pairs.size();) {
    if (pairs[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(std::string(pairs.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// What a redirected console shows of the message lines.
std::string echo(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return echoed(all);
}

// The whole content of a file, or nullopt when it does not exist.
std::optional<std::string> content(const ScratchDir& dir, const std::string& relative) {
  if (!dir.exists(relative)) return std::nullopt;
  return dir.read(relative);
}

TEST(Delivery, TypicalRunWithAbsoluteGameDirectoryAndNoStamp) {
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", "All ships report to the docks.\r\nTurn 42 runs at noon.\r\n");

  Invocation run;
  run.args = {dos_path(dir, "game"), "/NTS"};
  RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner +
                            "\r\n"
                            "<<< HOST message >>>\r\n"
                            "All ships report to the docks.\r\n"
                            "Turn 42 runs at noon.\r\n"
                            "\r\n");
  EXPECT_EQ(dir.read("game/dovrane.log"),
            "<<< HOST message >>>\r\n"
            "All ships report to the docks.\r\n"
            "Turn 42 runs at noon.\r\n"
            "----------------------------------------\r\n");
  // One copy is 21 + 31 + 22 = 74 (0x4A) bytes: slot 1 at position 1, slot 3 at 75 (0x4B).
  EXPECT_EQ(dir.read("game/messpnt.ext"),
            hex("02 00  01 00 01 00 00 00 4A 00  03 00 4B 00 00 00 4A 00"));
  const std::string copy = hex(
      "49 49 49 2D 55 5C 60 61 2D 7A 72 80 80 6E 74 72 2D 4B 4B 4B 1A"
      "4E 79 79 2D 80 75 76 7D 80 2D 7F 72 7D 7C 7F 81 2D 81 7C 2D 81 75 72 2D 71 7C 70 78 80 3B 1A"
      "61 82 7F 7B 2D 41 3F 2D 7F 82 7B 80 2D 6E 81 2D 7B 7C 7C 7B 3B 1A");
  ASSERT_EQ(copy.size(), 74u);
  EXPECT_EQ(dir.read("game/mess.ext"), copy + copy);
}

const std::vector<std::string> kNoSwitches;
const std::vector<std::string> kBare = {"/NDT", "/NTS"};
const std::string kAbc = "AB\r\nC\r\n";
const std::vector<std::string> kAbcLines = {"AB\r", "C\r"};
const std::string kFirstPointers = hex("02 00  01 00 01 00 00 00 05 00  03 00 06 00 00 00 05 00");
const std::string kFirstTexts = hex("4E 4F 1A 50 1A 4E 4F 1A 50 1A");
const std::string kHundred = [] {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(0x80 + i);
  return bytes;
}();

// messpnt.ext with `count` one-byte records, each for slot 5, back to back from position 1.
std::string full_pointers(int count) {
  std::string bytes = le16(count);
  for (int i = 1; i <= count; ++i) bytes += record(5, i, 1);
  return bytes;
}

// A run of the message AB and C with /NDT /NTS unless the case says otherwise.
struct DeliveryCase {
  std::string name;
  std::vector<int> slots;
  std::string text = kAbc;                          // dovrane.txt
  std::vector<std::string> switches = kBare;        // after the game directory
  std::string stamp = kStamp;                       // nextturn.hst
  std::optional<std::string> pointers_before = {};  // messpnt.ext; nullopt: missing
  std::optional<std::string> texts_before = {};     // mess.ext; nullopt: missing
  std::vector<std::string> lines = kAbcLines;       // the message as composed, in plain text
  int status = 0;                                   // 0, or the error number of the failure stop
  std::string error_text = {};                      // its report's text
  std::optional<std::string> pointers_after;        // nullopt: must not exist
  std::optional<std::string> texts_after;
};

const std::string kZeroStamp(18, '\0');
const std::vector<std::string> kZeroStampLines = {
    "<<< HOST message >>>\r",
    "Turn time stamp " + std::string(10, '\0') + " " + std::string(8, '\0') + "\r", "Hi\r"};

class DeliveryCases : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryCases, WholeOutputLogAndMessageFiles) {
  const DeliveryCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", c.slots, c.stamp);
  dir.write("game/dovrane.txt", c.text);
  if (c.pointers_before) dir.write("game/messpnt.ext", *c.pointers_before);
  if (c.texts_before) dir.write("game/mess.ext", *c.texts_before);
  const std::string gen = dir.read("game/gen.hst");

  Invocation run;
  run.args = {dos_path(dir, "game")};
  run.args.insert(run.args.end(), c.switches.begin(), c.switches.end());
  RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(masked(result.out), kBanner + "\r\n" + echo(c.lines) + "\r\n" +
                                    (c.status ? masked_report(c.error_text) : ""));
  EXPECT_EQ(dir.read("game/dovrane.log"), log_block(c.lines));
  EXPECT_EQ(content(dir, "game/messpnt.ext"), c.pointers_after);
  EXPECT_EQ(content(dir, "game/mess.ext"), c.texts_after);
  EXPECT_EQ(dir.read("game/gen.hst"), gen);
  EXPECT_EQ(dir.read("game/nextturn.hst"), c.stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, DeliveryCases,
    ::testing::Values(
        DeliveryCase{.name = "BothFilesMissing",
                     .slots = {1, 0, 1},
                     .pointers_after = kFirstPointers,
                     .texts_after = kFirstTexts},
        // Record 3 (slot 2, start 11) goes to byte offset 18; mess.ext grows to 15 bytes.
        DeliveryCase{.name = "SecondDeliveryToSlot2",
                     .slots = {0, 1},
                     .pointers_before = kFirstPointers,
                     .texts_before = kFirstTexts,
                     .pointers_after = hex("03 00  01 00 01 00 00 00 05 00  03 00 06 00 00 00 05 00"
                                           "02 00 0B 00 00 00 05 00"),
                     .texts_after = kFirstTexts + kAbcCopy},
        DeliveryCase{.name = "CountZeroWhileTextStoreHoldsOldText",
                     .slots = {1, 0, 1},
                     .pointers_before = hex("00 00"),
                     .texts_before = kHundred,
                     .pointers_after = kFirstPointers,
                     .texts_after = kFirstTexts + kHundred.substr(10)},
        DeliveryCase{.name = "CountZeroWhilePointerFileHoldsOldRecords",
                     .slots = {1, 0, 1},
                     .pointers_before = hex("00 00") + record(7, 100, 20) + record(8, 120, 20) +
                                        record(9, 140, 20),
                     .pointers_after = kFirstPointers + record(9, 140, 20),
                     .texts_after = kFirstTexts},
        // The next copy goes behind the last record (position 4), not behind the file's end.
        DeliveryCase{.name = "TextStoreLongerThanLastRecordSays",
                     .slots = {1},
                     .pointers_before = hex("01 00") + record(4, 1, 3),
                     .texts_before = "0123456789abcdefghij",
                     .pointers_after = hex("02 00") + record(4, 1, 3) + record(1, 4, 5),
                     .texts_after = "012" + kAbcCopy + "89abcdefghij"},
        DeliveryCase{
            .name = "NoSlotInUse", .slots = {}, .pointers_after = hex("00 00"), .texts_after = ""},
        // No title and no stamp either: every slot gets a record of length 0 at the same start.
        DeliveryCase{
            .name = "EmptyTextFile",
            .slots = {1, 0, 1},
            .text = "",
            .switches = kNoSwitches,
            .pointers_before = hex("01 00") + record(2, 1, 5),
            .texts_before = kAbcCopy,
            .lines = {},
            .pointers_after = hex("03 00") + record(2, 1, 5) + record(1, 6, 0) + record(3, 6, 0),
            .texts_after = kAbcCopy},
        DeliveryCase{.name = "NegativeSlotWordsAreInUse",
                     .slots = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0, -32768},
                     .pointers_after = hex("02 00") + record(2, 1, 5) + record(11, 6, 5),
                     .texts_after = kFirstTexts},
        DeliveryCase{.name = "Byte242IsStoredAs255",
                     .slots = {1},
                     .text = "\xF2\r\n",
                     .lines = {"\xF2\r"},
                     .pointers_after = hex("01 00") + record(1, 1, 2),
                     .texts_after = hex("FF 1A")},
        DeliveryCase{.name = "Byte243StopsAfterTheLog",
                     .slots = {1},
                     .text = "A\xF3\r\n",
                     .lines = {"A\xF3\r"},
                     .status = 5,
                     .error_text = "Illegal function call",
                     .pointers_after = std::nullopt,
                     .texts_after = std::nullopt},
        DeliveryCase{.name = "Byte243StopsAlsoWithNoSlotInUse",
                     .slots = {},
                     .text = "A\r\n\xFF\r\n",
                     .lines = {"A\r", "\xFF\r"},
                     .status = 5,
                     .error_text = "Illegal function call",
                     .pointers_after = std::nullopt,
                     .texts_after = std::nullopt},
        // 21 + 36 + 3 = 60 (0x3C) bytes; every NUL of the stamp is stored as 13 (0x0D).
        DeliveryCase{.name = "NulInStampLineIsStoredAs13",
                     .slots = {1},
                     .text = "Hi\r\n",
                     .switches = kNoSwitches,
                     .stamp = kZeroStamp,
                     .lines = kZeroStampLines,
                     .pointers_after = hex("01 00  01 00 01 00 00 00 3C 00"),
                     .texts_after = encoded("<<< HOST message >>>\r") +
                                    hex("61 82 7F 7B 2D 81 76 7A 72 2D 80 81 6E 7A 7D 2D") +
                                    std::string(10, '\x0D') + "-" + std::string(8, '\x0D') +
                                    hex("1A 55 76 1A")},
        DeliveryCase{.name = "CountMinusOneIsBadRecordNumber",
                     .slots = {1},
                     .pointers_before = hex("FF FF"),
                     .status = 63,
                     .error_text = "Bad record number",
                     .pointers_after = hex("FF FF"),
                     .texts_after = ""},
        DeliveryCase{.name = "CountBeyondTheRecordsIsBadRecordNumber",
                     .slots = {1},
                     .pointers_before = hex("03 00") + kFirstPointers.substr(2),
                     .texts_before = kFirstTexts,
                     .status = 63,
                     .error_text = "Bad record number",
                     .pointers_after = hex("03 00") + kFirstPointers.substr(2),
                     .texts_after = kFirstTexts},
        // The count and the first 127 records are read at once; the last record is found there
        // or, one record further, by a read of its own.
        DeliveryCase{.name = "LastRecordEndsTheFirstRead",
                     .slots = {1},
                     .pointers_before = full_pointers(127),
                     .texts_before = std::string(127, 'x'),
                     .pointers_after = le16(128) + full_pointers(127).substr(2) + record(1, 128, 5),
                     .texts_after = std::string(127, 'x') + kAbcCopy},
        DeliveryCase{.name = "LastRecordJustPastTheFirstRead",
                     .slots = {1},
                     .pointers_before = full_pointers(128),
                     .texts_before = std::string(128, 'x'),
                     .pointers_after = le16(129) + full_pointers(128).substr(2) + record(1, 129, 5),
                     .texts_after = std::string(128, 'x') + kAbcCopy},
        DeliveryCase{
            .name = "CountReachesTheLimit",
            .slots = {1},
            .pointers_before = full_pointers(32766),
            .texts_before = std::string(32766, 'x'),
            .pointers_after = le16(32767) + full_pointers(32766).substr(2) + record(1, 32767, 5),
            .texts_after = std::string(32766, 'x') + kAbcCopy},
        DeliveryCase{.name = "CountWouldPassTheLimit",
                     .slots = {1},
                     .pointers_before = full_pointers(32767),
                     .texts_before = std::string(32767, 'x'),
                     .status = 6,
                     .error_text = "Overflow",
                     .pointers_after = full_pointers(32767),
                     .texts_after = std::string(32767, 'x')},
        DeliveryCase{.name = "CountWouldPassTheLimitByOne",
                     .slots = {1, 1},
                     .pointers_before = full_pointers(32766),
                     .texts_before = std::string(32766, 'x'),
                     .status = 6,
                     .error_text = "Overflow",
                     .pointers_after = full_pointers(32766),
                     .texts_after = std::string(32766, 'x')}),
    case_name);

// ---- Positions at the end of what a signed 32-bit number holds ----

// The last position of mess.ext that a record can name.
constexpr long kLastPosition = 2147483647;

struct PositionCase {
  std::string name;
  std::vector<int> slots;
  long last_start;  // the queue's one record, for slot 2, of the length below
  int last_length;
  std::string text;  // dovrane.txt, sent with /NDT /NTS: a copy of its bytes as encoded
  int status;        // 0, or 6 "Overflow"
};

class Positions : public ::testing::TestWithParam<PositionCase> {};

// A run that would write a copy past the last position, or whose next free position already lies
// past it, stops with 6 before anything is written to either message file, slot in use or not;
// one that ends exactly at the last position is queued.
TEST_P(Positions, NeverPassTheLastPosition) {
  const PositionCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", c.slots);
  dir.write("game/dovrane.txt", c.text);
  const std::string old_pointers = le16(1) + record(2, c.last_start, c.last_length);
  dir.write("game/messpnt.ext", old_pointers);

  Invocation run;
  run.args = {dos_path(dir, "game"), "/NDT", "/NTS"};
  const RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, c.status) << result.out;
  const long next = c.last_start + c.last_length;
  if (c.status != 0) {
    EXPECT_EQ(masked(result.out), kBanner + "\r\n" + echo({c.text.substr(0, c.text.size() - 1)}) +
                                      "\r\n" + masked_report("Overflow"));
    EXPECT_EQ(dir.read("game/messpnt.ext"), old_pointers);
    EXPECT_EQ(dir.read("game/mess.ext"), "");
    return;
  }
  const std::string copy = encoded(c.text.substr(0, c.text.size() - 1));  // CR LF: CR alone
  std::string pointers = le16(1 + static_cast<int>(c.slots.size()));
  pointers += old_pointers.substr(2);
  std::string copies;
  for (std::size_t slot = 0; slot < c.slots.size(); ++slot) {
    pointers += record(static_cast<int>(slot) + 1, next + static_cast<long>(slot * copy.size()),
                       static_cast<int>(copy.size()));
    copies += copy;
  }
  EXPECT_EQ(dir.read("game/messpnt.ext"), pointers);
  // mess.ext ends with the copies, its last byte at the last position.
  std::ifstream texts(dir / "game/mess.ext", std::ios::binary | std::ios::ate);
  ASSERT_EQ(static_cast<long>(texts.tellg()), kLastPosition);
  texts.seekg(next - 1);
  std::string tail(copies.size(), '\0');
  texts.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, copies);
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, Positions,
    ::testing::Values(
        // One copy of 2 bytes ("A", CR) at the last two positions.
        PositionCase{.name = "CopyEndsAtTheLastPosition",
                     .slots = {1},
                     .last_start = kLastPosition - 6,
                     .last_length = 5,
                     .text = "A\r\n",
                     .status = 0},
        PositionCase{.name = "CopyWouldEndOnePastIt",
                     .slots = {1},
                     .last_start = kLastPosition - 5,
                     .last_length = 5,
                     .text = "A\r\n",
                     .status = 6},
        // Two copies: the first would fit, the second not.
        PositionCase{.name = "SecondCopyWouldPassIt",
                     .slots = {1, 1},
                     .last_start = kLastPosition - 5,
                     .last_length = 3,
                     .text = "A\r\n",
                     .status = 6},
        // The last record ends at the last position: the next free one is past it.
        PositionCase{.name = "NextPositionPastItWithASlot",
                     .slots = {1},
                     .last_start = kLastPosition - 4,
                     .last_length = 5,
                     .text = "A\r\n",
                     .status = 6},
        PositionCase{.name = "NextPositionPastItWithNoSlot",
                     .slots = {},
                     .last_start = kLastPosition - 4,
                     .last_length = 5,
                     .text = "A\r\n",
                     .status = 6}),
    case_name);

}  // namespace
}  // namespace dovrane::test
