// The text rules of the Windows layer, which call no system and hold on every platform: UTF-8 and
// UTF-16 both ways, the command tail after the program name, the device names.
#include "platform/windows_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace dovrane::test {
namespace {

using windows_text::after_program_name;
using windows_text::is_device_name;
using windows_text::to_utf16;
using windows_text::to_utf8;

// ---------------------------------------------------------------------------------------------
// Every UTF-16 string has a UTF-8 form that gives it back unchanged, unpaired surrogates included,
// so that every name that the system lists can be opened again.

struct RoundTripCase {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

class Utf16RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Utf16RoundTrip, BothWays) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(to_utf8(std::u16string_view(c.wide)), c.utf8);
  EXPECT_EQ(to_utf16<char16_t>(c.utf8), std::optional<std::u16string>(c.wide));
}

INSTANTIATE_TEST_SUITE_P(
    Text, Utf16RoundTrip,
    ::testing::Values(
        RoundTripCase{.name = "Empty", .wide = u"", .utf8 = ""},
        RoundTripCase{.name = "Ascii", .wide = u"C:\\GAMES\\G1 /NTS", .utf8 = "C:\\GAMES\\G1 /NTS"},
        RoundTripCase{.name = "NulInside",
                      .wide = std::u16string(u"a\0b", 3),
                      .utf8 = std::string("a\0b", 3)},
        RoundTripCase{
            .name = "TwoBytes", .wide = u"Caf\u00e9 \u00ff", .utf8 = "Caf\xC3\xA9 \xC3\xBF"},
        RoundTripCase{.name = "ThreeBytes",
                      .wide = u"\u0800\u2591\uFFFF",
                      .utf8 = "\xE0\xA0\x80\xE2\x96\x91\xEF\xBF\xBF"},
        RoundTripCase{
            .name = "SurrogatePair", .wide = u"x\U0001F600y", .utf8 = "x\xF0\x9F\x98\x80y"},
        RoundTripCase{
            .name = "HighestCodePoint", .wide = u"\U0010FFFF", .utf8 = "\xF4\x8F\xBF\xBF"},
        RoundTripCase{.name = "LoneHighSurrogate",
                      .wide = std::u16string{u'a', 0xD83D, u'b'},
                      .utf8 = "a\xED\xA0\xBD"
                              "b"},
        RoundTripCase{.name = "LoneLowSurrogateAtEnd",
                      .wide = std::u16string{u'a', 0xDE00},
                      .utf8 = "a\xED\xB8\x80"},
        RoundTripCase{.name = "LowBeforeHighIsNoPair",
                      .wide = std::u16string{0xDC00, 0xD800},
                      .utf8 = "\xED\xB0\x80\xED\xA0\x80"}),
    dovrane::test::case_name);

struct BadUtf8Case {
  const char* name;
  std::string bytes;
};

class BadUtf8 : public ::testing::TestWithParam<BadUtf8Case> {};

TEST_P(BadUtf8, HasNoUtf16Form) {
  EXPECT_EQ(to_utf16<char16_t>(GetParam().bytes), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Text, BadUtf8,
    ::testing::Values(BadUtf8Case{.name = "StrayContinuation", .bytes = "a\x80"},
                      BadUtf8Case{.name = "Cp437Byte", .bytes = "Caf\x82"},
                      BadUtf8Case{.name = "MissingContinuation", .bytes = "\xC3x"},
                      BadUtf8Case{.name = "CutAtTheEnd", .bytes = "\xE2\x96"},
                      BadUtf8Case{.name = "OverlongTwoBytes", .bytes = "\xC0\xAF"},
                      BadUtf8Case{.name = "OverlongThreeBytes", .bytes = "\xE0\x80\xAF"},
                      BadUtf8Case{.name = "OverlongFourBytes", .bytes = "\xF0\x8F\xBF\xBF"},
                      BadUtf8Case{.name = "PastU10FFFF", .bytes = "\xF4\x90\x80\x80"},
                      BadUtf8Case{.name = "LeadF5", .bytes = "\xF5\x80\x80\x80"}),
    case_name);

// Two surrogates written one after the other in their three-byte forms are one character again.
TEST(Utf16, SurrogatesInThreeByteFormsPairUp) {
  EXPECT_EQ(to_utf16<char16_t>("\xED\xA0\xBD\xED\xB8\x80"),
            std::optional<std::u16string>(u"\U0001F600"));
}

// ---------------------------------------------------------------------------------------------
// The command tail: what follows the program name as the C runtime finds its end.

struct TailCase {
  const char* name;
  std::u16string command_line;
  std::u16string tail;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, IsWhatFollowsTheProgramName) {
  const TailCase& c = GetParam();
  EXPECT_EQ(after_program_name(std::u16string_view(c.command_line)), c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CommandTail,
    ::testing::Values(
        TailCase{.name = "PlainName",
                 .command_line = u"dovrane C:\\GAMES\\G1 /NTS",
                 .tail = u" C:\\GAMES\\G1 /NTS"},
        TailCase{.name = "NameOnly", .command_line = u"dovrane", .tail = u""},
        TailCase{.name = "Empty", .command_line = u"", .tail = u""},
        // Quote marks, TABs and runs of blanks in the tail stay as they are.
        TailCase{.name = "TailKeptRaw",
                 .command_line = u"dovrane  \"my game\"\t/nts ",
                 .tail = u"  \"my game\"\t/nts "},
        TailCase{.name = "TabEndsTheName", .command_line = u"dovrane\tG1", .tail = u"\tG1"},
        TailCase{.name = "QuotedNameWithBlank",
                 .command_line = u"\"C:\\Program Files\\Dovrane\\dovrane.exe\" G1 /NDT",
                 .tail = u" G1 /NDT"},
        TailCase{.name = "QuotesInsideTheName",
                 .command_line = u"C:\\My\" \"Tools\\dovrane.exe G1",
                 .tail = u" G1"},
        TailCase{.name = "SecondQuotedPartOfTheName",
                 .command_line = u"\"dovrane\"\"x y\" z",
                 .tail = u" z"},
        TailCase{.name = "UnclosedQuote",
                 .command_line = u"\"C:\\dir with blank\\dovrane G1",
                 .tail = u""},
        // The first character belongs to the name even when it is a blank.
        TailCase{.name = "LeadingBlank", .command_line = u" dovrane G1", .tail = u" G1"}),
    dovrane::test::case_name);

// ---------------------------------------------------------------------------------------------
// Device names, which Windows opens as devices in every directory.

struct DeviceCase {
  const char* name;
  std::string component;
  bool device;
};

class DeviceNames : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceNames, AreKnown) {
  EXPECT_EQ(is_device_name(GetParam().component), GetParam().device);
}

std::vector<DeviceCase> device_cases() {
  std::vector<DeviceCase> cases;
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM1", "COM9", "LPT1",
                           "LPT9", "con", "Nul", "conout$", "lpt3", "COM\xC2\xB9", "LPT\xC2\xB3"}) {
    cases.push_back({.name = name, .component = name, .device = true});
  }
  const std::vector<DeviceCase> others = {
      {.name = "WithExtension", .component = "NUL.TXT", .device = true},
      {.name = "LowerCaseWithExtension", .component = "aux.log", .device = true},
      {.name = "BlanksBeforeTheExtension", .component = "CON  .X", .device = true},
      {.name = "TrailingDot", .component = "PRN.", .device = true},
      {.name = "TrailingBlanks", .component = "COM2  ", .device = true},
      {.name = "PortZero", .component = "COM0", .device = false},
      {.name = "PortTen", .component = "LPT10", .device = false},
      {.name = "SuperscriptFour", .component = "COM\xE2\x81\xB4", .device = false},
      {.name = "NoNumber", .component = "COM", .device = false},
      {.name = "Longer", .component = "CONSOLE", .device = false},
      {.name = "Prefix", .component = "NULL.TXT", .device = false},
      {.name = "ExtensionOnly", .component = "GAME.CON", .device = false},
      {.name = "BlankBeforeTheName", .component = " NUL", .device = false},
      {.name = "Ordinary", .component = "DOVRANE.TXT", .device = false},
      {.name = "KeyboardOfDos", .component = "KYBD", .device = false},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Components, DeviceNames, ::testing::ValuesIn(device_cases()),
                         dovrane::test::case_name);

}  // namespace
}  // namespace dovrane::test

namespace dovrane::test {
namespace {

using windows_text::system_path;

// ---------------------------------------------------------------------------------------------
// A full path reaches the system as it is below the classic limit of 260 characters, else in the
// "\\?\" form, which is taken literally: there the trailing dots and blanks that the short form
// drops are dropped from each name, so that both forms name the same file.

struct SystemPathCase {
  const char* name;
  std::u16string full;
  std::u16string expected;
};

class SystemPath : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPath, ShortAsItIsLongInTheLiteralForm) {
  const SystemPathCase& c = GetParam();
  EXPECT_EQ(system_path(std::u16string_view(c.full)), c.expected);
}

// "C:\" then names of `width` letters separated by backslashes, `total` characters long.
std::u16string path_of_length(std::size_t total, std::size_t width = 50) {
  std::u16string path = u"C:";
  while (path.size() < total) {
    path += u'\\';
    path += std::u16string(std::min(width, total - path.size()), u'd');
  }
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SystemPath,
    ::testing::Values(
        SystemPathCase{.name = "Short", .full = u"C:\\games\\g1", .expected = u"C:\\games\\g1"},
        SystemPathCase{.name = "ShortKeepsItsTrailingDots",
                       .full = u"C:\\games.\\g1 ",
                       .expected = u"C:\\games.\\g1 "},
        SystemPathCase{.name = "JustBelowTheLimit",
                       .full = path_of_length(259),
                       .expected = path_of_length(259)},
        SystemPathCase{.name = "AtTheLimit",
                       .full = path_of_length(260),
                       .expected = u"\\\\?\\" + path_of_length(260)},
        SystemPathCase{.name = "ThreeHundred",
                       .full = path_of_length(300),
                       .expected = u"\\\\?\\" + path_of_length(300)},
        SystemPathCase{.name = "LongDropsTrailingDotsAndBlanks",
                       .full = path_of_length(280) + u"\\game. .\\dovrane.txt.",
                       .expected = u"\\\\?\\" + path_of_length(280) + u"\\game\\dovrane.txt"},
        SystemPathCase{.name = "LongKeepsANameOfDotsAlone",
                       .full = path_of_length(280) + u"\\..\\x",
                       .expected = u"\\\\?\\" + path_of_length(280) + u"\\..\\x"}),
    case_name);

}  // namespace
}  // namespace dovrane::test
