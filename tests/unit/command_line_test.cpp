// The command tail through parse_command_line: preparation of the tail, tokens, the switches,
// help, invalid command lines and the game directory forms.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/command_line.h"

namespace dovrane {
namespace {

using namespace std::string_literals;

enum class Outcome { valid, help, bad };

struct CommandLineCase {
  std::string name;
  std::string tail;
  Outcome outcome;
  // Compared only for a valid command line; with help or an invalid one the caller uses none of
  // them.
  std::string gamedir;
  std::string filename;
  bool no_title = false;
  bool no_stamp = false;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

// Defaults of a valid parse.
const std::string kDot = ".\\";
const std::string kTxt = "dovrane.txt";

CommandLineCase valid(std::string name, std::string tail, std::string gamedir, std::string filename,
                      bool no_title = false, bool no_stamp = false) {
  return {std::move(name),     std::move(tail), Outcome::valid, std::move(gamedir),
          std::move(filename), no_title,        no_stamp};
}
CommandLineCase help(std::string name, std::string tail) {
  return {std::move(name), std::move(tail), Outcome::help, "", ""};
}
CommandLineCase bad(std::string name, std::string tail) {
  return {std::move(name), std::move(tail), Outcome::bad, "", ""};
}

const std::vector<CommandLineCase>& cases() {
  static const std::vector<CommandLineCase> table = {
      // Nothing to read: the defaults.
      valid("EmptyTail", "", kDot, kTxt),
      valid("SpacesOnly", "    ", kDot, kTxt),
      valid("SpacesAndTabsOnly", " \t \t\t ", kDot, kTxt),
      valid("TabOnly", "\t", kDot, kTxt),

      // The switches take no positional place and may stand anywhere.
      valid("NoTitleAlone", "/NDT", kDot, kTxt, true, false),
      valid("NoStampAlone", "/NTS", kDot, kTxt, false, true),
      valid("BothSwitches", "/NDT /NTS", kDot, kTxt, true, true),
      valid("BothSwitchesReversed", "/NTS /NDT", kDot, kTxt, true, true),
      valid("SwitchesAmongPositionals", "/NTS C:\\GAME /NDT MSG.TXT", "C:\\GAME\\", "MSG.TXT", true,
            true),
      valid("SwitchAfterGamedirKeepsDefaultName", "C:\\GAME /NTS", "C:\\GAME\\", kTxt, false, true),
      valid("SwitchesAfterBothPositionals", "C:\\GAME MSG.TXT /NDT /NTS", "C:\\GAME\\", "MSG.TXT",
            true, true),

      // Each switch once.
      bad("NoTitleTwice", "/NDT /NDT"),
      bad("NoStampTwice", "/NTS /NTS"),
      bad("NoTitleTwiceAroundPositional", "/NDT C:\\GAME /NDT"),
      bad("NoStampTwiceAfterBothPositionals", "/NTS C:\\GAME MSG.TXT /NTS"),

      // Help stops the parse wherever it stands, unless an error came first.
      help("QuestionMark", "?"),
      help("SlashQuestionMark", "/?"),
      help("HelpAfterGamedir", "C:\\GAME ?"),
      help("HelpAfterBothPositionals", "C:\\GAME MSG.TXT ?"),
      help("SlashHelpAfterBothPositionals", "C:\\GAME MSG.TXT /?"),
      help("HelpAfterSwitch", "/NDT /?"),
      help("HelpBeforeInvalidToken", "? /X"),
      help("HelpBeforeRepeatedSwitch", "/NDT ? /NDT"),
      help("HelpBeforeThirdPositional", "? A B C"),
      bad("ThirdPositionalBeforeHelp", "C:\\GAME MSG.TXT EXTRA ?"),
      bad("InvalidTokenBeforeHelp", "/X ?"),

      // Tokens beginning with a slash are the switches, help, or invalid.
      bad("LoneSlash", "/"),
      bad("LoneSlashAfterGamedir", "C:\\GAME /"),
      bad("HelpWithTrailingByte", "/?X"),
      bad("SwitchWithTrailingByte", "/NDTX"),
      bad("TwoSwitchesJoined", "/ndt/nts"),
      bad("UnknownSwitch", "/X"),
      bad("ThirdPositional", "C:\\GAME MSG.TXT EXTRA"),

      // A question mark beside other bytes is an ordinary positional token.
      valid("DoubleQuestionMark", "??", "??\\", kTxt),
      valid("DashQuestionMark", "-?", "-?\\", kTxt),
      valid("QuestionMarksAsFileName", "C:\\GAME ??", "C:\\GAME\\", "??"),

      // Lower case becomes upper case; the default file name stays as it is.
      valid("LowerCase", "c:\\game msg.txt /ndt", "C:\\GAME\\", "MSG.TXT", true, false),
      valid("UpperCase", "C:\\GAME MSG.TXT /NDT", "C:\\GAME\\", "MSG.TXT", true, false),
      valid("LowerCaseGamedirOnly", "c:\\game /nts", "C:\\GAME\\", kTxt, false, true),
      valid("OnlyAToZUpperCased", "a`z{@[ m", "A`Z{@[\\", "M"),

      // TABs separate like spaces.
      valid("TabSeparators", "c:\\game\tmsg.txt\t/ndt", "C:\\GAME\\", "MSG.TXT", true, false),
      valid("MixedSeparators", "/NTS\t \tC:\\GAME \t MSG.TXT\t", "C:\\GAME\\", "MSG.TXT", false,
            true),

      // Game directory forms: a backslash is appended unless the token ends in one.
      valid("DriveOnly", "C:", "C:\\", kTxt),
      valid("LoneBackslash", "\\", "\\", kTxt),
      valid("LoneDot", ".", ".\\", kTxt),
      valid("TrailingBackslashKept", "C:\\GAME\\", "C:\\GAME\\", kTxt),
      valid("TrailingSlashGetsBackslash", "C:/GAME/", "C:/GAME/\\", kTxt),
      valid("RelativeGamedir", "GAME MSG.TXT", "GAME\\", "MSG.TXT"),

      // No quoting: quote marks are token bytes and a space still splits.
      valid("QuotedPathWithSpaceSplits", "\"C:\\MY GAMES\"", "\"C:\\MY\\", "GAMES\""),
      bad("QuotedPathWithSpaceThenName", "\"C:\\MY GAMES\" MSG.TXT"),
      valid("QuotedFileName", "C:\\GAME \"MSG.TXT\"", "C:\\GAME\\", "\"MSG.TXT\""),
      valid("CommaAndEqualsAreTokenBytes", "A,B=C", "A,B=C\\", kTxt),

      // Leading spaces are dropped and a leading TAB is kept; either way it only separates.
      valid("LeadingSpaces", "   C:\\GAME", "C:\\GAME\\", kTxt),
      valid("LeadingTab", "\tC:\\GAME", "C:\\GAME\\", kTxt),
      valid("LeadingTabThenSpaces", "\t  C:\\GAME  MSG.TXT", "C:\\GAME\\", "MSG.TXT"),

      // The tail ends at the first CR or NUL; nothing after it is read.
      valid("CutAtCarriageReturn", "C:\\GAME\r/X", "C:\\GAME\\", kTxt),
      valid("CutAtCarriageReturnInToken", "C:\\GAME MSG.TXT\rEXTRA ?", "C:\\GAME\\", "MSG.TXT"),
      valid("CarriageReturnFirst", "\rC:\\GAME", kDot, kTxt),
      valid("CutAtNul", "C:\\GAME\0/X"s, "C:\\GAME\\", kTxt),
      valid("CutAtNulInToken", "C:\\GA\0ME MSG.TXT"s, "C:\\GA\\", kTxt),
      valid("NulBeforeCarriageReturn", "C:\\GAME \0\rMSG.TXT"s, "C:\\GAME\\", kTxt),
      valid("LineFeedIsATokenByte", "A\nB", "A\nB\\", kTxt),

      // Bytes 0x80 to 0xFF are not letters.
      valid("HighBytesUnchanged", "\x80\xE4\xE9\xFF m\xE4sg.txt", "\x80\xE4\xE9\xFF\\",
            "M\xE4SG.TXT"),
  };
  return table;
}

class ParseCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ParseCommandLine, GivesTheOptions) {
  const CommandLineCase& c = GetParam();
  const RunOptions options = parse_command_line(c.tail);
  EXPECT_EQ(options.help, c.outcome == Outcome::help);
  EXPECT_EQ(options.bad_parameter, c.outcome == Outcome::bad);
  if (c.outcome != Outcome::valid) return;
  EXPECT_EQ(options.gamedir, c.gamedir);
  EXPECT_EQ(options.filename, c.filename);
  EXPECT_EQ(options.no_title, c.no_title);
  EXPECT_EQ(options.no_stamp, c.no_stamp);
}

INSTANTIATE_TEST_SUITE_P(Tails, ParseCommandLine, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CommandLineCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace dovrane
