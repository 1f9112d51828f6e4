// dovrane-queue, the queue as the host sees it, on queues made by real dovrane runs: the listing,
// one player's share, the JSON object, the check, taking back the newest delivery, the paths that
// dovrane takes, the empty game and the memory that a large queue takes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/json_check.h"

#ifndef DOVRANE_VERSION
#error "DOVRANE_VERSION must give the project's version"
#endif

namespace dovrane::test {
namespace {

const std::string kUsageText =
    "Usage: dovrane-queue [--player N] [--json] [gamedir]\n"
    "       dovrane-queue --check [gamedir]\n"
    "       dovrane-queue --retract [gamedir]\n"
    "       dovrane-queue --help | --version\n";

RunResult queue_tool(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string& locale = "C.UTF-8") {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = args;
  run.cwd = cwd;
  run.env = {"LC_ALL=" + locale};
  return run_binary(run);
}

// One dovrane run on the game directory "game" of `dir`: gen.hst for `slots`, the message text
// file `text`, the switches given.
void deliver(const ScratchDir& dir, const std::vector<int>& slots, const std::string& text,
             const std::vector<std::string>& switches) {
  dir.write("game/gen.hst", gen_hst(slots));
  dir.write("game/message.txt", text);
  Invocation run;
  run.args = {dos_path(dir, "game"), "message.txt"};
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  ASSERT_EQ(run_binary(run).exit_status, 0);
}

// Text with a quotation mark, a backslash, a code page 437 letter (0x82, e acute) and a TAB.
const std::string kFirstText = "Dock at \"Port\\Nine\"\r\ncaf\x82\tbar\r\n";
const std::string kSecondText = "Turn 43 is late.\r\n";

// Two deliveries by real runs: the first text without the stamp to slots 1 and 3 (records 1 and
// 2, a copy of 21 + 20 + 9 = 50 bytes each), then the second text with title and stamp to slot 2
// alone (record 3 at position 101, 21 + 36 + 17 = 74 bytes; mess.ext then holds 174 bytes).
void two_deliveries(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1});
  deliver(dir, {1, 0, 1}, kFirstText, {"/NTS"});
  deliver(dir, {0, 1}, kSecondText, {});
}

const std::string kListed =
    "count: 3\n"
    "message 1: players 1, 3; records 1 to 2\n"
    "    | <<< HOST message >>>\n"
    "    | Dock at \"Port\\Nine\"\n"
    "    | caf\xC3\xA9    bar\n"
    "message 2: player 2; record 3\n"
    "    | <<< HOST message >>>\n"
    "    | Turn time stamp 12-22-2026 10:23:00\n"
    "    | Turn 43 is late.\n";

// The texts in JSON: the TAB is code page 437's white circle, U+25CB.
const std::string kFirstJson = R"(["<<< HOST message >>>", "Dock at \"Port\\Nine\"", "caf)"
                               "\xC3\xA9\xE2\x97\x8B"
                               R"(bar"])";
const std::string kSecondJson =
    R"(["<<< HOST message >>>", "Turn time stamp 12-22-2026 10:23:00", "Turn 43 is late."])";

std::string count_bytes(int count) {
  return le16(count);
}

// messpnt.ext with one field of one record replaced: `offset` within record `number` (from 1).
void patch_record(const ScratchDir& dir, int number, std::size_t offset, const std::string& bytes) {
  std::string pointers = dir.read("game/messpnt.ext");
  pointers.replace(2 + 8 * static_cast<std::size_t>(number - 1) + offset, bytes.size(), bytes);
  dir.write("game/messpnt.ext", pointers);
}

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

TEST(QueueTool, OutsideAUtf8LocaleShowsPrintableAsciiAndQuestionMarks) {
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

struct PlayerCase {
  const char* name;
  std::string player;
  std::string out;
};

class QueueToolPlayer : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(QueueToolPlayer, ShowsOnlyWhatThatPlayerWillReceive) {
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
                                        "message 1: player 1; record 1\n"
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
                                        "message 1: player 3; record 2\n"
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
        CheckCase{
            .name = "mess_missing",
            .spoil = [](const ScratchDir& dir) { std::filesystem::remove(dir / "game/mess.ext"); },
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

struct UnreadableCase {
  const char* name;
  void (*spoil)(const ScratchDir& dir);
  bool unprivileged;
  std::string error;  // what follows the game directory in the report
};

class QueueToolUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(QueueToolUnreadable, ExitsWith2AndSaysWhy) {
  ScratchDir dir;
  two_deliveries(dir);
  GetParam().spoil(dir);
  dir.hand_to_unprivileged_user();
  const auto before = dir.snapshot();
  for (const std::string mode : {"--check", "--json", "--retract"}) {
    SCOPED_TRACE(mode);
    Invocation run;
    run.program = dovrane_queue_binary();
    run.args = {mode, dos_path(dir, "game")};
    run.unprivileged = GetParam().unprivileged;
    const RunResult result = run_binary(run);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "dovrane-queue: " + dos_path(dir, "game") + ": " + GetParam().error);
  }
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QueueToolUnreadable,
    ::testing::Values(
        UnreadableCase{.name = "messpnt_a_directory",
                       .spoil =
                           [](const ScratchDir& dir) {
                             std::filesystem::remove(dir / "game/messpnt.ext");
                             dir.mkdir("game/messpnt.ext");
                           },
                       .unprivileged = false,
                       .error = "Path/File access error (error 75)\n"},
        UnreadableCase{.name = "mess_a_directory",
                       .spoil =
                           [](const ScratchDir& dir) {
                             std::filesystem::remove(dir / "game/mess.ext");
                             dir.mkdir("game/mess.ext");
                           },
                       .unprivileged = false,
                       .error = "Path/File access error (error 75)\n"},
        UnreadableCase{.name = "messpnt_not_readable",
                       .spoil = [](const ScratchDir& dir) { dir.chmod("game/messpnt.ext", 0); },
                       .unprivileged = true,
                       .error = "Path/File access error (error 75)\n"},
        UnreadableCase{
            .name = "no_gen_hst",
            .spoil = [](const ScratchDir& dir) { std::filesystem::remove(dir / "game/gen.hst"); },
            .unprivileged = false,
            .error = "Invalid game directory\n"}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Taking back.

TEST(QueueTool, RetractTakesBackTheNewestDeliveryAndTheNextRunWritesThere) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string pointers = dir.read("game/messpnt.ext");
  const std::string texts = dir.read("game/mess.ext");

  const RunResult taken = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(taken.exit_status, 0);
  EXPECT_EQ(taken.out,
            "count: 2 (was 3)\n"
            "taken back: player 2; record 3\n"
            "    | <<< HOST message >>>\n"
            "    | Turn time stamp 12-22-2026 10:23:00\n"
            "    | Turn 43 is late.\n");
  EXPECT_EQ(taken.err, "");
  EXPECT_EQ(dir.read("game/messpnt.ext"), count_bytes(2) + pointers.substr(2));
  EXPECT_EQ(dir.read("game/mess.ext"), texts);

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

TEST(QueueTool, RetractTakesBackOneDeliveryAtATimeUntilNothingIsQueued) {
  ScratchDir dir;
  two_deliveries(dir);
  ASSERT_EQ(queue_tool({"--retract", dos_path(dir, "game")}).exit_status, 0);

  const RunResult second = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out,
            "count: 0 (was 2)\n"
            "taken back: players 1, 3; records 1 to 2\n"
            "    | <<< HOST message >>>\n"
            "    | Dock at \"Port\\Nine\"\n"
            "    | caf\xC3\xA9    bar\n");
  EXPECT_EQ(dir.read("game/messpnt.ext").substr(0, 2), count_bytes(0));

  const auto before = dir.snapshot();
  const RunResult third = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(third.exit_status, 1);
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "dovrane-queue: nothing taken back: nothing is queued\n");
  EXPECT_EQ(dir.snapshot(), before);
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

TEST(QueueTool, RetractWaitsForTheLockThatADeliveryHolds) {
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
// Paths, names and the empty game.

struct PathCase {
  const char* name;
  std::vector<std::string> args;  // with "@" standing for the scratch directory
  std::string cwd;                // relative to the scratch directory
};

class QueueToolPaths : public ::testing::TestWithParam<PathCase> {};

// The game directory and its files in upper case, as the game's programs may leave them.
TEST_P(QueueToolPaths, FindUpperCaseNamesAsDovraneDoes) {
  ScratchDir dir;
  two_deliveries(dir);
  std::filesystem::rename(dir / "game", dir / "GAME");
  for (const char* name : {"gen.hst", "messpnt.ext", "mess.ext"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(dir / ("GAME/" + std::string(name)), dir / ("GAME/" + upper));
  }
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir.path());
    args.push_back(arg);
  }
  const std::string cwd = dir.path() + "/" + GetParam().cwd;
  const RunResult listed = queue_tool(args, cwd);
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, kListed);

  const std::string pointers = dir.read("GAME/MESSPNT.EXT");
  std::vector<std::string> retract = {"--retract"};
  retract.insert(retract.end(), args.begin(), args.end());
  const RunResult taken = queue_tool(retract, cwd);
  EXPECT_EQ(taken.exit_status, 0);
  EXPECT_EQ(dir.read("GAME/MESSPNT.EXT"), count_bytes(2) + pointers.substr(2));
  EXPECT_FALSE(dir.exists("GAME/messpnt.ext"));
  EXPECT_FALSE(dir.exists("game"));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, QueueToolPaths,
    ::testing::Values(
        PathCase{.name = "drive_and_slashes", .args = {"C:@/game"}, .cwd = ""},
        PathCase{.name = "drive_and_backslashes_trailing", .args = {"C:@\\Game\\"}, .cwd = ""},
        PathCase{.name = "relative", .args = {"game"}, .cwd = ""},
        PathCase{.name = "dot_dot", .args = {"../GAME"}, .cwd = "GAME"},
        PathCase{.name = "current_directory", .args = {}, .cwd = "GAME"},
        PathCase{.name = "after_double_dash", .args = {"--", "game"}, .cwd = ""}),
    case_name);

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
}

// The most memory that a run on the large queue may take. The peak that the harness learns from
// wait4 includes the pages of the forked test process before the exec, so it is an upper bound of
// the tool's own; both together stay far below what reading mess.ext whole would need.
constexpr long kMemoryLimitKiB = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryMeans = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeakMemoryMeans = false;
#else
constexpr bool kPeakMemoryMeans = true;
#endif
#else
constexpr bool kPeakMemoryMeans = true;
#endif

void expect_small(const RunResult& run, const char* what) {
  if (kPeakMemoryMeans) {
    EXPECT_LT(run.max_rss_kib, kMemoryLimitKiB) << what;
  }
}

TEST(QueueTool, ALargeQueueIsReadInBoundedMemory) {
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
                                .reason = "--retract takes no --json or --player"}),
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
          "  --player N  only what player N (1 to 11) will receive\n"
          "  --json      one JSON object: count, records, messages, problems\n"
          "  --check     exit 0 when the queue is sound; else exit 1, each problem on a line\n"
          "  --retract   take back the newest delivery (lowers the record count)\n"
          "  --help      this text\n"
          "  --version   the version\n"
          "\n"
          "Records are numbered from 1, as they stand in messpnt.ext.\n"
          "Exit status: 0 done; 1 problems found (--check) or nothing taken back "
          "(--retract);\n"
          "2 the files cannot be read or written, or the command line is wrong.\n");
  EXPECT_EQ(queue_tool({"-h"}).out, help.out);

  const RunResult version = queue_tool({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("dovrane-queue ") + DOVRANE_VERSION + "\n");
}

}  // namespace
}  // namespace dovrane::test
