// Message text files with LF line ends through the binary: a file with no CR before its end reads
// with LF line ends, one with a CR anywhere by the CR rules. Each case is checked in the whole
// echo, the whole log and the whole encoded copy. (A 100 MB file whose first line ends in LF is
// among the huge lines of composer_posix_test.cpp.)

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

}  // namespace
}  // namespace dovrane::test
