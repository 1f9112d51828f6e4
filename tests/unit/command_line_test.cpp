// The command tail through parse_command_line: preparation of the tail, tokens, the switches
// (/TO and its slot list among them), help, invalid command lines and the game directory forms.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "support/case_name.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;

// Both tests turn this into the two flags of the result: valid expects help and bad_parameter to
// be false, help expects only the first to be true, bad only the second. The two flags are thus
// never expected together, and the order of tokens decides: "? /X" is help, "/X ?" is bad.
enum class Outcome { valid, help, bad };

// One row of the table: a tail and what the parse must give for it. Rows are written with
// designated initializers, which C++ accepts only in declaration order, so a new field has to go
// where the existing rows still name their fields in order, and it needs a default for the rows
// that leave it out.
struct CommandLineCase {
  // Tells the row apart in the test's name. GoogleTest wants the parameter names of one suite to
  // be unique and made of letters, digits or underscores, so a new row needs a name of that form
  // that no other row in its table has.
  std::string name;
  // A std::string, so it can hold a NUL, but the row must then use the s suffix: "C:\\GAME\0/X"s
  // has 10 bytes, while the plain literal would be cut to the 7 before the NUL and the row would
  // no longer test the cut. A digit from 0 to 7 right after \0 would join the escape, as would a
  // hex digit after one like \xE4.
  std::string tail;
  // Valid unless the row says otherwise, so a row that leaves this out has to state gamedir and
  // filename, whose empty defaults would be compared as they are.
  Outcome outcome = Outcome::valid;
  // Compared only for a valid command line; with help or an invalid one the caller uses none of
  // them.
  std::string gamedir = {};
  // Empty by default, unlike in RootCase: a valid row without a second positional token has to
  // name kTxt itself. A name taken from the tail is expected in upper case, so msg.txt is written
  // here as MSG.TXT.
  std::string filename = {};
  // Expected true where /NDT stands in the tail as a whole token, in either letter case.
  bool no_title = false;
  // Expected true where /NTS stands in the tail as a whole token, in either letter case.
  bool no_stamp = false;
  // The slot numbers in rising order without repeats, whatever the order in the tail. Left empty
  // it means that no /TO was given: an empty list after the colon is invalid, so a valid parse
  // cannot get an empty vector from the switch itself.
  std::vector<int> to = {};
};

// Defaults of a valid parse.
const std::string kDot = ".\\";
// Lower case on purpose of the comparison: tokens are upper-cased but the default is not, and a
// parser that upper-cased it too would fail the rows that use it. It stands above cases() and the
// suites, because strings at namespace scope are initialised in the order of their definitions
// within a file.
const std::string kTxt = "dovrane.txt";

// Builds the table on the first call. To work out a row, take the tail's tokens from left to
// right: switches set their flag or slots, the first other token is the game directory, the second
// the file name, a third is an error, and help or an error ends the reading. So "/NTS C:\\GAME
// /NDT MSG.TXT" sets both flags and fills both positions, while "C:\\GAME MSG.TXT EXTRA ?" is bad
// at EXTRA before the question mark is reached.
const std::vector<CommandLineCase>& cases() {
  static const std::vector<CommandLineCase> table = {
      // Nothing to read: the defaults.
      CommandLineCase{.name = "EmptyTail", .tail = "", .gamedir = kDot, .filename = kTxt},
      CommandLineCase{.name = "SpacesOnly", .tail = "    ", .gamedir = kDot, .filename = kTxt},
      CommandLineCase{
          .name = "SpacesAndTabsOnly", .tail = " \t \t\t ", .gamedir = kDot, .filename = kTxt},
      CommandLineCase{.name = "TabOnly", .tail = "\t", .gamedir = kDot, .filename = kTxt},

      // The switches take no positional place and may stand anywhere.
      CommandLineCase{.name = "NoTitleAlone",
                      .tail = "/NDT",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .no_title = true},
      CommandLineCase{.name = "NoStampAlone",
                      .tail = "/NTS",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .no_stamp = true},
      CommandLineCase{.name = "BothSwitches",
                      .tail = "/NDT /NTS",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .no_title = true,
                      .no_stamp = true},
      CommandLineCase{.name = "BothSwitchesReversed",
                      .tail = "/NTS /NDT",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .no_title = true,
                      .no_stamp = true},
      CommandLineCase{.name = "SwitchesAmongPositionals",
                      .tail = "/NTS C:\\GAME /NDT MSG.TXT",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_title = true,
                      .no_stamp = true},
      CommandLineCase{.name = "SwitchAfterGamedirKeepsDefaultName",
                      .tail = "C:\\GAME /NTS",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt,
                      .no_stamp = true},
      CommandLineCase{.name = "SwitchesAfterBothPositionals",
                      .tail = "C:\\GAME MSG.TXT /NDT /NTS",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_title = true,
                      .no_stamp = true},

      // Each switch once.
      CommandLineCase{.name = "NoTitleTwice", .tail = "/NDT /NDT", .outcome = Outcome::bad},
      CommandLineCase{.name = "NoStampTwice", .tail = "/NTS /NTS", .outcome = Outcome::bad},
      CommandLineCase{.name = "NoTitleTwiceAroundPositional",
                      .tail = "/NDT C:\\GAME /NDT",
                      .outcome = Outcome::bad},
      CommandLineCase{.name = "NoStampTwiceAfterBothPositionals",
                      .tail = "/NTS C:\\GAME MSG.TXT /NTS",
                      .outcome = Outcome::bad},

      // Help stops the parse wherever it stands, unless an error came first.
      CommandLineCase{.name = "QuestionMark", .tail = "?", .outcome = Outcome::help},
      CommandLineCase{.name = "SlashQuestionMark", .tail = "/?", .outcome = Outcome::help},
      CommandLineCase{.name = "HelpAfterGamedir", .tail = "C:\\GAME ?", .outcome = Outcome::help},
      CommandLineCase{.name = "HelpAfterBothPositionals",
                      .tail = "C:\\GAME MSG.TXT ?",
                      .outcome = Outcome::help},
      CommandLineCase{.name = "SlashHelpAfterBothPositionals",
                      .tail = "C:\\GAME MSG.TXT /?",
                      .outcome = Outcome::help},
      CommandLineCase{.name = "HelpAfterSwitch", .tail = "/NDT /?", .outcome = Outcome::help},
      CommandLineCase{.name = "HelpBeforeInvalidToken", .tail = "? /X", .outcome = Outcome::help},
      CommandLineCase{
          .name = "HelpBeforeRepeatedSwitch", .tail = "/NDT ? /NDT", .outcome = Outcome::help},
      CommandLineCase{
          .name = "HelpBeforeThirdPositional", .tail = "? A B C", .outcome = Outcome::help},
      CommandLineCase{.name = "ThirdPositionalBeforeHelp",
                      .tail = "C:\\GAME MSG.TXT EXTRA ?",
                      .outcome = Outcome::bad},
      CommandLineCase{.name = "InvalidTokenBeforeHelp", .tail = "/X ?", .outcome = Outcome::bad},

      // Tokens beginning with a slash are the switches, help, or invalid.
      CommandLineCase{.name = "LoneSlash", .tail = "/", .outcome = Outcome::bad},
      CommandLineCase{
          .name = "LoneSlashAfterGamedir", .tail = "C:\\GAME /", .outcome = Outcome::bad},
      CommandLineCase{.name = "HelpWithTrailingByte", .tail = "/?X", .outcome = Outcome::bad},
      CommandLineCase{.name = "SwitchWithTrailingByte", .tail = "/NDTX", .outcome = Outcome::bad},
      CommandLineCase{.name = "TwoSwitchesJoined", .tail = "/ndt/nts", .outcome = Outcome::bad},
      CommandLineCase{.name = "UnknownSwitch", .tail = "/X", .outcome = Outcome::bad},
      CommandLineCase{
          .name = "ThirdPositional", .tail = "C:\\GAME MSG.TXT EXTRA", .outcome = Outcome::bad},

      // A question mark beside other bytes is an ordinary positional token.
      CommandLineCase{
          .name = "DoubleQuestionMark", .tail = "??", .gamedir = "??\\", .filename = kTxt},
      CommandLineCase{
          .name = "DashQuestionMark", .tail = "-?", .gamedir = "-?\\", .filename = kTxt},
      CommandLineCase{.name = "QuestionMarksAsFileName",
                      .tail = "C:\\GAME ??",
                      .gamedir = "C:\\GAME\\",
                      .filename = "??"},

      // Lower case becomes upper case; the default file name stays as it is.
      CommandLineCase{.name = "LowerCase",
                      .tail = "c:\\game msg.txt /ndt",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_title = true},
      CommandLineCase{.name = "UpperCase",
                      .tail = "C:\\GAME MSG.TXT /NDT",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_title = true},
      CommandLineCase{.name = "LowerCaseGamedirOnly",
                      .tail = "c:\\game /nts",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt,
                      .no_stamp = true},
      CommandLineCase{
          .name = "OnlyAToZUpperCased", .tail = "a`z{@[ m", .gamedir = "A`Z{@[\\", .filename = "M"},

      // TABs separate like spaces.
      CommandLineCase{.name = "TabSeparators",
                      .tail = "c:\\game\tmsg.txt\t/ndt",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_title = true},
      CommandLineCase{.name = "MixedSeparators",
                      .tail = "/NTS\t \tC:\\GAME \t MSG.TXT\t",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .no_stamp = true},

      // Game directory forms: a backslash is appended unless the token ends in one.
      CommandLineCase{.name = "DriveOnly", .tail = "C:", .gamedir = "C:\\", .filename = kTxt},
      CommandLineCase{.name = "LoneBackslash", .tail = "\\", .gamedir = "\\", .filename = kTxt},
      CommandLineCase{.name = "LoneDot", .tail = ".", .gamedir = ".\\", .filename = kTxt},
      CommandLineCase{.name = "TrailingBackslashKept",
                      .tail = "C:\\GAME\\",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt},
      CommandLineCase{.name = "TrailingSlashGetsBackslash",
                      .tail = "C:/GAME/",
                      .gamedir = "C:/GAME/\\",
                      .filename = kTxt},
      CommandLineCase{.name = "RelativeGamedir",
                      .tail = "GAME MSG.TXT",
                      .gamedir = "GAME\\",
                      .filename = "MSG.TXT"},

      // No quoting: quote marks are token bytes and a space still splits.
      CommandLineCase{.name = "QuotedPathWithSpaceSplits",
                      .tail = "\"C:\\MY GAMES\"",
                      .gamedir = "\"C:\\MY\\",
                      .filename = "GAMES\""},
      CommandLineCase{.name = "QuotedPathWithSpaceThenName",
                      .tail = "\"C:\\MY GAMES\" MSG.TXT",
                      .outcome = Outcome::bad},
      CommandLineCase{.name = "QuotedFileName",
                      .tail = "C:\\GAME \"MSG.TXT\"",
                      .gamedir = "C:\\GAME\\",
                      .filename = "\"MSG.TXT\""},
      CommandLineCase{.name = "CommaAndEqualsAreTokenBytes",
                      .tail = "A,B=C",
                      .gamedir = "A,B=C\\",
                      .filename = kTxt},

      // Leading spaces are dropped and a leading TAB is kept; either way it only separates.
      CommandLineCase{.name = "LeadingSpaces",
                      .tail = "   C:\\GAME",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt},
      CommandLineCase{
          .name = "LeadingTab", .tail = "\tC:\\GAME", .gamedir = "C:\\GAME\\", .filename = kTxt},
      CommandLineCase{.name = "LeadingTabThenSpaces",
                      .tail = "\t  C:\\GAME  MSG.TXT",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT"},

      // The tail ends at the first CR or NUL; nothing after it is read.
      CommandLineCase{.name = "CutAtCarriageReturn",
                      .tail = "C:\\GAME\r/X",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt},
      CommandLineCase{.name = "CutAtCarriageReturnInToken",
                      .tail = "C:\\GAME MSG.TXT\rEXTRA ?",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT"},
      CommandLineCase{
          .name = "CarriageReturnFirst", .tail = "\rC:\\GAME", .gamedir = kDot, .filename = kTxt},
      CommandLineCase{
          .name = "CutAtNul", .tail = "C:\\GAME\0/X"s, .gamedir = "C:\\GAME\\", .filename = kTxt},
      CommandLineCase{.name = "CutAtNulInToken",
                      .tail = "C:\\GA\0ME MSG.TXT"s,
                      .gamedir = "C:\\GA\\",
                      .filename = kTxt},
      CommandLineCase{.name = "NulBeforeCarriageReturn",
                      .tail = "C:\\GAME \0\rMSG.TXT"s,
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt},
      CommandLineCase{
          .name = "LineFeedIsATokenByte", .tail = "A\nB", .gamedir = "A\nB\\", .filename = kTxt},

      // /TO: the slots named, in rising order, each once; a switch like the others, in any
      // letter case, anywhere, once.
      CommandLineCase{
          .name = "ToOneSlot", .tail = "/TO:3", .gamedir = kDot, .filename = kTxt, .to = {3}},
      CommandLineCase{.name = "ToLowerCase",
                      .tail = "/to:3,5",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .to = {3, 5}},
      CommandLineCase{
          .name = "ToMixedCase", .tail = "/tO:5", .gamedir = kDot, .filename = kTxt, .to = {5}},
      CommandLineCase{.name = "ToInRisingOrderEachOnce",
                      .tail = "/TO:11,3,1,3,11",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .to = {1, 3, 11}},
      CommandLineCase{.name = "ToEverySlot",
                      .tail = "/TO:1,2,3,4,5,6,7,8,9,10,11",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .to = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      CommandLineCase{.name = "ToWithLeadingZeros",
                      .tail = "/TO:03,0011",
                      .gamedir = kDot,
                      .filename = kTxt,
                      .to = {3, 11}},
      CommandLineCase{.name = "ToBeforeThePositionals",
                      .tail = "/TO:2 C:\\GAME MSG.TXT",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .to = {2}},
      CommandLineCase{.name = "ToBetweenThePositionals",
                      .tail = "C:\\GAME /TO:2 MSG.TXT",
                      .gamedir = "C:\\GAME\\",
                      .filename = "MSG.TXT",
                      .to = {2}},
      CommandLineCase{.name = "ToAmongTheOtherSwitches",
                      .tail = "/NTS C:\\GAME /to:7,4 /NDT",
                      .gamedir = "C:\\GAME\\",
                      .filename = kTxt,
                      .no_title = true,
                      .no_stamp = true,
                      .to = {4, 7}},
      // A blank ends the switch: what follows is a word of its own.
      CommandLineCase{
          .name = "ToThenAWord", .tail = "/TO:1 2", .gamedir = "2\\", .filename = kTxt, .to = {1}},
      CommandLineCase{.name = "ToTwice", .tail = "/TO:1 /TO:2", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToTwiceTheSame", .tail = "/TO:1 /to:1", .outcome = Outcome::bad},
      CommandLineCase{
          .name = "ToTwiceAroundPositional", .tail = "/TO:1 GAME /TO:1", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToWithoutColon", .tail = "/TO", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToEmptyList", .tail = "/TO:", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToSlot0", .tail = "/TO:0", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToSlot12", .tail = "/TO:12", .outcome = Outcome::bad},
      CommandLineCase{
          .name = "ToSlot12AmongGoodOnes", .tail = "/TO:1,12,3", .outcome = Outcome::bad},
      CommandLineCase{
          .name = "ToHugeNumber", .tail = "/TO:99999999999999999999", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToLeadingComma", .tail = "/TO:,3", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToTrailingComma", .tail = "/TO:3,", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToDoubleComma", .tail = "/TO:3,,5", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToLoneComma", .tail = "/TO:,", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToSign", .tail = "/TO:+3", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToRange", .tail = "/TO:1-3", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToSemicolon", .tail = "/TO:1;2", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToLetter", .tail = "/TO:A", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToEquals", .tail = "/TO=3", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToJoinedToSwitch", .tail = "/TO:3/NDT", .outcome = Outcome::bad},
      CommandLineCase{.name = "ToAfterThirdPositional",
                      .tail = "GAME MSG.TXT EXTRA /TO:3",
                      .outcome = Outcome::bad},
      CommandLineCase{.name = "HelpAfterTo", .tail = "/TO:3 ?", .outcome = Outcome::help},
      CommandLineCase{.name = "BadToBeforeHelp", .tail = "/TO:0 ?", .outcome = Outcome::bad},
      CommandLineCase{.name = "HelpBeforeBadTo", .tail = "? /TO:0", .outcome = Outcome::help},

      // Bytes 0x80 to 0xFF are not letters.
      CommandLineCase{.name = "HighBytesUnchanged",
                      .tail = "\x80\xE4\xE9\xFF m\xE4sg.txt",
                      .gamedir = "\x80\xE4\xE9\xFF\\",
                      .filename = "M\xE4SG.TXT"},
  };
  // The table is static, so the reference stays valid after the return and later calls give the
  // same rows.
  return table;
}

// Adds nothing to the base but the parameter type. Each row runs as a test of its own with a new
// fixture object, so a failing row does not keep the others from running.
class ParseCommandLine : public testing::TestWithParam<CommandLineCase> {};

// Uses the form of parse_command_line without a root question, so words such as "/X" or "/NDTX"
// can only be refused here. The two flags are compared for each row, the remaining fields only for
// valid ones.
TEST_P(ParseCommandLine, GivesTheOptions) {
  const CommandLineCase& c = GetParam();
  // The string itself is passed, not its c_str(), so its length goes along and the bytes after a
  // NUL reach the parser. The NUL rows therefore test the parser's own cut.
  const RunOptions options = parse_command_line(c.tail);
  // Compared by equality, not just expected true for help rows, so a valid or bad row also fails
  // when help is set without cause.
  EXPECT_EQ(options.help, c.outcome == Outcome::help);
  // Together with the line above this checks where parsing stopped. "/NDT ? /NDT" must leave the
  // flag false, since the repeated switch comes after the help; "/TO:0 ?" must set it and leave
  // help false.
  EXPECT_EQ(options.bad_parameter, c.outcome == Outcome::bad);
  // Help and bad rows leave the expected values at their defaults, and going on would compare the
  // result with those. The checks above are EXPECT and do not stop the test, so a valid tail that
  // was refused still shows its other differences.
  if (c.outcome != Outcome::valid) return;
  // The match is exact, so the number of closing backslashes counts: "C:\\GAME\\" keeps its one,
  // "C:" gains one, and "C:/GAME/" becomes "C:/GAME/\\" because a forward slash does not count as
  // the ending.
  EXPECT_EQ(options.gamedir, c.gamedir);
  EXPECT_EQ(options.filename, c.filename);
  // The rows with a single switch expect true for one flag and false for the other, so a parser
  // that mixed up /NDT and /NTS would fail here and on the next line.
  EXPECT_EQ(options.no_title, c.no_title);
  EXPECT_EQ(options.no_stamp, c.no_stamp);
  // Vector equality covers length and order, so unsorted or repeated slots fail: "/TO:11,3,1,3,11"
  // must give 1, 3, 11. Leading zeros do not change the value, so "/TO:03,0011" gives 3 and 11.
  EXPECT_EQ(options.to, c.to);
}

// ValuesIn takes every row of the table, so adding a row to cases() is enough to have it run.
// case_name supplies the last part of each test's name. The prefix Tails can serve again below
// because the suite there is a different one.
INSTANTIATE_TEST_SUITE_P(Tails, ParseCommandLine, testing::ValuesIn(cases()), case_name);

// Words that begin with "/" and are no switch: a path where the root holds a directory of the
// word's first component, as the question says; asked about such a word only, and only once the
// parser would refuse it otherwise. The root here holds SRV, HOME and TMP.
struct RootCase {
  // Has to be unique within this suite only; UnknownSwitch and LoneSlash stand in the other table
  // too.
  std::string name;
  std::string tail;
  // A slash word that is no switch leaves the parse valid only if the root question is answered
  // with true and a position is still free for it.
  Outcome outcome = Outcome::valid;
  // The leading slash belongs to the path and is kept. The usual rules then apply: "/srv/games/g1"
  // is upper-cased and gets its backslash, giving "/SRV/GAMES/G1\\".
  std::string gamedir = {};
  // Defaults to kTxt, so rows with a directory alone can leave it out; in help and bad rows it is
  // not compared.
  std::string filename = kTxt;
  bool no_title = false;
  bool no_stamp = false;
  // Left empty, this still demands something: the parser must not have asked at all. That holds
  // for "/" and "//", whose first component is empty and which are refused without a question.
  // Repeats are listed too, since "/srv/a /srv/b.txt" asks about SRV once for each word.
  std::vector<std::string> asked = {};  // the names that the root was asked about, in order
};

// A second fixture is needed because a parameterized suite has one parameter type, and these rows
// also carry the questions asked.
class ParseWithTheRoot : public testing::TestWithParam<RootCase> {};

TEST_P(ParseWithTheRoot, TakesAbsolutePathsAndKeepsTheSwitches) {
  const RootCase& c = GetParam();
  // Declared before the lambda, which holds a reference to it, and read only after the parse has
  // filled it.
  std::vector<std::string> asked;
  const RootDirectoryQuestion root = [&asked](std::string_view name) {
    // Copies the name, because a string_view does not own its bytes and they may be gone by the
    // time the list is compared. The note is made before the answer, so refused names such as X
    // and NDTX are in the list as well.
    asked.emplace_back(name);
    // The comparison is case-sensitive and knows upper case only. "/srv/games/g1" is therefore
    // accepted only if the parser upper-cases the word before it asks.
    return name == "SRV" || name == "HOME" || name == "TMP";
  };
  const RunOptions options = parse_command_line(c.tail, root);
  // Stands before the early return because help and bad rows have expectations here too: "/X" must
  // have asked about X before it was refused, and "/? /srv" must have asked nothing, since help
  // ended the parse first.
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(options.help, c.outcome == Outcome::help);
  // A yes from the root does not make room for a third word: in "/srv/a /srv/b /srv/c" all three
  // are asked about and answered with true, yet the line is bad because both positions are taken.
  EXPECT_EQ(options.bad_parameter, c.outcome == Outcome::bad);
  if (c.outcome != Outcome::valid) return;
  EXPECT_EQ(options.gamedir, c.gamedir);
  // In "/srv/a /srv/b.txt" the same rule for slash words serves both positions, but only the first
  // gets a backslash, so the name is expected as "/SRV/B.TXT".
  EXPECT_EQ(options.filename, c.filename);
  // Switches are recognised before the root is considered: "/NDT /tmp/g" must set this flag and
  // ask about TMP only.
  EXPECT_EQ(options.no_title, c.no_title);
  EXPECT_EQ(options.no_stamp, c.no_stamp);
}

// The asked lists show where the first component ends: at the next slash or backslash, or at the
// end of the word. "/ndt/nts" therefore asks about NDT, gets false and is refused, while
// "/SRV\\GAMES" asks about SRV and is kept whole as a path. "/NDTX" has no second separator, so
// the whole of NDTX is asked about.
INSTANTIATE_TEST_SUITE_P(
    Tails, ParseWithTheRoot,
    testing::Values(
        RootCase{.name = "AbsoluteGameDirectory",
                 .tail = "/srv/games/g1",
                 .gamedir = "/SRV/GAMES/G1\\",
                 .asked = {"SRV"}},
        RootCase{.name = "ExpandedHomeWithFileAndSwitch",
                 .tail = "/home/host/.games/g1 news.txt /nts",
                 .gamedir = "/HOME/HOST/.GAMES/G1\\",
                 .filename = "NEWS.TXT",
                 .no_stamp = true,
                 .asked = {"HOME"}},
        RootCase{.name = "BackslashEndsTheFirstComponent",
                 .tail = "/SRV\\GAMES",
                 .gamedir = "/SRV\\GAMES\\",
                 .asked = {"SRV"}},
        RootCase{.name = "SwitchBeforeThePath",
                 .tail = "/NDT /tmp/g",
                 .gamedir = "/TMP/G\\",
                 .no_title = true,
                 .asked = {"TMP"}},
        RootCase{.name = "BothPositionsAbsolute",
                 .tail = "/srv/a /srv/b.txt",
                 .gamedir = "/SRV/A\\",
                 .filename = "/SRV/B.TXT",
                 .asked = {"SRV", "SRV"}},
        RootCase{.name = "ThirdAbsoluteWord",
                 .tail = "/srv/a /srv/b /srv/c",
                 .outcome = Outcome::bad,
                 .asked = {"SRV", "SRV", "SRV"}},
        RootCase{.name = "UnknownSwitch", .tail = "/X", .outcome = Outcome::bad, .asked = {"X"}},
        RootCase{
            .name = "SwitchWithMore", .tail = "/NDTX", .outcome = Outcome::bad, .asked = {"NDTX"}},
        RootCase{.name = "TwoSwitchesRunTogether",
                 .tail = "/ndt/nts",
                 .outcome = Outcome::bad,
                 .asked = {"NDT"}},
        RootCase{.name = "DoubleSlash", .tail = "//", .outcome = Outcome::bad},
        RootCase{.name = "LoneSlash", .tail = "/", .outcome = Outcome::bad},
        // Where parsing stops nothing more is asked; the switches and other words ask nothing.
        RootCase{.name = "HelpFirst", .tail = "/? /srv", .outcome = Outcome::help},
        RootCase{.name = "OrdinaryWords",
                 .tail = "C:\\GAME msg.txt /NTS",
                 .gamedir = "C:\\GAME\\",
                 .filename = "MSG.TXT",
                 .no_stamp = true}),
    case_name);

// Without the question (the Windows rule), every such word is refused.
TEST(ParseWithoutTheRoot, RefusesEveryWordThatBeginsWithASlash) {
  // The same tail is valid in the AbsoluteGameDirectory row above. Only the second argument is
  // left out here, so the refusal comes from the lack of a root question and not from the form of
  // the path.
  EXPECT_TRUE(parse_command_line("/srv/games/g1").bad_parameter);
}

}  // namespace
}  // namespace dovrane::test
