// Message text files through the binary: how lines and the end of the file are read, the 40-byte
// cut, the 21 slots, where the title and the stamp go, and that a huge line costs no memory.
// Each case is checked in the whole log, the whole echo and the whole encoded copy in mess.ext.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

const std::string kTitle = "<<< HOST message >>>\r";
const std::string kStampFile = "12-22-202610:23:00";
const std::string kStamp = "Turn time stamp 12-22-2026 10:23:00\r";

std::string joined(const Lines& lines) {
  std::string all;
  for (const auto& line : lines) all += line;
  return all;
}

// The echo on a redirected standard output: the banner, a line end, the lines as the console
// shows them, a line end.
std::string echo(const Lines& lines) {
  return kBanner + "\r\n" + echoed(joined(lines)) + "\r\n";
}

// "line NN" + CR for the file lines `from` to `to`.
Lines file_lines(int from, int to) {
  Lines lines;
  char buffer[16];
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

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ComposeCase {
  const char* name;
  std::string text;                       // dovrane.txt
  std::vector<std::string> switches;      // /NDT, /NTS
  std::optional<std::string> stamp_file;  // nextturn.hst; none: missing
  Lines lines;                            // the message, slot 1 first
};

void PrintTo(const ComposeCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs the binary on a game directory with slot 1 in use and checks everything the message shows
// up in: the exit status, the whole echo, the whole log, the encoded copy and its one record.
void expect_message(const ComposeCase& c) {
  ScratchDir dir;
  write_game(dir, "", {1}, c.stamp_file);
  dir.write("dovrane.txt", c.text);
  Invocation run;
  run.cwd = dir.path();
  run.args = c.switches;

  RunResult result = run_binary(run);

  const std::string copy = joined(c.lines);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, echo(c.lines));
  EXPECT_EQ(dir.read("dovrane.log"), log_block(c.lines));
  EXPECT_EQ(dir.read("mess.ext"), encoded(copy));
  EXPECT_EQ(dir.read("messpnt.ext"), le16(1) + record(1, 1, static_cast<int>(copy.size())));
  EXPECT_EQ(dir.read("dovrane.txt"), c.text);
}

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, LogEchoAndCopy) {
  expect_message(GetParam());
}

const std::string kForty = "0123456789abcdefghijABCDEFGHIJ!#$%&'()*+";
const std::string kHundred = kForty + kForty + "<=>?@[]^_`{}~ 0123456";
const std::string kLfLines = "first line\nsecond line\nthird line\nfourth line\n";

// The reading rules, with title and stamp.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, Compose,
    ::testing::Values(
        ComposeCase{"EmptyFile", "", {}, kStampFile, {}},
        ComposeCase{"EmptyFileBothSwitches", "", {"/NDT", "/NTS"}, kStampFile, {}},
        ComposeCase{"CtrlZFirst",
                    "\x1A"
                    "abc\r\n",
                    {},
                    kStampFile,
                    {}},
        ComposeCase{"CtrlZFirstNoTitle",
                    "\x1A"
                    "abc\r\n",
                    {"/NDT"},
                    kStampFile,
                    {}},
        ComposeCase{"CtrlZInTheMiddle",
                    "abc\x1A"
                    "def\r\nghi\r\n",
                    {},
                    kStampFile,
                    {kTitle, kStamp, "abc\r"}},
        ComposeCase{
            "CtrlZAfterALineEnd", "abc\r\n\x1A\r\n", {}, kStampFile, {kTitle, kStamp, "abc\r"}},
        ComposeCase{
            "NoFinalLineEnd", "one\r\nabc", {}, kStampFile, {kTitle, kStamp, "one\r", "abc\r"}},
        ComposeCase{"CrLf", "a\r\nb\r\n", {}, kStampFile, {kTitle, kStamp, "a\r", "b\r"}},
        ComposeCase{"LoneCr", "a\rb", {}, kStampFile, {kTitle, kStamp, "a\r", "b\r"}},
        ComposeCase{"CrAtTheEnd", "a\rb\r", {}, kStampFile, {kTitle, kStamp, "a\r", "b\r"}},
        ComposeCase{"LfLinesWithOneCrAreOneLine",
                    kLfLines + "\r",
                    {},
                    kStampFile,
                    {kTitle, kStamp, kLfLines.substr(0, 40) + "\r"}},
        ComposeCase{"CrAfterLfIsData", "a\n\rb\r\n", {}, kStampFile, {kTitle, kStamp, "a\n\rb\r"}},
        ComposeCase{"CrAfterNulAfterLfEndsTheLine",
                    "a\n\0\rb"s,
                    {},
                    kStampFile,
                    {kTitle, kStamp, "a\n\r", "b\r"}},
        ComposeCase{"SecondLfStartsTheNextLine",
                    "a\r\n\nb\r",
                    {},
                    kStampFile,
                    {kTitle, kStamp, "a\r", "\nb\r"}},
        ComposeCase{
            "EmptyLine", "a\r\n\r\nb\r\n", {}, kStampFile, {kTitle, kStamp, "a\r", "\r", "b\r"}},
        ComposeCase{"TwoFinalLineEnds", "a\r\n\r\n", {}, kStampFile, {kTitle, kStamp, "a\r", "\r"}},
        ComposeCase{
            "FortyByteLine", kForty + "\r\n", {}, kStampFile, {kTitle, kStamp, kForty + "\r"}},
        ComposeCase{"HundredByteLineIsCutAndReadToItsEnd",
                    kHundred + "\r\nnext\r\n",
                    {},
                    kStampFile,
                    {kTitle, kStamp, kForty + "\r", "next\r"}},
        ComposeCase{"NulBytesVanish",
                    "a\0b\r\n\0\0\0\r\nc\0"s,
                    {},
                    kStampFile,
                    {kTitle, kStamp, "ab\r", "\r", "c\r"}},
        ComposeCase{"NulBytesDoNotCountTowardsForty",
                    "\0"s + kForty + "\0X\r\n"s,
                    {},
                    kStampFile,
                    {kTitle, kStamp, kForty + "\r"}},
        ComposeCase{"LeadingAndTrailingBlanksStay",
                    "  \t lead\r\ntrail \t  \r\n",
                    {},
                    kStampFile,
                    {kTitle, kStamp, "  \t lead\r", "trail \t  \r"}},
        ComposeCase{"ControlAndHighBytesPass",
                    "\x01\x07\x1B\x80\xF2\r\n",
                    {},
                    kStampFile,
                    {kTitle, kStamp, "\x01\x07\x1B\x80\xF2\r"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Where the title and the stamp go, and how many file lines fit, for 1 and 25 file lines.
INSTANTIATE_TEST_SUITE_P(
    Switches, Compose,
    ::testing::Values(
        ComposeCase{"OneLineNoSwitch",
                    text_of(1),
                    {},
                    kStampFile,
                    Lines{kTitle, kStamp} + file_lines(1, 1)},
        ComposeCase{"OneLineNoTitle", text_of(1), {"/NDT"}, kStampFile, file_lines(1, 1)},
        ComposeCase{
            "OneLineNoStamp", text_of(1), {"/NTS"}, kStampFile, Lines{kTitle} + file_lines(1, 1)},
        ComposeCase{"OneLineBoth", text_of(1), {"/NDT", "/NTS"}, kStampFile, file_lines(1, 1)},
        ComposeCase{"ManyLinesNoSwitch",
                    text_of(25),
                    {},
                    kStampFile,
                    Lines{kTitle, kStamp} + file_lines(1, 19)},
        ComposeCase{"ManyLinesNoTitle",
                    text_of(25),
                    {"/NDT"},
                    kStampFile,
                    file_lines(1, 1) + Lines{kStamp} + file_lines(2, 20)},
        ComposeCase{"ManyLinesNoStamp",
                    text_of(25),
                    {"/NTS"},
                    kStampFile,
                    Lines{kTitle} + file_lines(1, 20)},
        ComposeCase{"ManyLinesBoth", text_of(25), {"/NTS", "/NDT"}, kStampFile, file_lines(1, 21)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The stamp line holds the 18 bytes as they are, NUL included.
INSTANTIATE_TEST_SUITE_P(
    Stamps, Compose,
    ::testing::Values(ComposeCase{"LettersAToR",
                                  "Hello\r\n",
                                  {},
                                  "ABCDEFGHIJKLMNOPQR",
                                  {kTitle, "Turn time stamp ABCDEFGHIJ KLMNOPQR\r", "Hello\r"}},
                      ComposeCase{"EighteenZeroBytes",
                                  "Hello\r\n",
                                  {},
                                  std::nullopt,
                                  {kTitle,
                                   "Turn time stamp " + std::string(10, '\0') + " " +
                                       std::string(8, '\0') + "\r",
                                   "Hello\r"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------------------------
// A single line of 100 MB is read to its end while only its first 40 bytes are kept: the result
// is the same as for a short line and the run stays small.

struct HugeCase {
  const char* name;
  std::string tail;  // behind the 100 MB of 'x'
  Lines lines;
};

void PrintTo(const HugeCase& c, std::ostream* os) {
  *os << c.name;
}

class HugeLine : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeLine, KeepsFortyBytesInLittleMemory) {
  constexpr std::size_t kSize = 100u << 20;
  constexpr long kMaxRssKiB = 32 * 1024;  // generous: the program itself needs a few MB
  ScratchDir dir;
  write_game(dir, "", {1});
  {
    const std::string chunk(1u << 20, 'x');
    std::FILE* text = std::fopen((dir / "dovrane.txt").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    for (std::size_t done = 0; done < kSize; done += chunk.size())
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), text), chunk.size());
    const std::string& tail = GetParam().tail;
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), text), tail.size());
    ASSERT_EQ(std::fclose(text), 0);
  }
  Invocation run;
  run.cwd = dir.path();
  const std::string out_file = dir / "stdout";
  const pid_t pid = start_binary(run, out_file);
  int status = 0;
  rusage usage{};
  pid_t waited;
  while ((waited = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  ASSERT_EQ(waited, pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, kMaxRssKiB);
  const Lines& lines = GetParam().lines;
  EXPECT_EQ(dir.read("stdout"), echo(lines));
  EXPECT_EQ(dir.read("dovrane.log"), log_block(lines));
  EXPECT_EQ(dir.read("mess.ext"), encoded(joined(lines)));
}

INSTANTIATE_TEST_SUITE_P(
    TextFiles, HugeLine,
    ::testing::Values(HugeCase{"NoLineEnd", "", {kTitle, kStamp, std::string(40, 'x') + "\r"}},
                      HugeCase{"FollowedByALine",
                               "\r\nafter",
                               {kTitle, kStamp, std::string(40, 'x') + "\r", "after\r"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace dovrane::test
