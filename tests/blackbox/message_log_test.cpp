// The console echo and dovrane.log: the real binary on a real game directory, then the whole of
// standard output and the whole log compared byte for byte.
#include <gtest/gtest.h>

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

// Title, stamp line and the five letters Hello: 22 + 37 + 7 + 42 bytes.
const std::string kHelloBlock =
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello\r\n" +
    kSeparator;
const std::string kHelloEcho =
    "\r\n"
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello\r\n"
    "\r\n";

// `size` bytes of ordinary text without a Ctrl-Z, with a Ctrl-Z at each offset of `ctrl_z`.
std::string old_log(std::size_t size, const std::vector<std::size_t>& ctrl_z) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes += i % 42 == 40 ? '\r' : i % 42 == 41 ? '\n' : static_cast<char>('a' + i % 26);
  for (std::size_t at : ctrl_z) bytes[at] = '\x1A';
  return bytes;
}

RunResult run_in(const ScratchDir& dir, std::vector<std::string> switches = {},
                 const std::string& filename = "") {
  Invocation run;
  run.args = {dos_path(dir, "game")};
  if (!filename.empty()) run.args.push_back(filename);
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  return run_binary(run);
}

// A run of the message Hello unless the case says otherwise.
struct LogCase {
  std::string name;
  std::optional<std::string> log_before = {};  // nullopt: no log yet
  std::string text = "Hello\r\n";              // dovrane.txt
  std::vector<std::string> switches = {};
  std::string echo = kHelloEcho;  // standard output after the banner
  std::string log_after;          // the whole log
};

class LogCases : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogCases, WholeOutputAndWholeLog) {
  const LogCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", {});
  dir.write("game/dovrane.txt", c.text);
  if (c.log_before) dir.write("game/dovrane.log", *c.log_before);

  RunResult result = run_in(dir, c.switches);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + c.echo);
  EXPECT_EQ(dir.read("game/dovrane.log"), c.log_after);
}

const std::string kOld300 = old_log(300, {});
const std::string kCtrlZ200 = old_log(300, {100});
const std::string kCtrlZ50 = old_log(300, {250});
const std::string kCtrlZ128 = old_log(300, {172});
const std::string kCtrlZ129 = old_log(300, {171});
const std::string kTwoCtrlZ = old_log(300, {200, 280});
const std::string kCtrlZ100 = old_log(300, {200});
const std::string kLastCtrlZ = old_log(300, {299});

// 21 lines of 40 letters: with both switches a block of 21 × 42 + 42 = 924 bytes.
const std::string kLongLine(40, 'W');
const std::string kLongText = [] {
  std::string text;
  for (int i = 0; i < 25; ++i) text += kLongLine + "\r\n";
  return text;
}();
const std::string kLongBlock = [] {
  std::string block;
  for (int i = 0; i < 21; ++i) block += kLongLine + "\r\n";
  return block + kSeparator;
}();
const std::string kLongEcho = "\r\n" + kLongBlock.substr(0, 21 * 42) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Log, LogCases,
    ::testing::Values(
        LogCase{.name = "NewLogHoldsOneBlock", .log_after = kHelloBlock},
        // An empty text file: no lines at all, the block is the separator alone.
        LogCase{.name = "CountZero", .text = "", .echo = "\r\n\r\n", .log_after = kSeparator},
        LogCase{.name = "EmptyLogFile", .log_before = "", .log_after = kHelloBlock},
        LogCase{.name = "AppendsAtThePhysicalEnd",
                .log_before = kOld300,
                .log_after = kOld300 + kHelloBlock},
        // The block replaces the Ctrl-Z: the log grows by 107 bytes.
        LogCase{.name = "CtrlZAsTheLastByte",
                .log_before = kLastCtrlZ,
                .log_after = kLastCtrlZ.substr(0, 299) + kHelloBlock},
        LogCase{.name = "CtrlZ200BytesBeforeTheEndIsNotLookedFor",
                .log_before = kCtrlZ200,
                .log_after = kCtrlZ200 + kHelloBlock},
        // The block overwrites the Ctrl-Z and the 49 bytes behind it: 58 bytes longer.
        LogCase{.name = "CtrlZ50BytesBeforeTheEnd",
                .log_before = kCtrlZ50,
                .log_after = kCtrlZ50.substr(0, 250) + kHelloBlock},
        // The first of the last 128 bytes is still looked at; the block ends before the old
        // end, and the bytes behind it stay.
        LogCase{.name = "CtrlZ128BytesBeforeTheEnd",
                .log_before = kCtrlZ128,
                .log_after = kCtrlZ128.substr(0, 172) + kHelloBlock + kCtrlZ128.substr(280)},
        LogCase{.name = "CtrlZ129BytesBeforeTheEnd",
                .log_before = kCtrlZ129,
                .log_after = kCtrlZ129 + kHelloBlock},
        LogCase{.name = "FirstOfTwoCtrlZ",
                .log_before = kTwoCtrlZ,
                .log_after = kTwoCtrlZ.substr(0, 200) + kHelloBlock},
        LogCase{.name = "NeverShortened",
                .log_before = kCtrlZ100,
                .text = "",
                .echo = "\r\n\r\n",
                .log_after = kCtrlZ100.substr(0, 200) + kSeparator + kCtrlZ100.substr(242)},
        LogCase{.name = "ShortLogStartingWithCtrlZ",
                .log_before = "\x1Atail",
                .log_after = kHelloBlock},
        LogCase{.name = "TwentyOneLongLines",
                .text = kLongText,
                .switches = {"/NDT", "/NTS"},
                .echo = kLongEcho,
                .log_after = kLongBlock}),
    case_name);

TEST(Log, TwoRunsAppendTwoBlocksBackToBack) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/first.txt", "First\r\n");
  dir.write("game/second.txt", "Second one\r\n");

  RunResult first = run_in(dir, {"/NTS"}, "first.txt");
  RunResult second = run_in(dir, {"/NDT"}, "second.txt");

  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(first.out, kBanner + "\r\n<<< HOST message >>>\r\nFirst\r\n\r\n");
  EXPECT_EQ(second.out, kBanner + "\r\nSecond one\r\n\r\n");
  EXPECT_EQ(dir.read("game/dovrane.log"),
            "<<< HOST message >>>\r\nFirst\r\n" + kSeparator + "Second one\r\n" + kSeparator);
}

// In the log a LF stands inside its line as it is; on the console it starts a further line.
TEST(Log, TextLineHoldingLineFeed) {
  ScratchDir dir;
  write_game(dir, "game", {});
  dir.write("game/dovrane.txt", "one\ntwo\r\nthree\r\n");

  RunResult result = run_in(dir, {"/NDT", "/NTS"});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + "\r\none\r\ntwo\r\nthree\r\n\r\n");
  EXPECT_EQ(dir.read("game/dovrane.log"), "one\ntwo\r\nthree\r\n" + kSeparator);
}

// A stamp of NUL bytes, as a missing nextturn.hst gives: the log keeps them, the console shows
// nothing for them.
TEST(Log, NulBytesOfTheStampStandInTheLog) {
  ScratchDir dir;
  write_game(dir, "game", {}, std::nullopt);
  dir.write("game/dovrane.txt", "Hi\r\n");

  RunResult result = run_in(dir);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + "\r\n<<< HOST message >>>\r\nTurn time stamp  \r\nHi\r\n\r\n");
  EXPECT_EQ(dir.read("game/dovrane.log"), "<<< HOST message >>>\r\nTurn time stamp " +
                                              std::string(10, '\0') + " " + std::string(8, '\0') +
                                              "\r\nHi\r\n" + kSeparator);
  EXPECT_EQ(dir.read("game/nextturn.hst"), "");
}

}  // namespace
}  // namespace dovrane::test
