// Message text files through the binary: how lines and the end of the file are read, the 40-byte
// cut, the 21 slots, where the title and the stamp go, and that a huge line costs no memory.
// Each case is checked in the whole log, the whole echo and the whole encoded copy in mess.ext.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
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

// Ten bytes of date and eight of time with nothing between them; the stamp line puts a blank at
// that joint, as the LettersAToR case shows: ABCDEFGHIJKLMNOPQR becomes ABCDEFGHIJ KLMNOPQR.
const std::string kStampFile = "12-22-202610:23:00";

// "line NN" + CR for the file lines `from` to `to`.
Lines file_lines(int from, int to) {
  Lines lines;
  char buffer[16];
  // Both ends count, so 2 to 20 gives 19 lines.
  for (int i = from; i <= to; ++i) {
    std::snprintf(buffer, sizeof buffer, "line %02d\r", i);
    lines.emplace_back(buffer);
  }
  return lines;
}

std::string text_of(int count) {
  std::string text;
  for (const auto& line : file_lines(1, count)) text += line + "\n";
  return text;
}

// Spells out the cut line of a longer pattern: the two bytes of the CodePage437 case taken 20
// times make 40.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The left side is a copy that grows and is returned, so sums chain: file_lines(1, 1) +
// Lines{kStampLine} + file_lines(2, 20) is 1 + 1 + 19 = 21 lines with the stamp second.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Filled by designated initializers, so the cases must name the fields in this order, and a field
// left out keeps its default.
struct ComposeCase {
  const char* name;
  // A text with NUL bytes needs the s suffix, as a plain literal would end at the first NUL. Where
  // abc follows \x1A the literal is split in two, as the escape would otherwise take a, b and c as
  // further hex digits.
  std::string text;                                    // dovrane.txt
  std::vector<std::string> switches = {};              // /NDT, /NTS
  // Without the file the stamp is expected as 18 NUL bytes, and the stamp line is still there.
  std::optional<std::string> stamp_file = kStampFile;  // nextturn.hst; none: missing
  Lines lines;                                         // the message, slot 1 first
};

class Compose : public ::testing::TestWithParam<ComposeCase> {};

// The cases pin these reading rules. A CR ends a line and takes one LF behind it: "a\r\n\nb\r"
// gives "a" and "\nb". A CR right after an LF is data, so "a\n\rb\r\n" is one line, but a NUL
// between the two, itself dropped, lets the CR end the line again. 0x1A ends the text, and what
// was read of its line still counts. When no line is read at all, the message is empty, without
// title or stamp.
TEST_P(Compose, LogEchoAndCopy) {
  const ComposeCase& c = GetParam();
  expect_message_run(c.text, c.switches, c.stamp_file, c.lines);
}

// Forty different bytes, so a cut that is one byte off or a piece that is repeated shows in the
// comparison.
const std::string kForty = "0123456789abcdefghijABCDEFGHIJ!#$%&'()*+";
// 40 + 40 + 21 = 101 bytes. The 61 behind the cut must be read and dropped: if they began a line
// of their own, it would stand where the case expects "next".
const std::string kHundred = kForty + kForty + "<=>?@[]^_`{}~ 0123456";
// 46 bytes. With a single CR behind them they are one line, whose first 40 bytes are the 34 of the
// first three lines and then "fourth".
const std::string kLfLines = "first line\nsecond line\nthird line\nfourth line\n";

// The reading rules, with title and stamp.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, Compose,
    ::testing::Values(
        ComposeCase{.name = "EmptyFile", .text = "", .lines = {}},
        ComposeCase{
            .name = "EmptyFileBothSwitches", .text = "", .switches = {"/NDT", "/NTS"}, .lines = {}},
        ComposeCase{.name = "CtrlZFirst",
                    .text = "\x1A"
                            "abc\r\n",
                    .lines = {}},
        ComposeCase{.name = "CtrlZFirstNoTitle",
                    .text = "\x1A"
                            "abc\r\n",
                    .switches = {"/NDT"},
                    .lines = {}},
        ComposeCase{.name = "CtrlZInTheMiddle",
                    .text = "abc\x1A"
                            "def\r\nghi\r\n",
                    .lines = {kTitleLine, kStampLine, "abc\r"}},
        ComposeCase{.name = "CtrlZAfterALineEnd",
                    .text = "abc\r\n\x1A\r\n",
                    .lines = {kTitleLine, kStampLine, "abc\r"}},
        ComposeCase{.name = "NoFinalLineEnd",
                    .text = "one\r\nabc",
                    .lines = {kTitleLine, kStampLine, "one\r", "abc\r"}},
        ComposeCase{
            .name = "CrLf", .text = "a\r\nb\r\n", .lines = {kTitleLine, kStampLine, "a\r", "b\r"}},
        ComposeCase{
            .name = "LoneCr", .text = "a\rb", .lines = {kTitleLine, kStampLine, "a\r", "b\r"}},
        ComposeCase{.name = "CrAtTheEnd",
                    .text = "a\rb\r",
                    .lines = {kTitleLine, kStampLine, "a\r", "b\r"}},
        ComposeCase{.name = "LfLinesWithOneCrAreOneLine",
                    .text = kLfLines + "\r",
                    .lines = {kTitleLine, kStampLine, kLfLines.substr(0, 40) + "\r"}},
        ComposeCase{.name = "CrAfterLfIsData",
                    .text = "a\n\rb\r\n",
                    .lines = {kTitleLine, kStampLine, "a\n\rb\r"}},
        ComposeCase{.name = "CrAfterNulAfterLfEndsTheLine",
                    .text = "a\n\0\rb"s,
                    .lines = {kTitleLine, kStampLine, "a\n\r", "b\r"}},
        ComposeCase{.name = "SecondLfStartsTheNextLine",
                    .text = "a\r\n\nb\r",
                    .lines = {kTitleLine, kStampLine, "a\r", "\nb\r"}},
        ComposeCase{.name = "EmptyLine",
                    .text = "a\r\n\r\nb\r\n",
                    .lines = {kTitleLine, kStampLine, "a\r", "\r", "b\r"}},
        ComposeCase{.name = "TwoFinalLineEnds",
                    .text = "a\r\n\r\n",
                    .lines = {kTitleLine, kStampLine, "a\r", "\r"}},
        ComposeCase{.name = "FortyByteLine",
                    .text = kForty + "\r\n",
                    .lines = {kTitleLine, kStampLine, kForty + "\r"}},
        ComposeCase{.name = "HundredByteLineIsCutAndReadToItsEnd",
                    .text = kHundred + "\r\nnext\r\n",
                    .lines = {kTitleLine, kStampLine, kForty + "\r", "next\r"}},
        ComposeCase{.name = "NulBytesVanish",
                    .text = "a\0b\r\n\0\0\0\r\nc\0"s,
                    .lines = {kTitleLine, kStampLine, "ab\r", "\r", "c\r"}},
        ComposeCase{.name = "NulBytesDoNotCountTowardsForty",
                    .text = "\0"s + kForty + "\0X\r\n"s,
                    .lines = {kTitleLine, kStampLine, kForty + "\r"}},
        ComposeCase{.name = "LeadingAndTrailingBlanksStay",
                    .text = "  \t lead\r\ntrail \t  \r\n",
                    .lines = {kTitleLine, kStampLine, "  \t lead\r", "trail \t  \r"}},
        ComposeCase{.name = "ControlAndHighBytesPass",
                    .text = "\x01\x07\x1B\x80\xF2\r\n",
                    .lines = {kTitleLine, kStampLine, "\x01\x07\x1B\x80\xF2\r"}}),
    case_name);

// Where the title and the stamp go, and how many file lines fit, for 1 and 25 file lines.
INSTANTIATE_TEST_SUITE_P(
    Switches, Compose,
    ::testing::Values(ComposeCase{.name = "OneLineNoSwitch",
                                  .text = text_of(1),
                                  .lines = Lines{kTitleLine, kStampLine} + file_lines(1, 1)},
                      ComposeCase{.name = "OneLineNoTitle",
                                  .text = text_of(1),
                                  .switches = {"/NDT"},
                                  .lines = file_lines(1, 1)},
                      ComposeCase{.name = "OneLineNoStamp",
                                  .text = text_of(1),
                                  .switches = {"/NTS"},
                                  .lines = Lines{kTitleLine} + file_lines(1, 1)},
                      ComposeCase{.name = "OneLineBoth",
                                  .text = text_of(1),
                                  .switches = {"/NDT", "/NTS"},
                                  .lines = file_lines(1, 1)},
                      ComposeCase{.name = "ManyLinesNoSwitch",
                                  .text = text_of(25),
                                  .lines = Lines{kTitleLine, kStampLine} + file_lines(1, 19)},
                      ComposeCase{
                          .name = "ManyLinesNoTitle",
                          .text = text_of(25),
                          .switches = {"/NDT"},
                          .lines = file_lines(1, 1) + Lines{kStampLine} + file_lines(2, 20)},
                      ComposeCase{.name = "ManyLinesNoStamp",
                                  .text = text_of(25),
                                  .switches = {"/NTS"},
                                  .lines = Lines{kTitleLine} + file_lines(1, 20)},
                      ComposeCase{.name = "ManyLinesBoth",
                                  .text = text_of(25),
                                  .switches = {"/NTS", "/NDT"},
                                  .lines = file_lines(1, 21)}),
    case_name);

// The stamp line holds the 18 bytes as they are, NUL included.
INSTANTIATE_TEST_SUITE_P(
    Stamps, Compose,
    ::testing::Values(ComposeCase{.name = "LettersAToR",
                                  .text = "Hello\r\n",
                                  .stamp_file = "ABCDEFGHIJKLMNOPQR",
                                  .lines = {kTitleLine, "Turn time stamp ABCDEFGHIJ KLMNOPQR\r",
                                            "Hello\r"}},
                      ComposeCase{.name = "EighteenZeroBytes",
                                  .text = "Hello\r\n",
                                  .stamp_file = std::nullopt,
                                  .lines = {kTitleLine,
                                            "Turn time stamp " + std::string(10, '\0') + " " +
                                                std::string(8, '\0') + "\r",
                                            "Hello\r"}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// A single line of 100 MB is read to its end while only its first 40 bytes are kept: the result
// is the same as for a short line and the run stays small, in code page 437 and in UTF-8.

struct HugeCase {
  const char* name;
  std::string head;        // before the 100 MB of `fill`
  std::string tail;        // behind them
  std::string fill = "x";  // its size divides 1 MiB
  Lines lines;
};

class HugeLine : public ::testing::TestWithParam<HugeCase> {};

// The text is one chunk of 1 MiB written 100 times between head and tail, so the test does not
// hold the 100 MB in memory either.
TEST_P(HugeLine, KeepsFortyBytesInLittleMemory) {
  constexpr std::size_t kSize = 100u << 20;
  // Less than a third of the file, so a run that kept the whole line in memory would go past it.
  constexpr long kMaxRssKiB = 32 * 1024;  // generous: the program itself needs a few MB
  const HugeCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "", {1});
  {
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += c.fill;
    // Cuts nothing while the size of the fill divides 1 MiB, as 1, 2 and 8 do. Another size would
    // break the pattern at each joint, and with a UTF-8 fill could split a character there.
    chunk.resize(1u << 20);
    std::FILE* text = std::fopen((dir / "dovrane.txt").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(std::fwrite(c.head.data(), 1, c.head.size(), text), c.head.size());
    for (std::size_t done = 0; done < kSize; done += chunk.size())
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), text), chunk.size());
    ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), text), c.tail.size());
    // Closing writes out what is still buffered, so a full disk may show up only here, and the
    // binary must not start before it.
    ASSERT_EQ(std::fclose(text), 0);
  }
  Invocation run;
  // Only the working directory is set, so the program falls back on its defaults: the game
  // directory is where it runs, and the text is dovrane.txt.
  run.cwd = dir.path();
  const RunResult result = run_binary(run);
  EXPECT_EQ(result.exit_status, 0);
  // A reading of 0 would mean that nothing was measured, and the limit below would then hold
  // without showing anything.
  EXPECT_GT(result.max_rss_kib, 0);
  EXPECT_LT(result.max_rss_kib, kMaxRssKiB);
  EXPECT_EQ(result.out, message_echo(c.lines));
  EXPECT_EQ(dir.read("dovrane.log"), log_block(c.lines));
  EXPECT_EQ(dir.read("mess.ext"), encoded(joined(c.lines)));
}

// The 40 bytes are counted after conversion from UTF-8. In Utf8 each two-byte character becomes
// the one byte 0x82, so the line stands for 80 bytes of the file. In Utf8LfLinesAroundIt the 8
// bytes of fill become 6, "...-" and two blanks; six of these make 36 and a last "...-" fills the
// 40. In LfFirstAndOneCrAtTheEnd the LF is data, so "first" and its LF take 6 bytes and leave 34
// for the fill.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, HugeLine,
    ::testing::Values(
        HugeCase{.name = "NoLineEnd",
                 .head = "",
                 .tail = "",
                 .lines = {kTitleLine, kStampLine, std::string(40, 'x') + "\r"}},
        HugeCase{.name = "FollowedByALine",
                 .head = "",
                 .tail = "\r\nafter",
                 .lines = {kTitleLine, kStampLine, std::string(40, 'x') + "\r", "after\r"}},
        // A first line that ends in LF: the 100 MB behind it are searched for a CR before the
        // lines are read, and without one the file reads with LF line ends.
        HugeCase{
            .name = "LfLinesAroundIt",
            .head = "first\n",
            .tail = "\nlast\n",
            .lines = {kTitleLine, kStampLine, "first\r", std::string(40, 'x') + "\r", "last\r"}},
        HugeCase{.name = "LfFirstAndOneCrAtTheEnd",
                 .head = "first\n",
                 .tail = "\r",
                 .lines = {kTitleLine, kStampLine, "first\n" + std::string(34, 'x') + "\r"}},
        HugeCase{.name = "CodePage437",
                 .head = "",
                 .tail = "\r\nafter",
                 .fill = "\xC4\xCD",
                 .lines = {kTitleLine, kStampLine, repeated("\xC4\xCD", 20) + "\r", "after\r"}},
        HugeCase{.name = "Utf8",
                 .head = "",
                 .tail = "\r\nafter",
                 .fill = "\xC3\xA9",
                 .lines = {kTitleLine, kStampLine, std::string(40, '\x82') + "\r", "after\r"}},
        HugeCase{.name = "Utf8LfLinesAroundIt",
                 .head = "Grüße\n",
                 .tail = "\nlast\n",
                 .fill = "\xE2\x80\xA6\xE2\x80\x94\x20\x20",
                 .lines = {kTitleLine, kStampLine,
                           "Gr\x81\xE1"
                           "e\r",
                           "...-  ...-  ...-  ...-  ...-  ...-  ...-\r", "last\r"}}),
    case_name);

}  // namespace
}  // namespace dovrane::test
