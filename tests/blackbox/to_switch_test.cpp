// /TO:n[,n...], a message for some players: the real binary on a real game directory, then the
// whole of standard output, dovrane.log, messpnt.ext and mess.ext compared byte for byte. Each
// form of the switch that is taken, with the other switches in every order and place; each form
// that is refused, and a named slot that is not in use, with nothing written or created; and what
// the queue tool then shows.
#include <gtest/gtest.h>

#include <algorithm>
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

// The game: slots 1, 2, 3 and 5 in use (4 and 6 to 11 not), a log with one block and the AB-and-C
// message queued for slot 2 (record 1, positions 1 to 5).
const std::vector<int> kSlots = {1, 1, 1, 0, -1};

void write_to_game(const ScratchDir& dir, bool with_nextturn = true) {
  write_game(dir, "game", kSlots,
             with_nextturn ? std::optional<std::string>("12-22-202610:23:00") : std::nullopt);
  dir.write("game/dovrane.txt", kAbcText);
  dir.write("game/dovrane.log", kEarlierLog);
  dir.write("game/messpnt.ext", kAbcQueued);
  dir.write("game/mess.ext", kAbcCopy);
}

RunResult run_on(const ScratchDir& dir, const std::vector<std::string>& args) {
  Invocation run;
  run.args.clear();
  for (const std::string& arg : args) run.args.push_back(arg == "@" ? dos_path(dir, "game") : arg);
  return run_binary(run);
}

// What a run of AB and C to `recipients` leaves: one record and one copy each behind the old
// ones, and the log block with its "To:" line.
void expect_delivered(const ScratchDir& dir, const RunResult& result,
                      const std::vector<int>& recipients, const std::string& to_line) {
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + kAbcEcho);
  EXPECT_EQ(dir.read("game/dovrane.log"), kEarlierLog + "AB\r\nC\r\n" + to_line + kSeparator);
  std::string pointers = le16(1 + static_cast<int>(recipients.size())) + kAbcQueued.substr(2);
  std::string texts = kAbcCopy;
  for (int slot : recipients) {
    pointers += record(slot, static_cast<long>(texts.size() + 1), 5);
    texts += kAbcCopy;
  }
  EXPECT_EQ(dir.read("game/messpnt.ext"), pointers);
  EXPECT_EQ(dir.read("game/mess.ext"), texts);
}

// ---------------------------------------------------------------------------------------------
// The forms that are taken.

struct ToCase {
  std::string name;
  std::string to;  // the switch as typed
  std::vector<int> recipients;
  std::string to_line;  // in the log
};

class ToTaken : public ::testing::TestWithParam<ToCase> {};

TEST_P(ToTaken, QueuesOneCopyForEachNamedSlotAndLogsWhoGotIt) {
  ScratchDir dir;
  write_to_game(dir);
  const RunResult result = run_on(dir, {"@", GetParam().to, "/NDT", "/NTS"});
  expect_delivered(dir, result, GetParam().recipients, GetParam().to_line);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ToTaken,
    ::testing::Values(
        ToCase{.name = "OneSlot", .to = "/TO:3", .recipients = {3}, .to_line = "To: 3\r\n"},
        ToCase{
            .name = "LowerCase", .to = "/to:5,1", .recipients = {1, 5}, .to_line = "To: 1, 5\r\n"},
        ToCase{.name = "NamedTwice",
               .to = "/To:3,2,3",
               .recipients = {2, 3},
               .to_line = "To: 2, 3\r\n"},
        // A slot word of -1 is in use like 1.
        ToCase{
            .name = "SlotOfWordMinus1", .to = "/TO:5", .recipients = {5}, .to_line = "To: 5\r\n"},
        ToCase{.name = "LeadingZero", .to = "/TO:02", .recipients = {2}, .to_line = "To: 2\r\n"},
        // Every slot in use, named: the same copies as without /TO, and the log says who got it.
        ToCase{.name = "EverySlotInUse",
               .to = "/TO:5,3,2,1",
               .recipients = {1, 2, 3, 5},
               .to_line = "To: 1, 2, 3, 5\r\n"}),
    case_name);

// Without /TO the message goes to every slot in use and the log block has no "To:" line.
TEST(ToTaken, WithoutToEverySlotInUseAndNoToLine) {
  ScratchDir dir;
  write_to_game(dir);
  const RunResult result = run_on(dir, {"@", "/NDT", "/NTS"});
  expect_delivered(dir, result, {1, 2, 3, 5}, "");
}

// With the title and the stamp the "To:" line follows the last line of the message.
TEST(ToTaken, TheToLineFollowsTheWholeMessage) {
  ScratchDir dir;
  write_to_game(dir);
  const RunResult result = run_on(dir, {"@", "/TO:1"});
  const std::vector<std::string> lines = {kTitleLine, kStampLine, "AB\r", "C\r"};
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, message_echo(lines));
  EXPECT_EQ(dir.read("game/dovrane.log"),
            kEarlierLog + kTitleLine + "\n" + kStampLine + "\nAB\r\nC\r\nTo: 1\r\n" + kSeparator);
  EXPECT_EQ(dir.read("game/messpnt.ext"), le16(2) + kAbcQueued.substr(2) + record(1, 6, 62));
  EXPECT_EQ(dir.read("game/mess.ext"), kAbcCopy + encoded(joined(lines)));
}

// /TO, /NDT and /NTS in every order, around the game directory and the file name.
struct OrderCase {
  std::string name;
  std::vector<std::string> args;
};

class ToOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ToOrder, TheSameRunInEveryOrder) {
  ScratchDir dir;
  write_to_game(dir);
  expect_delivered(dir, run_on(dir, GetParam().args), {2, 5}, "To: 2, 5\r\n");
}

std::vector<OrderCase> every_order() {
  std::vector<OrderCase> cases;
  std::vector<std::string> switches = {"/NDT", "/NTS", "/TO:5,2"};
  std::sort(switches.begin(), switches.end());
  do {
    std::string name;
    for (const std::string& s : switches) name += s.substr(1, 3);
    // All three after the positionals, and one in each gap.
    cases.push_back({name + "_after", {"@", "dovrane.txt", switches[0], switches[1], switches[2]}});
    cases.push_back(
        {name + "_between", {switches[0], "@", switches[1], "dovrane.txt", switches[2]}});
  } while (std::next_permutation(switches.begin(), switches.end()));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Orders, ToOrder, ::testing::ValuesIn(every_order()), case_name);

// ---------------------------------------------------------------------------------------------
// The forms that are refused, and slots that are not in use: the error and usage screen, exit 1,
// and the game directory as it was (nextturn.hst, which a run creates when it is missing, stays
// missing).

struct RefusedCase {
  std::string name;
  std::vector<std::string> args;
  std::string error;
};

class ToRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ToRefused, ShowsTheErrorAndChangesAndCreatesNothing) {
  ScratchDir dir;
  write_to_game(dir, false);
  const auto before = dir.snapshot();
  const RunResult result = run_on(dir, GetParam().args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, error_screen(GetParam().error));
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ToRefused,
    ::testing::Values(
        RefusedCase{"NoColon", {"@", "/TO"}, "Invalid parameter"},
        RefusedCase{"EmptyList", {"@", "/TO:"}, "Invalid parameter"},
        RefusedCase{"Slot0", {"@", "/TO:0"}, "Invalid parameter"},
        RefusedCase{"Slot12", {"@", "/TO:1,12"}, "Invalid parameter"},
        RefusedCase{"DoubleComma", {"@", "/TO:1,,2"}, "Invalid parameter"},
        RefusedCase{"LeadingComma", {"@", "/TO:,1"}, "Invalid parameter"},
        RefusedCase{"TrailingComma", {"@", "/TO:1,"}, "Invalid parameter"},
        RefusedCase{"Letter", {"@", "/TO:one"}, "Invalid parameter"},
        RefusedCase{"Range", {"@", "/TO:1-3"}, "Invalid parameter"},
        RefusedCase{"Equals", {"@", "/TO=1"}, "Invalid parameter"},
        // A blank ends the switch, so "/TO:1, 2" is "/TO:1," and a word "2".
        RefusedCase{"BlankInTheList", {"@", "/TO:1,", "2"}, "Invalid parameter"},
        RefusedCase{"AWordAfterTheList", {"@", "dovrane.txt", "/TO:1", "2"}, "Invalid parameter"},
        RefusedCase{"SecondTo", {"@", "/TO:1", "/TO:2"}, "Invalid parameter"},
        RefusedCase{"SameToTwice", {"/TO:1", "@", "/to:1"}, "Invalid parameter"},
        RefusedCase{"SlotNotInUse", {"@", "/TO:4"}, "Slot 4 not in use"},
        RefusedCase{"HighestSlotNotInUse", {"@", "/TO:11"}, "Slot 11 not in use"},
        RefusedCase{"OneOfTwoNotInUse", {"@", "/TO:1,6", "/NTS"}, "Slot 6 not in use"},
        // The first slot not in use in rising order is named, whatever the order typed.
        RefusedCase{"TheLowestNotInUseIsNamed", {"@", "/TO:9,5,4"}, "Slot 4 not in use"}),
    case_name);

// With no slot in use, any slot named is refused.
TEST(ToRefused, NoSlotInUse) {
  ScratchDir dir;
  write_game(dir, "game", {}, std::nullopt);
  dir.write("game/dovrane.txt", kAbcText);
  const auto before = dir.snapshot();
  const RunResult result = run_on(dir, {"@", "/TO:1"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, error_screen("Slot 1 not in use"));
  EXPECT_EQ(dir.snapshot(), before);
}

// Help after /TO is help, before the slots are looked at.
TEST(ToRefused, HelpAfterTo) {
  ScratchDir dir;
  write_to_game(dir, false);
  const auto before = dir.snapshot();
  const RunResult result = run_on(dir, {"@", "/TO:4", "?"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + kUsage);
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// What the host sees afterwards.

TEST(ToAndTheQueue, AMessageForSlot3AloneIsListedForPlayer3) {
  ScratchDir dir;
  write_to_game(dir);
  dir.write("game/dovrane.txt", "Only for you\r\n");
  ASSERT_EQ(run_on(dir, {"@", "/TO:3", "/NDT", "/NTS"}).exit_status, 0);
  const RunResult listed = queue_tool({dos_path(dir, "game")});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out,
            "count: 2\n"
            "message 1: player 2; record 1\n"
            "    | AB\n"
            "    | C\n"
            "message 2: player 3; record 2\n"
            "    | Only for you\n");
  EXPECT_EQ(dir.read("game/dovrane.log"), kEarlierLog + "Only for you\r\nTo: 3\r\n" + kSeparator);
}

}  // namespace
}  // namespace dovrane::test
