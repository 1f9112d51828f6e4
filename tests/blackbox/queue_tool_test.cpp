// dovrane-queue, the queue as the host sees it, on queues made by real dovrane runs, on every
// platform: the listing, one player's messages, the JSON object, the check (also of hand-made
// queues that no run writes), taking back the newest message and logging it, the paths that
// dovrane takes, names outside any one code page, the empty game and the command line. Standard
// output and standard error are compared byte for byte: UTF-8 with LF line ends, the same on
// Windows as on Linux in a UTF-8 locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/json_check.h"
#include "support/queue_tool.h"
#include "support/screens.h"

#ifndef DOVRANE_VERSION
#error "DOVRANE_VERSION must give the project's version"
#endif

namespace dovrane::test {
namespace {

// The texts in JSON: the TAB is code page 437's white circle, U+25CB.
const std::string kFirstJson = R"(["<<< HOST message >>>", "Dock at \"Port\\Nine\"", "caf)"
                               "\xC3\xA9\xE2\x97\x8B"
                               R"(bar"])";
const std::string kSecondJson =
    R"(["<<< HOST message >>>", "Turn time stamp 12-22-2026 10:23:00", "Turn 43 is late."])";

// ---------------------------------------------------------------------------------------------
// The listing.

TEST(QueueTool, ListsTwoDeliveriesToDifferentSlotsAsTwoMessages) {
  ScratchDir dir;
  two_deliveries(dir);
  const auto before = dir.snapshot();

  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, kListed);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(dir.snapshot(), before);
}

struct PlayerCase {
  const char* name;
  std::string player;
  std::string out;
};

class QueueToolPlayer : public ::testing::TestWithParam<PlayerCase> {};

// The messages that reach the player, each with all its recipients.
TEST_P(QueueToolPlayer, ShowsOnlyTheMessagesThatThatPlayerWillReceive) {
  ScratchDir dir;
  two_deliveries(dir);
  const RunResult listed = queue_tool({"--player", GetParam().player, dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Players, QueueToolPlayer,
    ::testing::Values(PlayerCase{.name = "first_of_two_recipients",
                                 .player = "1",
                                 .out = "count: 3\n"
                                        "message 1: players 1, 3; records 1 to 2\n"
                                        "    | <<< HOST message >>>\n"
                                        "    | Dock at \"Port\\Nine\"\n"
                                        "    | caf\xC3\xA9    bar\n"},
                      PlayerCase{.name = "second_message_alone",
                                 .player = "2",
                                 .out = "count: 3\n"
                                        "message 2: player 2; record 3\n"
                                        "    | <<< HOST message >>>\n"
                                        "    | Turn time stamp 12-22-2026 10:23:00\n"
                                        "    | Turn 43 is late.\n"},
                      PlayerCase{.name = "second_of_two_recipients",
                                 .player = "3",
                                 .out = "count: 3\n"
                                        "message 1: players 1, 3; records 1 to 2\n"
                                        "    | <<< HOST message >>>\n"
                                        "    | Dock at \"Port\\Nine\"\n"
                                        "    | caf\xC3\xA9    bar\n"},
                      PlayerCase{
                          .name = "nothing_for_this_player", .player = "11", .out = "count: 3\n"}),
    case_name);

TEST(QueueTool, ShowsRecordsThatCannotBeReadAndTheProblems) {
  ScratchDir dir;
  two_deliveries(dir);
  patch_record(dir, 2, 2, le32(0));  // record 2 starts at 0
  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out,
            "count: 3\n"
            "message 1: player 1; record 1\n"
            "    | <<< HOST message >>>\n"
            "    | Dock at \"Port\\Nine\"\n"
            "    | caf\xC3\xA9    bar\n"
            "message 2: player 3; record 2\n"
            "    (no text: the copy cannot be read)\n"
            "message 3: player 2; record 3\n"
            "    | <<< HOST message >>>\n"
            "    | Turn time stamp 12-22-2026 10:23:00\n"
            "    | Turn 43 is late.\n"
            "problem: record 2: start 0 is below 1\n");
}

// ---------------------------------------------------------------------------------------------
// JSON.

TEST(QueueTool, JsonHoldsTheCountRecordsMessagesAndProblems) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string expected =
      "{\n"
      "  \"count\": 3,\n"
      "  \"records\": [\n"
      "    {\"number\": 1, \"recipient\": 1, \"start\": 1, \"length\": 50, \"text\": " +
      kFirstJson +
      "},\n"
      "    {\"number\": 2, \"recipient\": 3, \"start\": 51, \"length\": 50, \"text\": " +
      kFirstJson +
      "},\n"
      "    {\"number\": 3, \"recipient\": 2, \"start\": 101, \"length\": 74, \"text\": " +
      kSecondJson +
      "}\n"
      "  ],\n"
      "  \"messages\": [\n"
      "    {\"number\": 1, \"recipients\": [1, 3], \"records\": [1, 2], \"text\": " +
      kFirstJson +
      "},\n"
      "    {\"number\": 2, \"recipients\": [2], \"records\": [3], \"text\": " +
      kSecondJson +
      "}\n"
      "  ],\n"
      "  \"problems\": []\n"
      "}\n";
  ASSERT_TRUE(is_json(expected));

  // The locale does not matter: JSON is UTF-8.
  for (const std::string locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const RunResult listed = queue_tool({"--json", dos_path(dir, "game")}, "", locale);
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_TRUE(is_json(listed.out));
    EXPECT_EQ(listed.out, expected);
  }
}

TEST(QueueTool, JsonForOnePlayerWithAnUnreadableCopyAndProblems) {
  ScratchDir dir;
  two_deliveries(dir);
  patch_record(dir, 3, 6, le16(80));  // record 3's copy now passes the end of mess.ext
  patch_record(dir, 2, 0, le16(12));  // record 2 is for a slot that does not exist
  const std::string expected =
      "{\n"
      "  \"count\": 3,\n"
      "  \"records\": [\n"
      "    {\"number\": 3, \"recipient\": 2, \"start\": 101, \"length\": 80, \"text\": null}\n"
      "  ],\n"
      "  \"messages\": [\n"
      "    {\"number\": 2, \"recipients\": [2], \"records\": [3], \"text\": null}\n"
      "  ],\n"
      "  \"problems\": [\n"
      "    \"record 2: recipient 12 is outside 1 to 11\",\n"
      "    \"record 3: the copy at positions 101 to 180 passes the end of mess.ext, which holds "
      "174 bytes\"\n"
      "  ]\n"
      "}\n";
  ASSERT_TRUE(is_json(expected));
  const RunResult listed = queue_tool({"--json", "--player=2", dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_TRUE(is_json(listed.out));
  EXPECT_EQ(listed.out, expected);
}

// One player's records, and the messages that they belong to, whole.
TEST(QueueTool, JsonForOnePlayerShowsTheWholeMessagesThatReachThem) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string expected =
      "{\n"
      "  \"count\": 3,\n"
      "  \"records\": [\n"
      "    {\"number\": 2, \"recipient\": 3, \"start\": 51, \"length\": 50, \"text\": " +
      kFirstJson +
      "}\n"
      "  ],\n"
      "  \"messages\": [\n"
      "    {\"number\": 1, \"recipients\": [1, 3], \"records\": [1, 2], \"text\": " +
      kFirstJson +
      "}\n"
      "  ],\n"
      "  \"problems\": []\n"
      "}\n";
  ASSERT_TRUE(is_json(expected));
  const RunResult listed = queue_tool({"--json", "--player", "3", dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, expected);
}

// ---------------------------------------------------------------------------------------------
// The check.

struct CheckCase {
  const char* name;
  void (*spoil)(const ScratchDir& dir);  // what is done to the queue of two_deliveries
  std::string out;                       // the problems, one a line
};

class QueueToolCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(QueueToolCheck, NamesEachProblemOnALine) {
  ScratchDir dir;
  two_deliveries(dir);
  GetParam().spoil(dir);
  const auto before = dir.snapshot();
  const RunResult checked = queue_tool({"--check", dos_path(dir, "game")});
  EXPECT_EQ(checked.exit_status, GetParam().out.empty() ? 0 : 1);
  EXPECT_EQ(checked.out, GetParam().out);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, QueueToolCheck,
    ::testing::Values(
        CheckCase{.name = "sound", .spoil = [](const ScratchDir&) {}, .out = ""},
        CheckCase{.name = "count_0_before_old_records",
                  .spoil =
                      [](const ScratchDir& dir) {
                        std::string pointers = dir.read("game/messpnt.ext");
                        dir.write("game/messpnt.ext", count_bytes(0) + pointers.substr(2));
                      },
                  .out = ""},
        CheckCase{.name = "negative_count",
                  .spoil =
                      [](const ScratchDir& dir) {
                        std::string pointers = dir.read("game/messpnt.ext");
                        dir.write("game/messpnt.ext", count_bytes(-1) + pointers.substr(2));
                      },
                  .out = "the record count is -1, below 0\n"},
        CheckCase{.name = "records_outside_messpnt",
                  .spoil =
                      [](const ScratchDir& dir) {
                        std::string pointers = dir.read("game/messpnt.ext");
                        // Half a fourth record behind the three.
                        dir.write("game/messpnt.ext",
                                  count_bytes(5) + pointers.substr(2) + std::string(4, '\x01'));
                      },
                  .out = "records 4 to 5 lie outside messpnt.ext, which holds 3 whole records\n"},
        CheckCase{.name = "copy_past_the_end_of_mess",
                  .spoil =
                      [](const ScratchDir& dir) {
                        dir.write("game/mess.ext", dir.read("game/mess.ext").substr(0, 120));
                      },
                  .out = "record 3: the copy at positions 101 to 174 passes the end of mess.ext, "
                         "which holds 120 bytes\n"},
        CheckCase{.name = "mess_missing",
                  .spoil = [](const ScratchDir& dir) { dir.remove("game/mess.ext"); },
                  .out = "record 1: the copy at positions 1 to 50 passes the end of mess.ext, "
                         "which holds 0 bytes\n"
                         "record 2: the copy at positions 51 to 100 passes the end of mess.ext, "
                         "which holds 0 bytes\n"
                         "record 3: the copy at positions 101 to 174 passes the end of mess.ext, "
                         "which holds 0 bytes\n"},
        CheckCase{.name = "start_below_1",
                  .spoil = [](const ScratchDir& dir) { patch_record(dir, 3, 2, le32(0)); },
                  .out = "record 3: start 0 is below 1\n"},
        CheckCase{.name = "length_below_0",
                  .spoil = [](const ScratchDir& dir) { patch_record(dir, 3, 6, le16(-2)); },
                  .out = "record 3: length -2 is below 0\n"},
        CheckCase{.name = "recipient_0",
                  .spoil = [](const ScratchDir& dir) { patch_record(dir, 1, 0, le16(0)); },
                  .out = "record 1: recipient 0 is outside 1 to 11\n"},
        CheckCase{.name = "recipient_12",
                  .spoil = [](const ScratchDir& dir) { patch_record(dir, 2, 0, le16(12)); },
                  .out = "record 2: recipient 12 is outside 1 to 11\n"},
        // What no dovrane run writes. The first copy is record 1's, at positions 1 to 50; the
        // second record's lies at 51 to 100; the third's at 101 to 174.
        CheckCase{.name = "copy_not_ending_in_an_encoded_cr",
                  .spoil = [](const ScratchDir& dir) { patch_text(dir, 174, "\x1B"); },
                  .out = "record 3: the copy ends in byte 27 at position 174, not in an encoded CR "
                         "(26)\n"},
        CheckCase{.name = "copy_holding_byte_0",
                  .spoil = [](const ScratchDir& dir) { patch_text(dir, 60, std::string(1, '\0')); },
                  .out = "record 2: the copy holds byte 0 at position 60, below 13, the lowest "
                         "encoded byte\n"},
        CheckCase{.name = "copy_holding_byte_12",
                  .spoil = [](const ScratchDir& dir) { patch_text(dir, 120, "\x0C"); },
                  .out = "record 3: the copy holds byte 12 at position 120, below 13, the lowest "
                         "encoded byte\n"},
        // Record 2 made to point at record 1's copy: the same bytes, but overlapping.
        CheckCase{.name = "two_records_one_copy",
                  .spoil = [](const ScratchDir& dir) { patch_record(dir, 2, 2, le32(1)); },
                  .out = "record 2: the copy at positions 1 to 50 overlaps the copy of record 1 at "
                         "positions 1 to 50\n"},
        CheckCase{
            .name = "copies_overlapping_by_one_byte",
            .spoil =
                [](const ScratchDir& dir) {
                  patch_record(dir, 2, 2, le32(50));
                  patch_text(dir, 99, "\x1A");
                },
            .out = "record 2: the copy at positions 50 to 99 overlaps the copy of record 1 at "
                   "positions 1 to 50\n"},
        // Copies of length 0 hold no byte: an empty text, sent to two slots, is sound anywhere.
        CheckCase{.name = "empty_copies",
                  .spoil =
                      [](const ScratchDir& dir) {
                        dir.write("game/messpnt.ext",
                                  count_bytes(2) + record(1, 1, 0) + record(3, 1, 0));
                        dir.write("game/mess.ext", "");
                      },
                  .out = ""},
        CheckCase{.name = "several_in_record_order",
                  .spoil =
                      [](const ScratchDir& dir) {
                        patch_record(dir, 3, 0, le16(-1) + le32(-5));
                        patch_record(dir, 1, 6, le16(-50));
                      },
                  .out = "record 1: length -50 is below 0\n"
                         "record 3: recipient -1 is outside 1 to 11\n"
                         "record 3: start -5 is below 1\n"}),
    case_name);

// Files that cannot be read (a directory where a file should be, a game directory without its
// gen.hst): exit 2 with the reason.
struct UnreadableCase {
  const char* name;
  void (*spoil)(const ScratchDir& dir);
  std::string error;  // what follows the game directory in the report
};

class QueueToolUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(QueueToolUnreadable, ExitsWith2AndSaysWhy) {
  expect_unreadable(GetParam().spoil, false, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QueueToolUnreadable,
    ::testing::Values(UnreadableCase{.name = "messpnt_a_directory",
                                     .spoil =
                                         [](const ScratchDir& dir) {
                                           dir.remove("game/messpnt.ext");
                                           dir.mkdir("game/messpnt.ext");
                                         },
                                     .error = "Path/File access error (error 75)\n"},
                      UnreadableCase{.name = "mess_a_directory",
                                     .spoil =
                                         [](const ScratchDir& dir) {
                                           dir.remove("game/mess.ext");
                                           dir.mkdir("game/mess.ext");
                                         },
                                     .error = "Path/File access error (error 75)\n"},
                      UnreadableCase{
                          .name = "no_gen_hst",
                          .spoil = [](const ScratchDir& dir) { dir.remove("game/gen.hst"); },
                          .error = "Invalid game directory\n"}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Taking back.

// The log of two_deliveries.
const std::string kTwoBlocks =
    log_block({kTitleLine, "Dock at \"Port\\Nine\"\r", "caf\x82\tbar\r"}) +
    log_block({kTitleLine, kStampLine, "Turn 43 is late.\r"});
const RetractedPart kSecondPart{{kTitleLine, kStampLine, "Turn 43 is late.\r"}, "2"};
const RetractedPart kFirstPart{{kTitleLine, "Dock at \"Port\\Nine\"\r", "caf\x82\tbar\r"}, "1, 3"};

TEST(QueueTool, RetractTakesBackTheNewestDeliveryAndTheNextRunWritesThere) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string pointers = dir.read("game/messpnt.ext");
  const std::string texts = dir.read("game/mess.ext");
  ASSERT_EQ(dir.read("game/dovrane.log"), kTwoBlocks);

  const TimedRun taken = timed_queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(taken.result.exit_status, 0);
  EXPECT_EQ(taken.result.out,
            "count: 2 (was 3)\n"
            "taken back: player 2; record 3\n"
            "    | <<< HOST message >>>\n"
            "    | Turn time stamp 12-22-2026 10:23:00\n"
            "    | Turn 43 is late.\n");
  EXPECT_EQ(taken.result.err, "");
  EXPECT_EQ(dir.read("game/messpnt.ext"), count_bytes(2) + pointers.substr(2));
  EXPECT_EQ(dir.read("game/mess.ext"), texts);
  const std::string log = dir.read("game/dovrane.log");
  EXPECT_EQ(log, log_with_retraction(kTwoBlocks, taken, {kSecondPart}, log));

  // The next run writes its record over record 3 and its copy where the retracted one began.
  deliver(dir, {0, 0, 0, 1}, "Corrected.\r\n", {"/NDT", "/NTS"});
  EXPECT_EQ(dir.read("game/messpnt.ext"),
            count_bytes(3) + pointers.substr(2, 16) + record(4, 101, 11));
  EXPECT_EQ(dir.read("game/mess.ext"),
            texts.substr(0, 100) + encoded("Corrected.\r") + texts.substr(111));
  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.out,
            "count: 3\n"
            "message 1: players 1, 3; records 1 to 2\n"
            "    | <<< HOST message >>>\n"
            "    | Dock at \"Port\\Nine\"\n"
            "    | caf\xC3\xA9    bar\n"
            "message 2: player 4; record 3\n"
            "    | Corrected.\n");
  const RunResult checked = queue_tool({"--check", dos_path(dir, "game")});
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "");
}

// The message for slots 1 and 3 is taken back only while those are the slots in use; each
// take-back is one more block in the log.
TEST(QueueTool, RetractTakesBackOneMessageAtATimeUntilNothingIsQueued) {
  ScratchDir dir;
  two_deliveries(dir);
  const TimedRun first = timed_queue_tool({"--retract", dos_path(dir, "game")});
  ASSERT_EQ(first.result.exit_status, 0);
  const std::string after_first = dir.read("game/dovrane.log");
  ASSERT_EQ(after_first, log_with_retraction(kTwoBlocks, first, {kSecondPart}, after_first));

  // gen.hst has slot 2 alone in use, as for the second delivery.
  const auto before = dir.snapshot();
  const RunResult refused = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "dovrane-queue: nothing taken back: the newest message may be more than one delivery\n"
            "dovrane-queue: its records go to players 1, 3; gen.hst has slot 2 in use\n"
            "dovrane-queue:   record 1: player 1\n"
            "dovrane-queue:   record 2: player 3\n"
            "dovrane-queue:     | <<< HOST message >>>\n"
            "dovrane-queue:     | Dock at \"Port\\Nine\"\n"
            "dovrane-queue:     | caf\xC3\xA9    bar\n"
            "dovrane-queue: no part of it goes to exactly the slots in use; --retract --records 2 "
            "takes back all of it\n");
  EXPECT_EQ(dir.snapshot(), before);

  dir.write("game/gen.hst", gen_hst({1, 0, 1}));
  const TimedRun second = timed_queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(second.result.exit_status, 0);
  EXPECT_EQ(second.result.out,
            "count: 0 (was 2)\n"
            "taken back: players 1, 3; records 1 to 2\n"
            "    | <<< HOST message >>>\n"
            "    | Dock at \"Port\\Nine\"\n"
            "    | caf\xC3\xA9    bar\n");
  EXPECT_EQ(dir.read("game/messpnt.ext").substr(0, 2), count_bytes(0));
  const std::string after_second = dir.read("game/dovrane.log");
  EXPECT_EQ(after_second, log_with_retraction(after_first, second, {kFirstPart}, after_second));

  const auto emptied = dir.snapshot();
  const RunResult third = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(third.exit_status, 1);
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "dovrane-queue: nothing taken back: nothing is queued\n");
  EXPECT_EQ(dir.snapshot(), emptied);
}

TEST(QueueTool, RetractRefusesAnUnsoundQueueAndChangesNothing) {
  ScratchDir dir;
  two_deliveries(dir);
  patch_record(dir, 1, 0, le16(0));
  patch_record(dir, 3, 2, le32(-7));
  const auto before = dir.snapshot();
  const RunResult refused = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "dovrane-queue: nothing taken back: the queue has problems (see --check):\n"
            "dovrane-queue: record 1: recipient 0 is outside 1 to 11\n"
            "dovrane-queue: record 3: start -7 is below 1\n");
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// Paths, names and the empty game.

struct PathCase {
  const char* name;
  // "@" stands for the scratch directory as a DOS path with its drive letter and slashes
  // ("C:/tmp/dovrane-test-1a2b3c" on Linux), "%" for the same with backslashes.
  std::vector<std::string> args;
  std::string cwd;  // relative to the scratch directory
};

class QueueToolPaths : public ::testing::TestWithParam<PathCase> {};

std::string with_separators(std::string path, char separator) {
  std::replace(path.begin(), path.end(), '/', separator);
  std::replace(path.begin(), path.end(), '\\', separator);
  while (path.back() == separator) path.pop_back();
  return path;
}

// The game directory and its files in upper case, as the game's programs may leave them: found,
// and nothing created beside them.
TEST_P(QueueToolPaths, FindUpperCaseNamesAsDovraneDoes) {
  ScratchDir dir;
  two_deliveries(dir);
  // Through another name: a file system that ignores letter case may take a rename to the same
  // name in other letters as no rename at all (wine's does).
  const auto to_upper_case = [&dir](const std::string& from, const std::string& to) {
    dir.rename(from, from + ".renamed");
    dir.rename(from + ".renamed", to);
  };
  to_upper_case("game", "GAME");
  for (const char* name : {"gen.hst", "messpnt.ext", "mess.ext"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    to_upper_case("GAME/" + std::string(name), "GAME/" + upper);
  }
  const auto renamed = dir.snapshot();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : renamed) names.push_back(name);
  ASSERT_EQ(names, (std::vector<std::string>{"GAME/GEN.HST", "GAME/MESS.EXT", "GAME/MESSPNT.EXT",
                                             "GAME/dovrane.log", "GAME/message.txt",
                                             "GAME/nextturn.hst"}));

  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (auto at = arg.find('@'); at != std::string::npos)
      arg.replace(at, 1, with_separators(dos_path(dir, ""), '/'));
    if (auto at = arg.find('%'); at != std::string::npos)
      arg.replace(at, 1, with_separators(dos_path(dir, ""), '\\'));
    args.push_back(arg);
  }
  const std::string cwd = dir.path() + "/" + GetParam().cwd;
  const RunResult listed = queue_tool(args, cwd);
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, kListed);
  EXPECT_EQ(listed.err, "");

  std::vector<std::string> retract = {"--retract"};
  retract.insert(retract.end(), args.begin(), args.end());
  const TimedRun taken = timed_queue_tool(retract, cwd);
  EXPECT_EQ(taken.result.exit_status, 0);
  EXPECT_EQ(taken.result.err, "");
  // The log, which dovrane created in lower case, gets the block.
  const auto after = dir.snapshot();
  std::string log;
  for (const auto& [name, bytes] : after)
    if (name == "GAME/dovrane.log") log = bytes;
  auto expected = renamed;
  for (auto& [name, bytes] : expected) {
    if (name == "GAME/MESSPNT.EXT") bytes = count_bytes(2) + bytes.substr(2);
    if (name == "GAME/dovrane.log") bytes = log_with_retraction(bytes, taken, {kSecondPart}, log);
  }
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, QueueToolPaths,
    ::testing::Values(
        PathCase{.name = "drive_and_slashes", .args = {"@/game"}, .cwd = ""},
        PathCase{.name = "drive_and_backslashes_trailing", .args = {"%\\Game\\"}, .cwd = ""},
        PathCase{.name = "relative", .args = {"game"}, .cwd = ""},
        PathCase{.name = "dot_dot", .args = {"../GAME"}, .cwd = "GAME"},
        PathCase{.name = "current_directory", .args = {}, .cwd = "GAME"},
        PathCase{.name = "after_double_dash", .args = {"--", "game"}, .cwd = ""}),
    case_name);

// A game directory whose name holds letters of no one code page (German, Greek, Japanese): it
// reaches the tool whole, so it is found, and a report names it as it was typed.
TEST(QueueTool, NamesOutsideAnyOneCodePageReachTheToolWhole) {
  const std::string name = "Spiel-\xC3\xA4-\xCE\xA9\xCE\xBB-\xE6\x97\xA5\xE6\x9C\xAC";
  ScratchDir dir;
  two_deliveries(dir, name);

  const RunResult listed = queue_tool({dos_path(dir, name)});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, kListed);
  EXPECT_EQ(listed.err, "");
  const RunResult relative = queue_tool({"--check", name}, dir.path());
  EXPECT_EQ(relative.exit_status, 0);
  EXPECT_EQ(relative.out, "");
  EXPECT_EQ(relative.err, "");

  const std::string missing = "Spiel-\xCE\xA9\xCE\xBB-\xE6\x97\xA5";
  const RunResult refused = queue_tool({dos_path(dir, missing)});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "dovrane-queue: " + dos_path(dir, missing) + ": Invalid game directory\n");
}

TEST(QueueTool, AGameWithNothingQueuedIsAnEmptyQueueAndGetsNoFiles) {
  ScratchDir dir;
  write_game(dir, "game", {1, 1});
  const auto before = dir.snapshot();

  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, "count: 0\n");
  const RunResult checked = queue_tool({"--check", dos_path(dir, "game")});
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "");
  const RunResult json = queue_tool({"--json", dos_path(dir, "game")});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.out,
            "{\n"
            "  \"count\": 0,\n"
            "  \"records\": [],\n"
            "  \"messages\": [],\n"
            "  \"problems\": []\n"
            "}\n");
  const RunResult taken = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_EQ(taken.err, "dovrane-queue: nothing taken back: nothing is queued\n");
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// The command line.

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string reason;
};

class QueueToolUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(QueueToolUsage, AWrongCommandLineGetsTheUsageOnStandardErrorAndExit2) {
  ScratchDir dir;
  two_deliveries(dir);
  const auto before = dir.snapshot();
  const RunResult result = queue_tool(GetParam().args, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "dovrane-queue: " + GetParam().reason + "\n" + kUsageText);
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, QueueToolUsage,
    ::testing::Values(UsageCase{.name = "unknown_option",
                                .args = {"--list", "game"},
                                .reason = "unknown option --list"},
                      UsageCase{
                          .name = "single_dash", .args = {"-x"}, .reason = "unknown option -x"},
                      UsageCase{.name = "player_0",
                                .args = {"--player", "0", "game"},
                                .reason = "the player number must be 1 to 11"},
                      UsageCase{.name = "player_12",
                                .args = {"--player=12", "game"},
                                .reason = "the player number must be 1 to 11"},
                      UsageCase{.name = "player_not_a_number",
                                .args = {"--player", "x1", "game"},
                                .reason = "the player number must be 1 to 11"},
                      UsageCase{.name = "player_without_number",
                                .args = {"game", "--player"},
                                .reason = "--player needs a player number"},
                      UsageCase{.name = "player_twice",
                                .args = {"--player", "1", "--player", "2", "game"},
                                .reason = "--player given twice"},
                      UsageCase{.name = "two_directories",
                                .args = {"game", "game"},
                                .reason = "more than one game directory"},
                      UsageCase{.name = "check_and_retract",
                                .args = {"--check", "--retract", "game"},
                                .reason = "--check and --retract exclude each other"},
                      UsageCase{.name = "check_and_json",
                                .args = {"--check", "--json", "game"},
                                .reason = "--check takes no --json or --player"},
                      UsageCase{.name = "retract_for_a_player",
                                .args = {"--retract", "--player", "2", "game"},
                                .reason = "--retract takes no --json or --player"},
                      UsageCase{.name = "records_0",
                                .args = {"--retract", "--records", "0", "game"},
                                .reason = "the number of records must be 1 to 32767"},
                      UsageCase{.name = "records_32768",
                                .args = {"--retract", "--records=32768", "game"},
                                .reason = "the number of records must be 1 to 32767"},
                      UsageCase{.name = "records_negative",
                                .args = {"--retract", "--records=-1", "game"},
                                .reason = "the number of records must be 1 to 32767"},
                      UsageCase{.name = "records_not_a_number",
                                .args = {"--retract", "--records", "all", "game"},
                                .reason = "the number of records must be 1 to 32767"},
                      UsageCase{.name = "records_empty",
                                .args = {"--retract", "--records=", "game"},
                                .reason = "the number of records must be 1 to 32767"},
                      UsageCase{.name = "records_without_number",
                                .args = {"game", "--retract", "--records"},
                                .reason = "--records needs a number of records"},
                      UsageCase{.name = "records_twice",
                                .args = {"--retract", "--records", "1", "--records=1", "game"},
                                .reason = "--records given twice"},
                      UsageCase{.name = "records_without_retract",
                                .args = {"--records", "1", "game"},
                                .reason = "--records goes with --retract"},
                      UsageCase{.name = "records_with_check",
                                .args = {"--check", "--records", "1", "game"},
                                .reason = "--records goes with --retract"}),
    case_name);

TEST(QueueTool, HelpAndVersion) {
  const RunResult help = queue_tool({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(
      help.out,
      kUsageText +
          "\n"
          "Lists the messages queued in a game directory's messpnt.ext and mess.ext: for "
          "whom,\n"
          "in which records, and their text. The game directory (the current directory "
          "when none\n"
          "is given) takes the paths that dovrane takes, C:/... included.\n"
          "\n"
          "  --player N     only the messages that player N (1 to 11) will receive\n"
          "  --json         one JSON object: count, records, messages, problems\n"
          "  --check        exit 0 when the queue is sound; else exit 1, each problem on a line\n"
          "  --retract      take back the newest message where it is certain where it begins:\n"
          "                 a single record, or the log's newest run with exactly its slots\n"
          "                 (its To: slots, else the slots in use in gen.hst)\n"
          "  --records K    with --retract: take back exactly the last K records\n"
          "  --help, -h     this text\n"
          "  --version      the version\n"
          "  --             the next word is the game directory, even if it begins with \"-\"\n"
          "--player=N and --records=K work too. Records are numbered from 1, as they stand in\n"
          "messpnt.ext. What --retract takes back, it writes to dovrane.log.\n"
          "Exit status: 0 done; 1 problems found (--check) or nothing taken back "
          "(--retract);\n"
          "2 the files cannot be read or written, or the command line is wrong.\n");
  // The words in any letter case, as dovrane takes them.
  for (const char* word : {"-h", "-H", "--HELP", "--Help"})
    EXPECT_EQ(queue_tool({word}).out, help.out) << word;

  for (const char* word : {"--version", "--VERSION", "--Version"}) {
    const RunResult version = queue_tool({word});
    EXPECT_EQ(version.exit_status, 0) << word;
    EXPECT_EQ(version.err, "") << word;
    EXPECT_EQ(version.out, std::string("dovrane-queue ") + DOVRANE_VERSION + "\n") << word;
  }
}

}  // namespace
}  // namespace dovrane::test
