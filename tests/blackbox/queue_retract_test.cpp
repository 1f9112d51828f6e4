// dovrane-queue --retract on queues made by real dovrane runs, /TO runs among them: what it takes
// back (a single record, a message for exactly the slots that the log shows its run sent it to, the
// last K records) and what it refuses (slots changed since, two runs of one text back to back, a
// log that does not show the message), and the block that it writes to dovrane.log. Standard
// output, standard error, the exit status, messpnt.ext, mess.ext and the log are compared whole.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/queue_tool.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// One dovrane run: gen.hst for `slots`, then the text with /NDT /NTS and `to` (a /TO switch, or
// nothing).
struct EarlierRun {
  std::vector<int> slots;
  std::string text;
  std::string to = "";
};

const std::string kAbText = "AB\r\nC\r\n";         // a copy of 5 bytes
const std::string kReminderText = "Reminder\r\n";  // a copy of 9 bytes
const std::vector<std::string> kAbLines = {"AB\r", "C\r"};
const std::vector<std::string> kReminderLines = {"Reminder\r"};

// The listing's lines of the two texts, and the refusal's.
const std::string kAbShown = "    | AB\n    | C\n";
const std::string kReminderShown = "    | Reminder\n";
const std::string kRefused =
    "dovrane-queue: nothing taken back: the newest message may be more "
    "than one delivery\n";

struct RetractCase {
  std::string name;
  std::vector<EarlierRun> runs;
  std::vector<int> slots_now;        // gen.hst when the tool runs
  std::vector<std::string> options;  // after --retract
  int status;
  std::string out;
  std::string err;
  std::optional<int> count_after;  // nullopt: nothing changed
  std::vector<RetractedPart> logged = {};
};

class Retract : public ::testing::TestWithParam<RetractCase> {};

TEST_P(Retract, TakesBackWhatIsCertainOrRefusesAndSaysWhatRecordsWould) {
  const RetractCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", c.runs.front().slots);
  for (const EarlierRun& run : c.runs) {
    std::vector<std::string> switches = {"/NDT", "/NTS"};
    if (!run.to.empty()) switches.push_back(run.to);
    deliver(dir, run.slots, run.text, switches);
  }
  dir.write("game/gen.hst", gen_hst(c.slots_now));
  const auto before = dir.snapshot();
  const std::string pointers = dir.read("game/messpnt.ext");
  const std::string log = dir.read("game/dovrane.log");

  std::vector<std::string> args = {"--retract"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(dos_path(dir, "game"));
  const TimedRun taken = timed_queue_tool(args);

  EXPECT_EQ(taken.result.exit_status, c.status);
  EXPECT_EQ(taken.result.out, c.out);
  EXPECT_EQ(taken.result.err, c.err);
  if (!c.count_after) {
    EXPECT_EQ(dir.snapshot(), before);
    return;
  }
  EXPECT_EQ(dir.read("game/messpnt.ext"), count_bytes(*c.count_after) + pointers.substr(2));
  const std::string log_now = dir.read("game/dovrane.log");
  EXPECT_EQ(log_now, log_with_retraction(log, taken, c.logged, log_now));
  auto expected = before;
  for (auto& [name, bytes] : expected) {
    if (name == "game/messpnt.ext") bytes = dir.read(name);
    if (name == "game/dovrane.log") bytes = log_now;
  }
  EXPECT_EQ(dir.snapshot(), expected);
  // What is left is sound.
  const RunResult checked = queue_tool({"--check", dos_path(dir, "game")});
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.out, "");
}

const std::vector<int> kThree = {1, 1, 1};
const std::vector<int> kFour = {1, 1, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    Queues, Retract,
    ::testing::Values(
        // A single record is one delivery, whatever the slots in use.
        RetractCase{.name = "SingleRecord",
                    .runs = {{kThree, kAbText}, {kThree, kReminderText, "/TO:2"}},
                    .slots_now = kFour,
                    .options = {},
                    .status = 0,
                    .out = "count: 3 (was 4)\ntaken back: player 2; record 4\n" + kReminderShown,
                    .err = "",
                    .count_after = 3,
                    .logged = {{kReminderLines, "2"}}},
        RetractCase{.name = "TodaysSlots",
                    .runs = {{kThree, kAbText, "/TO:2"}, {kThree, kReminderText}},
                    .slots_now = kThree,
                    .options = {},
                    .status = 0,
                    .out = "count: 1 (was 4)\ntaken back: players 1, 2, 3; records 2 to 4\n" +
                           kReminderShown,
                    .err = "",
                    .count_after = 1,
                    .logged = {{kReminderLines, "1, 2, 3"}}},
        // A message sent by /TO: the log's "To:" line shows that the run sent it to exactly these.
        RetractCase{
            .name = "ToMessage",
            .runs = {{kFour, kAbText}, {kFour, kReminderText, "/to:4,2"}},
            .slots_now = kFour,
            .options = {},
            .status = 0,
            .out = "count: 4 (was 6)\ntaken back: players 2, 4; records 5 to 6\n" + kReminderShown,
            .err = "",
            .count_after = 4,
            .logged = {{kReminderLines, "2, 4"}}},
        RetractCase{.name = "SlotsChangedSince",
                    .runs = {{kThree, kReminderText}},
                    .slots_now = {1, 0, 1},
                    .options = {},
                    .status = 1,
                    .out = "",
                    .err = kRefused +
                           "dovrane-queue: its records go to players 1, 2, 3; gen.hst has slots "
                           "1, 3 in use\n"
                           "dovrane-queue:   record 1: player 1\n"
                           "dovrane-queue:   record 2: player 2\n"
                           "dovrane-queue:   record 3: player 3\n"
                           "dovrane-queue:     | Reminder\n"
                           "dovrane-queue: no part of it goes to exactly the slots in use; "
                           "--retract --records 3 takes back all of it\n",
                    .count_after = std::nullopt},
        // One text to slots 1 and 2, then to 3 and 4 (gen.hst changed between the runs): the
        // queue shows one message, and which part went out last only by today's slots.
        RetractCase{.name = "OneTextTo12Then34",
                    .runs = {{{1, 1}, kReminderText}, {{0, 0, 1, 1}, kReminderText}},
                    .slots_now = {0, 0, 1, 1},
                    .options = {},
                    .status = 1,
                    .out = "",
                    .err = kRefused +
                           "dovrane-queue: its records go to players 1, 2, 3, 4; gen.hst has "
                           "slots 3, 4 in use\n"
                           "dovrane-queue:   record 1: player 1\n"
                           "dovrane-queue:   record 2: player 2\n"
                           "dovrane-queue:   record 3: player 3\n"
                           "dovrane-queue:   record 4: player 4\n"
                           "dovrane-queue:     | Reminder\n"
                           "dovrane-queue: --retract --records 2 takes back records 3 to 4, the "
                           "part for the slots in use\n",
                    .count_after = std::nullopt},
        // A run with /TO for slot 1, then one for the slots in use, slot 3 alone.
        RetractCase{.name = "OneTextTo1ThenTo3",
                    .runs = {{{1, 0, 1}, kReminderText, "/TO:1"}, {{0, 0, 1}, kReminderText}},
                    .slots_now = {0, 0, 1},
                    .options = {},
                    .status = 1,
                    .out = "",
                    .err = kRefused +
                           "dovrane-queue: its records go to players 1, 3; gen.hst has slot 3 in "
                           "use\n"
                           "dovrane-queue:   record 1: player 1\n"
                           "dovrane-queue:   record 2: player 3\n"
                           "dovrane-queue:     | Reminder\n"
                           "dovrane-queue: --retract --records 1 takes back record 2, the part "
                           "for the slots in use\n",
                    .count_after = std::nullopt},
        RetractCase{
            .name = "RecordsNamedForTheSecondRun",
            .runs = {{{1, 1}, kReminderText}, {{0, 0, 1, 1}, kReminderText}},
            .slots_now = {0, 0, 1, 1},
            .options = {"--records", "2"},
            .status = 0,
            .out = "count: 2 (was 4)\ntaken back: players 3, 4; records 3 to 4\n" + kReminderShown,
            .err = "",
            .count_after = 2,
            .logged = {{kReminderLines, "3, 4"}}},
        RetractCase{.name = "Records1",
                    .runs = {{kThree, kAbText}, {kThree, kReminderText, "/TO:2,3"}},
                    .slots_now = kThree,
                    .options = {"--records=1"},
                    .status = 0,
                    .out = "count: 4 (was 5)\ntaken back: player 3; record 5\n" + kReminderShown,
                    .err = "",
                    .count_after = 4,
                    .logged = {{kReminderLines, "3"}}},
        // Every record: one part for each message, oldest first, in one block of the log.
        RetractCase{.name = "RecordsTheCount",
                    .runs = {{{1, 0, 1}, kAbText}, {{0, 1}, kReminderText}},
                    .slots_now = {0, 1},
                    .options = {"--records", "3"},
                    .status = 0,
                    .out = "count: 0 (was 3)\n"
                           "taken back: players 1, 3; records 1 to 2\n" +
                           kAbShown + "taken back: player 2; record 3\n" + kReminderShown,
                    .err = "",
                    .count_after = 0,
                    .logged = {{kAbLines, "1, 3"}, {kReminderLines, "2"}}},
        RetractCase{.name = "RecordsPastTheCount",
                    .runs = {{{1, 0, 1}, kAbText}, {{0, 1}, kReminderText}},
                    .slots_now = {0, 1},
                    .options = {"--records", "4"},
                    .status = 1,
                    .out = "",
                    .err = "dovrane-queue: nothing taken back: --records 4 is more than the record "
                           "count, 3\n",
                    .count_after = std::nullopt}),
    case_name);

// The border that the queue cannot show: one text twice in a row to parts of today's slots, by
// /TO. The newest message goes to exactly today's slots, but the log's newest block says that the
// last run sent it to slots 3 and 4 alone: --retract takes back nothing and names --records 2,
// which takes back the second run alone.
TEST(RetractBorder, OneTextTwiceToPartsOfTodaysSlotsNeedsRecords) {
  ScratchDir dir;
  write_game(dir, "game", {1, 1, 1, 1});
  deliver(dir, {1, 1, 1, 1}, kReminderText, {"/NDT", "/NTS", "/TO:1,2"});
  deliver(dir, {1, 1, 1, 1}, kReminderText, {"/NDT", "/NTS", "/TO:3,4"});
  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.out,
            "count: 4\nmessage 1: players 1, 2, 3, 4; records 1 to 4\n" + kReminderShown);
  const std::string log = dir.read("game/dovrane.log");
  EXPECT_EQ(log, log_block(kReminderLines).insert(10, "To: 1, 2\r\n") +
                     log_block(kReminderLines).insert(10, "To: 3, 4\r\n"));
  const auto before = dir.snapshot();

  const RunResult refused = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            kRefused +
                "dovrane-queue: its records go to players 1, 2, 3, 4; gen.hst has slots 1, 2, 3, "
                "4 in use\n"
                "dovrane-queue: the newest block of dovrane.log sends it to slots 3, 4 (To: 3, 4)\n"
                "dovrane-queue:   record 1: player 1\n"
                "dovrane-queue:   record 2: player 2\n"
                "dovrane-queue:   record 3: player 3\n"
                "dovrane-queue:   record 4: player 4\n"
                "dovrane-queue:     | Reminder\n"
                "dovrane-queue: --retract --records 2 takes back records 3 to 4, the part for "
                "slots 3, 4\n");
  EXPECT_EQ(dir.snapshot(), before);

  const TimedRun taken = timed_queue_tool({"--retract", "--records", "2", dos_path(dir, "game")});
  EXPECT_EQ(taken.result.exit_status, 0);
  EXPECT_EQ(taken.result.out,
            "count: 2 (was 4)\ntaken back: players 3, 4; records 3 to 4\n" + kReminderShown);
  const std::string log_now = dir.read("game/dovrane.log");
  EXPECT_EQ(log_now, log_with_retraction(log, taken, {{kReminderLines, "3, 4"}}, log_now));
}

// Where the log's newest block is not the newest message (here, a run that stopped after its log
// entry, with nothing queued), nothing shows which run sent it: refused.
TEST(RetractBorder, ALogThatDoesNotShowTheMessageIsNoProof) {
  ScratchDir dir;
  write_game(dir, "game", {1, 1});
  deliver(dir, {1, 1}, kReminderText, {"/NDT", "/NTS"});
  dir.write("game/dovrane.log", dir.read("game/dovrane.log") + log_block({"Another\r"}));
  const auto before = dir.snapshot();
  const RunResult refused = queue_tool({"--retract", dos_path(dir, "game")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            kRefused +
                "dovrane-queue: its records go to players 1, 2; gen.hst has slots 1, 2 in use\n"
                "dovrane-queue: the newest block of dovrane.log is not this message, so the log "
                "does not show which run sent it\n"
                "dovrane-queue:   record 1: player 1\n"
                "dovrane-queue:   record 2: player 2\n"
                "dovrane-queue:     | Reminder\n"
                "dovrane-queue: no part of it goes to exactly the slots in use; --retract "
                "--records 2 takes back all of it\n");
  EXPECT_EQ(dir.snapshot(), before);
}

}  // namespace
}  // namespace dovrane::test
