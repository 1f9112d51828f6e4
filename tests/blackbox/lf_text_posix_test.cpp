// Message text files with LF line ends through the binary: a file with no CR before its end reads
// with LF line ends, one with a CR anywhere by the CR rules; UTF-8 text is converted first. Each
// case is checked in the whole echo, the whole log and the whole encoded copy. (A 100 MB file whose
// first line ends in LF is among the huge lines of composer_posix_test.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/message_run.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

const std::string kForty = "0123456789abcdefghijABCDEFGHIJ!#$%&'()*+";

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "line NN" + CR for the file lines `from` to `to`.
Lines slots(int from, int to) {
  Lines lines;
  char buffer[16];
  for (int i = from; i <= to; ++i) {
    std::snprintf(buffer, sizeof buffer, "line %02d\r", i);
    lines.emplace_back(buffer);
  }
  return lines;
}

// The file lines 1 to `count`, each ended by LF alone.
std::string lf_text(int count) {
  std::string text;
  for (std::string line : slots(1, count)) text += line.replace(line.size() - 1, 1, "\n");
  return text;
}

struct LfCase {
  const char* name;
  std::string text;                        // dovrane.txt
  std::vector<std::string> switches = {};  // /NDT, /NTS; none unless given
  Lines lines;                             // the message, slot 1 first
};

class LfText : public ::testing::TestWithParam<LfCase> {};

TEST_P(LfText, LogEchoAndCopy) {
  const LfCase& c = GetParam();
  expect_message_run(c.text, c.switches, "12-22-202610:23:00", c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    TextFiles, LfText,
    ::testing::Values(
        LfCase{.name = "LfLines",
               .text = "Hello players\nTurn 12 is due\n",
               .lines = {kTitleLine, kStampLine, "Hello players\r", "Turn 12 is due\r"}},
        LfCase{.name = "EmptyLineAndNul",
               .text = "a\n\nb\0c\n"s,
               .lines = {kTitleLine, kStampLine, "a\r", "\r", "bc\r"}},
        LfCase{.name = "CrAfterCtrlZDoesNotCount",
               .text = "a\nb\x1A\r\nc\r\n",
               .lines = {kTitleLine, kStampLine, "a\r", "b\r"}},
        LfCase{.name = "LineOverForty",
               .text = kForty + kForty + "\nnext\n",
               .lines = {kTitleLine, kStampLine, kForty + "\r", "next\r"}},
        LfCase{.name = "PastTwentyOneLines",
               .text = lf_text(25),
               .lines = Lines{kTitleLine, kStampLine} + slots(1, 19)},
        LfCase{.name = "PastTwentyOneLinesBothSwitches",
               .text = lf_text(25),
               .switches = {"/NDT", "/NTS"},
               .lines = slots(1, 21)},
        LfCase{.name = "OneCrAtTheEndIsOneLine",
               .text = "first line\nsecond line\nthird line\r",
               .lines = {kTitleLine, kStampLine, "first line\nsecond line\nthird line\r"}},
        LfCase{.name = "OneCrInTheMiddle",
               .text = "one\ntwo\rthree\nfour\n",
               .lines = {kTitleLine, kStampLine, "one\ntwo\r", "three\nfour\n\r"}}),
    case_name);

// UTF-8 text with LF line ends: converted first, then read with LF line ends where it holds no
// CR; a zero-width character between a LF and a CR leaves the CR data, as in the converted text.
INSTANTIATE_TEST_SUITE_P(Utf8, LfText,
                         ::testing::Values(LfCase{.name = "Utf8Lines",
                                                  .text = "Grüße aus Köln\n“Dom” – 12 Uhr…\n",
                                                  .lines = {kTitleLine, kStampLine,
                                                            "Gr\x81\xE1"
                                                            "e aus K\x94ln\r",
                                                            "\"Dom\" - 12 Uhr...\r"}},
                                           LfCase{.name = "Utf8LinesWithAByteOrderMark",
                                                  .text = "\xEF\xBB\xBF"
                                                          "café\n\nthé\n",
                                                  .switches = {"/NDT", "/NTS"},
                                                  .lines = {"caf\x82\r", "\r", "th\x82\r"}},
                                           LfCase{.name = "Utf8LinesPastTwentyOne",
                                                  .text = "é\n" + lf_text(25),
                                                  .switches = {"/NDT", "/NTS"},
                                                  .lines = Lines{"\x82\r"} + slots(1, 20)},
                                           LfCase{.name = "ZeroWidthBetweenLfAndCr",
                                                  .text = "é\n\u200B\rb\n",
                                                  .switches = {"/NDT", "/NTS"},
                                                  .lines = {"\x82\n\rb\n\r"}},
                                           LfCase{.name = "NotUtf8",
                                                  .text = "caf\xE9\nth\xE9\n",
                                                  .switches = {"/NDT", "/NTS"},
                                                  .lines = {"caf\xE9\r", "th\xE9\r"}}),
                         case_name);

// A refused character is named with the number of its line as LF line ends count them.
TEST(LfText, RefusedCharacterLineByLfLineEnds) {
  ScratchDir dir;
  write_game(dir, "", {1});
  dir.write("dovrane.txt", "é\nok\n5 €\n");
  Invocation run;
  run.cwd = dir.path();
  const RunResult result = run_binary(run);
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(masked(result.out), kBanner +
                                    "\r\nLine 3 of dovrane.txt holds \"€\" (U+20AC), which the "
                                    "players' screens cannot show.\r\n" +
                                    masked_report("Illegal function call"));
  EXPECT_FALSE(dir.exists("dovrane.log"));
  EXPECT_FALSE(dir.exists("mess.ext"));
  EXPECT_FALSE(dir.exists("messpnt.ext"));
}

}  // namespace
}  // namespace dovrane::test
