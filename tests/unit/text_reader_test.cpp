// The text line reader on the fake platform, under both line-end rules: where text files may end
// lines in LF (a file without a CR before its end reads with LF line ends) and where they may not
// (CR rules only). Every file that holds a CR reads the same under both. Long lines and line ends
// that straddle the reader's blocks, a Ctrl-Z right behind a line end or first in a block, the
// reads that a short file costs, and the composition of an LF file into the 21 slots.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/open_file.h"
#include "message/composer.h"
#include "message/text_reader.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

constexpr std::size_t kBlock = TextLineReader::kBlock;
const std::string kPath = "/Game/dovrane.txt";
const std::string kForty = "0123456789abcdefghijABCDEFGHIJ!#$%&'()*+";
const std::string kHundred = kForty + kForty + "<=>?@[]^_`{}~ 0123456";

// What reading a whole text file gave: every line (at most 100) and, when the run stopped, its
// exit status and what it wrote.
struct Reading {
  Lines lines;
  std::optional<int> stopped;
  std::string out;
};

// Opens the text file as the composer does and reads lines until at_end.
Reading read_all(FakePlatform& os) {
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  Reading reading;
  try {
    const GameDirectory directory = open_game_directory(context);
    auto file = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
    TextLineReader reader(context, *file, 100);
    while (!reader.at_end() && reading.lines.size() < 100)
      reading.lines.push_back(reader.read_line());
    file->close();
  } catch (const FakeExit& exit) {
    reading.stopped = exit.status;
  }
  reading.out = os.out();
  return reading;
}

Reading read_all(const std::string& text, bool lf_text_files) {
  FakePlatform os;
  os.add_file(kPath, text);
  os.set_lf_text_files(lf_text_files);
  return read_all(os);
}

// "line NN" for the lines `from` to `to`, each ended by `end`.
Lines numbered(int from, int to, const std::string& end = "") {
  Lines lines;
  for (int i = from; i <= to; ++i)
    lines.push_back((i < 10 ? "line 0" : "line ") + std::to_string(i) + end);
  return lines;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string lf_text(int count) {
  std::string text;
  for (const auto& line : numbered(1, count, "\n")) text += line;
  return text;
}

// 40 lines of 3,000 bytes each (the letters A, B, C, ... repeated), ended by LF: more than one
// block.
std::string long_lf_lines() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::string(3000, static_cast<char>('A' + i % 26)) + "\n";
  return text;
}

Lines long_lf_lines_cut() {
  Lines lines;
  for (int i = 0; i < 40; ++i) lines.emplace_back(40, static_cast<char>('A' + i % 26));
  return lines;
}

struct ReadCase {
  const char* name;
  std::string text;
  Lines lf_rule;  // where text files may end lines in LF
  Lines cr_rule;  // by the CR rules alone
};

class ReadLines : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLines, UnderBothRules) {
  const Reading lf = read_all(GetParam().text, true);
  EXPECT_EQ(lf.stopped, std::nullopt) << lf.out;
  EXPECT_EQ(lf.lines, GetParam().lf_rule);
  const Reading cr = read_all(GetParam().text, false);
  EXPECT_EQ(cr.stopped, std::nullopt) << cr.out;
  EXPECT_EQ(cr.lines, GetParam().cr_rule);
}

const std::string kX40(40, 'x');

// Files with no CR before their end: LF ends the line where the platform allows it.
INSTANTIATE_TEST_SUITE_P(
    NoCr, ReadLines,
    ::testing::Values(
        ReadCase{.name = "LfLines",
                 .text = "one\ntwo\nthree\n",
                 .lf_rule = {"one", "two", "three"},
                 .cr_rule = {"one\ntwo\nthree\n"}},
        ReadCase{.name = "LastLineWithoutLf",
                 .text = "one\ntwo",
                 .lf_rule = {"one", "two"},
                 .cr_rule = {"one\ntwo"}},
        ReadCase{.name = "EmptyLines",
                 .text = "\na\n\nb\n\n",
                 .lf_rule = {"", "a", "", "b", ""},
                 .cr_rule = {"\na\n\nb\n\n"}},
        ReadCase{.name = "NulDropped",
                 .text = "a\0b\n\0\0\nc\0"s,
                 .lf_rule = {"ab", "", "c"},
                 .cr_rule = {"ab\n\nc"}},
        ReadCase{.name = "CtrlZEndsTheFile",
                 .text = "a\nb\x1A"
                         "c\nd\n",
                 .lf_rule = {"a", "b"},
                 .cr_rule = {"a\nb"}},
        ReadCase{.name = "CrAfterCtrlZDoesNotCount",
                 .text = "a\nb\n\x1A\r\nc\r\n",
                 .lf_rule = {"a", "b"},
                 .cr_rule = {"a\nb\n"}},
        ReadCase{.name = "CtrlZFirst", .text = "\x1A\nabc\n", .lf_rule = {}, .cr_rule = {}},
        ReadCase{.name = "EmptyFile", .text = "", .lf_rule = {}, .cr_rule = {}},
        ReadCase{.name = "LineOverFortyIsCutAndReadToItsEnd",
                 .text = kHundred + "\nnext\n",
                 .lf_rule = {kForty, "next"},
                 .cr_rule = {kForty}},
        ReadCase{.name = "FortyAndFortyOne",
                 .text = kForty + "\n" + kForty + "X\nY",
                 .lf_rule = {kForty, kForty, "Y"},
                 .cr_rule = {kForty}},
        ReadCase{.name = "NulsDoNotCountTowardsForty",
                 .text = "\0"s + kForty + "\0X\nY"s,
                 .lf_rule = {kForty, "Y"},
                 .cr_rule = {kForty}},
        ReadCase{.name = "PastTwentyOneLines",
                 .text = lf_text(25),
                 .lf_rule = numbered(1, 25),
                 .cr_rule = {lf_text(25).substr(0, 40)}},
        ReadCase{.name = "FirstLfInTheSecondBlock",
                 .text = std::string(kBlock + 100, 'x') + "\nb\n",
                 .lf_rule = {kX40, "b"},
                 .cr_rule = {kX40}},
        ReadCase{.name = "FirstLfAtTheEndOfTheFirstBlock",
                 .text = std::string(kBlock - 1, 'x') + "\nb\n",
                 .lf_rule = {kX40, "b"},
                 .cr_rule = {kX40}},
        ReadCase{.name = "LinesOverManyBlocks",
                 .text = long_lf_lines(),
                 .lf_rule = long_lf_lines_cut(),
                 .cr_rule = {std::string(40, 'A')}},
        ReadCase{.name = "CrAfterCtrlZInALaterBlock",
                 .text = lf_text(3) + std::string(2 * kBlock, 'y') + "\nz\x1A\r\n",
                 .lf_rule = numbered(1, 3) + Lines{std::string(40, 'y'), "z"},
                 .cr_rule = {lf_text(3).substr(0, 24) + std::string(16, 'y')}},
        ReadCase{.name = "CtrlZRightAfterALf",
                 .text = "a\n\x1A\r\nb\r\n",
                 .lf_rule = {"a"},
                 .cr_rule = {"a\n"}},
        ReadCase{.name = "CtrlZInTheSecondBlockEndsALongLine",
                 .text = std::string(kBlock + 10, 'x') + "\x1A\r\nb\r\n",
                 .lf_rule = {kX40},
                 .cr_rule = {kX40}},
        ReadCase{.name = "CtrlZFirstInTheSecondBlock",
                 .text = std::string(kBlock, 'x') + "\x1A\r\nb\r\n",
                 .lf_rule = {kX40},
                 .cr_rule = {kX40}}),
    case_name);

// "line 01" LF ... "line NN" LF over more than two blocks.
std::string lf_lines_over_two_blocks() {
  std::string text;
  for (int i = 1; text.size() <= 2 * kBlock; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Files with a CR before their end, wherever it stands and whatever it does there, read by the
// CR rules under both: a LF is data, and a CR directly after a LF (no NUL between) is data too.
INSTANTIATE_TEST_SUITE_P(
    WithCr, ReadLines,
    ::testing::Values(ReadCase{.name = "OneCrAtTheVeryEnd",
                               .text = "one\ntwo\nthree\r",
                               .lf_rule = {"one\ntwo\nthree"},
                               .cr_rule = {"one\ntwo\nthree"}},
                      ReadCase{.name = "OneCrAsDataAtTheVeryEnd",
                               .text = "one\ntwo\nthree\n\r",
                               .lf_rule = {"one\ntwo\nthree\n\r"},
                               .cr_rule = {"one\ntwo\nthree\n\r"}},
                      ReadCase{.name = "OneCrInTheMiddle",
                               .text = "one\ntwo\rthree\nfour\n",
                               .lf_rule = {"one\ntwo", "three\nfour\n"},
                               .cr_rule = {"one\ntwo", "three\nfour\n"}},
                      ReadCase{.name = "CrBeforeTheFirstLf",
                               .text = "a\rb\nc\n",
                               .lf_rule = {"a", "b\nc\n"},
                               .cr_rule = {"a", "b\nc\n"}},
                      ReadCase{.name = "CrLfLines",
                               .text = "a\r\nb\r\n\r\n",
                               .lf_rule = {"a", "b", ""},
                               .cr_rule = {"a", "b", ""}},
                      ReadCase{.name = "SecondLfStartsTheNextLine",
                               .text = "a\r\n\nb\r",
                               .lf_rule = {"a", "\nb"},
                               .cr_rule = {"a", "\nb"}},
                      ReadCase{.name = "NulBetweenLfAndCr",
                               .text = "a\n\0\rb"s,
                               .lf_rule = {"a\n", "b"},
                               .cr_rule = {"a\n", "b"}},
                      ReadCase{.name = "OneCrInTheLastBlock",
                               .text = lf_lines_over_two_blocks() + "end\r",
                               .lf_rule = {lf_lines_over_two_blocks().substr(0, 40)},
                               .cr_rule = {lf_lines_over_two_blocks().substr(0, 40)}},
                      ReadCase{.name = "CrLfAcrossABlockEdge",
                               .text = std::string(kBlock - 1, 'x') + "\r\nb\r\n",
                               .lf_rule = {kX40, "b"},
                               .cr_rule = {kX40, "b"}},
                      ReadCase{.name = "KeptLfThenCrAcrossABlockEdge",
                               .text = std::string(kBlock - 1, '\0') + "\n\rb\rc\r",
                               .lf_rule = {"\n\rb", "c"},
                               .cr_rule = {"\n\rb", "c"}},
                      ReadCase{.name = "SkippedLfThenCrAcrossABlockEdge",
                               .text = std::string(kBlock - 1, 'x') + "\n\r\rnext\r",
                               .lf_rule = {kX40, "next"},
                               .cr_rule = {kX40, "next"}},
                      ReadCase{.name = "NulBreaksTheLinkAcrossABlockEdge",
                               .text = std::string(kBlock - 1, 'x') + "\n\0\rnext\r"s,
                               .lf_rule = {kX40, "next"},
                               .cr_rule = {kX40, "next"}},
                      ReadCase{.name = "CtrlZBetweenCrAndLf",
                               .text = "a\r\x1A\nb\r",
                               .lf_rule = {"a"},
                               .cr_rule = {"a"}},
                      ReadCase{.name = "CtrlZRightAfterCrLf",
                               .text = "a\r\n\x1A"
                                       "b\r",
                               .lf_rule = {"a"},
                               .cr_rule = {"a"}},
                      ReadCase{.name = "CtrlZFirstInTheBlockAfterCrLf",
                               .text = std::string(kBlock - 2, 'x') + "\r\n\x1A" + "b\r",
                               .lf_rule = {kX40},
                               .cr_rule = {kX40}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Reads. A file shorter than a block is one read under either rule, however its lines end: a
// second read fails the run, so reading it whole shows that none was made. A failed read while
// the rest of the file is searched for a CR ends the run like any other failed read.

struct ShortCase {
  const char* name;
  std::string text;
  bool lf_text_files;
  Lines lines;
};

class ShortFile : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortFile, IsOneRead) {
  FakePlatform os;
  os.add_file(kPath, GetParam().text);
  os.set_lf_text_files(GetParam().lf_text_files);
  os.fail(Call::read, {"dovrane.txt", 2}, ErrorNumber::device_io_error);
  const Reading reading = read_all(os);
  EXPECT_EQ(reading.stopped, std::nullopt) << reading.out;
  EXPECT_EQ(reading.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Reads, ShortFile,
                         ::testing::Values(ShortCase{.name = "LfLinesLfRule",
                                                     .text = lf_text(25),
                                                     .lf_text_files = true,
                                                     .lines = numbered(1, 25)},
                                           ShortCase{.name = "CrLfLinesLfRule",
                                                     .text = "one\r\ntwo\r\n",
                                                     .lf_text_files = true,
                                                     .lines = {"one", "two"}},
                                           ShortCase{.name = "CrLfLinesCrRule",
                                                     .text = "one\r\ntwo\r\n",
                                                     .lf_text_files = false,
                                                     .lines = {"one", "two"}},
                                           ShortCase{.name = "LongLineLfRule",
                                                     .text = std::string(kBlock - 1, 'x'),
                                                     .lf_text_files = true,
                                                     .lines = {kX40}}),
                         case_name);

TEST(ReadFailure, WhileSearchingForACrEndsTheRun) {
  FakePlatform os;
  os.add_file(kPath, "first\n" + std::string(2 * kBlock, 'x'));
  os.fail(Call::read, {"dovrane.txt", 2}, ErrorNumber::permission_denied);
  const Reading reading = read_all(os);
  EXPECT_EQ(reading.stopped, 70);
  EXPECT_EQ(reading.lines, Lines{});
  EXPECT_EQ(masked(reading.out), masked_report("Permission denied"));
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// An LF file of 25 lines fills the slots as a file of 25 CR LF lines does.

struct ComposeCase {
  const char* name;
  bool lf_text_files;
  bool no_title;
  bool no_stamp;
  Lines slots;
};

class ComposeLf : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeLf, FillsTheSlots) {
  FakePlatform os;
  os.add_file(kPath, lf_text(25));
  os.set_lf_text_files(GetParam().lf_text_files);
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  const TurnStamp stamp{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
                        'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R'};
  const GameDirectory directory = open_game_directory(context);
  const auto text = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
  const MessageLines message = compose_message(context, *text, "DOVRANE.TXT", GetParam().no_title,
                                               GetParam().no_stamp, stamp);
  EXPECT_EQ(message.lines, GetParam().slots);
  EXPECT_EQ(os.out(), "");
}

const std::string kStamp = "Turn time stamp ABCDEFGHIJ KLMNOPQR\r";

INSTANTIATE_TEST_SUITE_P(
    Slots, ComposeLf,
    ::testing::Values(
        ComposeCase{.name = "TitleAndStamp",
                    .lf_text_files = true,
                    .no_title = false,
                    .no_stamp = false,
                    .slots = Lines{std::string(TITLE_LINE), kStamp} + numbered(1, 19, "\r")},
        ComposeCase{.name = "NoTitle",
                    .lf_text_files = true,
                    .no_title = true,
                    .no_stamp = false,
                    .slots = numbered(1, 1, "\r") + Lines{kStamp} + numbered(2, 20, "\r")},
        ComposeCase{.name = "NeitherTitleNorStamp",
                    .lf_text_files = true,
                    .no_title = true,
                    .no_stamp = true,
                    .slots = numbered(1, 21, "\r")},
        ComposeCase{.name = "CrRuleOneSlot",
                    .lf_text_files = false,
                    .no_title = true,
                    .no_stamp = true,
                    .slots = {lf_text(25).substr(0, 40) + "\r"}}),
    case_name);

}  // namespace
}  // namespace dovrane::test
