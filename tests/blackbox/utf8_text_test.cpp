// UTF-8 message text files through the binary, on every platform: a file that is UTF-8 reaches the
// players in code page 437, one character one byte, with the typographic characters in their ASCII
// forms; a file that is not is sent byte for byte; a character that code page 437 cannot carry
// and that the message would hold stops the run with one line that names it and "Illegal function
// call", before anything is written. Each completed run is checked in the whole echo, the whole
// log and the whole queue; each refused one in its whole output and the game directory.
#include <gtest/gtest.h>

#include <algorithm>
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

// Feeds message texts to the binary through two parameterized tests, one for texts that are sent
// and one for texts that stop the run. A SentCase pairs the bytes of the text file with the
// message lines they must become, and expect_message_run does the run and the checks. A
// RefusedCase goes through a game directory that its test builds itself, with a snapshot before
// and after. The literals hold characters beyond ASCII, so the compiler must take the source and
// the narrow strings as UTF-8.
const std::string kBom = "\xEF\xBB\xBF";
// Contents for nextturn.hst: a ten-character date directly followed by an eight-character time,
// with no blank between them.
const std::string kStampFile = "12-22-202610:23:00";
// CharacterAcrossTheReadersBlocks depends on this size. Its 65533 x's and the CR LF fill offsets 0
// to 65534, so the first byte of "é" is at 65535 and the second at 65536, in the next block. With
// a different block size in the reader the case would still pass but no longer split a character.
constexpr std::size_t kBlock = 64 * 1024;  // the reader's block

// "line NN" + `end` for the lines `from` to `to`.
std::string numbered(int from, int to, const std::string& end) {
  std::string text;
  for (int i = from; i <= to; ++i) text += (i < 10 ? "line 0" : "line ") + std::to_string(i) + end;
  return text;
}

// The message lines that the text from numbered must become: the file ends its lines in CR LF, the
// message in CR alone.
Lines numbered_slots(int from, int to) {
  Lines lines;
  for (int i = from; i <= to; ++i)
    lines.push_back((i < 10 ? "line 0" : "line ") + std::to_string(i) + "\r");
  return lines;
}

// Takes its left side by value, so kHead stays as it is when a case adds to it. A bare braced list
// cannot be an operand, which is why the cases spell out Lines{...}.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SentCase {
  const char* name;
  std::string text;
  // Left empty, the message starts with the title and stamp lines, so the expected lines must
  // begin with kHead.
  std::vector<std::string> switches = {};
  // Expected bytes after conversion, each line with its closing CR.
  Lines lines;  // the message, slot 1 first
};

class Utf8Sent : public ::testing::TestWithParam<SentCase> {};

TEST_P(Utf8Sent, LogEchoAndCopy) {
  const SentCase& c = GetParam();
  expect_message_run(c.text, c.switches, kStampFile, c.lines);
}

const Lines kHead = {kTitleLine, kStampLine};

// The cut at 40 counts converted characters, not bytes of the file: the 40 kept from "Réunion" to
// "numéro" take 46 bytes in UTF-8. An ellipsis grows to three dots, the 15 kinds of blank become
// plain spaces and the zero-width characters vanish. The s suffix keeps the NUL inside its
// literal, which the run then drops. Some literals are split after a hex escape because a
// following letter such as "e" would be read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8Sent,
    ::testing::Values(
        SentCase{.name = "ByteOrderMark",
                 .text = kBom + "Bonne année à tous!\r\nLe café est prêt.\r\n",
                 .lines = kHead + Lines{"Bonne ann\x82"
                                        "e \x85 tous!\r",
                                        "Le caf\x82 est pr\x88t.\r"}},
        SentCase{.name = "NoByteOrderMark",
                 .text = "Grüße aus Köln, señor\r\n",
                 .lines = kHead + Lines{"Gr\x81\xE1"
                                        "e aus K\x94ln, se\xA4or\r"}},
        SentCase{.name = "TypographicCharacters",
                 .text = "‘one’ ‚two‛ 5′ “three” „four‟ 6″\r\n"
                         "a‐b‑c‒d–e—f―g−h…\r\n"
                         "[\u00A0\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
                         "\u202F\u205F\u3000]\r\n"
                         "[\u200B\u200C\u200D\u2060\uFEFF]\r\n",
                 .switches = {"/NDT", "/NTS"},
                 .lines = {"'one' 'two' 5' \"three\" \"four\" 6\"\r", "a-b-c-d-e-f-g-h...\r",
                           "[" + std::string(15, ' ') + "]\r", "[]\r"}},
        SentCase{.name = "FortyCharactersAreCut",
                 .text = "Réunion à l’hôtel de ville, salle numéro 12, à midi\r\nfin\r\n",
                 .switches = {"/NDT", "/NTS"},
                 .lines = {"R\x82union \x85 l'h\x93tel de ville, salle num\x82ro\r", "fin\r"}},
        SentCase{.name = "RefusedCharacterPastTheCut",
                 .text = std::string(40, '=') + " 5 €\r\nok\r\n",
                 .switches = {"/NDT", "/NTS"},
                 .lines = {std::string(40, '=') + "\r", "ok\r"}},
        SentCase{.name = "RefusedCharacterInALineNotTaken",
                 .text = "é\r\n" + numbered(2, 19, "\r\n") + "€ line 20\r\n",
                 .lines = kHead + Lines{"\x82\r"} + numbered_slots(2, 19)},
        SentCase{.name = "RefusedCharacterAfterCtrlZ",
                 .text = "Café\r\n\x1A€",
                 .switches = {"/NDT", "/NTS"},
                 .lines = {"Caf\x82\r"}},
        SentCase{.name = "ControlBytesKeepTheirRoles",
                 .text = "é\tb\0c\r\n\r\nd"s,
                 .switches = {"/NDT", "/NTS"},
                 .lines = {"\x82\tbc\r", "\r", "d\r"}},
        SentCase{.name = "ByteOrderMarkAlone", .text = kBom, .lines = {}},
        SentCase{.name = "CharacterAcrossTheReadersBlocks",
                 .text = std::string(kBlock - 3, 'x') + "\r\n" + "é—…" + "\r\nend\r\n",
                 .switches = {"/NDT", "/NTS"},
                 .lines = {std::string(40, 'x') + "\r", "\x82-...\r", "end\r"}}),
    case_name);

// Files that are not UTF-8 to their end: byte for byte, as before.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, Utf8Sent,
    ::testing::Values(SentCase{.name = "CodePage437",
                               .text = "\xC9\xCD\xCD\xBB Caf\x82 \x9C"
                                       "5\r\n",
                               .switches = {"/NDT", "/NTS"},
                               .lines = {"\xC9\xCD\xCD\xBB Caf\x82 \x9C"
                                         "5\r"}},
                      SentCase{.name = "Latin1",
                               .text = "Caf\xE9 cr\xE8me\r\n",
                               .switches = {"/NDT", "/NTS"},
                               .lines = {"Caf\xE9 cr\xE8me\r"}},
                      SentCase{.name = "InvalidBytesBehindAByteOrderMark",
                               .text = kBom + "Caf\xE9\r\n",
                               .switches = {"/NDT", "/NTS"},
                               .lines = {kBom + "Caf\xE9\r"}},
                      SentCase{.name = "OnlyPartlyUtf8",
                               .text = "Café\r\n€\r\n" + numbered(3, 30, "\r\n") + "\xE9\r\n",
                               .switches = {"/NDT", "/NTS"},
                               .lines = Lines{"Caf\xC3\xA9\r", "\xE2\x82\xAC\r"} +
                                        numbered_slots(3, 21)},
                      SentCase{.name = "InvalidSequence",
                               .text = "\xC3\x28 \xE2\x82 \xF0\x28\x8C\x28\r\n",
                               .switches = {"/NDT", "/NTS"},
                               .lines = {"\xC3\x28 \xE2\x82 \xF0\x28\x8C\x28\r"}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Refused: the line that names the character, then the failure stop with 5. The log and the
// message files are neither written nor created; a missing nextturn.hst has been created by then.

struct RefusedCase {
  const char* name;
  std::string text;
  // With no arguments the run works on the current directory and names the text file in lower
  // case. FileNameAsGiven types the name, and the line then shows it in upper case.
  std::vector<std::string> args = {};
  std::string line;  // the line that names the character, without its line end
  // False leaves nextturn.hst out, to show that the run creates it before it stops at the
  // character.
  bool stamp_file = true;
};

class Utf8Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Utf8Refused, OneLineThenIllegalFunctionCall) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  // The empty directory name puts the game files straight into the scratch directory, which is
  // also the run's working directory.
  write_game(dir, "", {1, 1}, c.stamp_file ? std::optional<std::string>(kStampFile) : std::nullopt);
  dir.write("dovrane.txt", c.text);
  // Taken after the text file is written, so that file is part of what must be unchanged.
  const auto before = dir.snapshot();
  Invocation run;
  run.cwd = dir.path();
  run.args = c.args;

  const RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, 5);
  // The naming line comes right after the banner and a blank line: no line of the message is
  // echoed first, not even the good ones before the refused character.
  EXPECT_EQ(masked(result.out),
            kBanner + "\r\n" + c.line + "\r\n" + masked_report("Illegal function call"));
  auto expected = before;
  if (!c.stamp_file) {
    // The created file is empty. The entry is added at the end, so the list has to be sorted again
    // to match the order of a snapshot.
    expected.emplace_back("nextturn.hst", "");
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(dir.snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8Refused,
    ::testing::Values(
        RefusedCase{.name = "EuroInLineThree",
                    .text = "Hello players\r\nThe market opens\r\nPrice 5 €\r\n",
                    .line = "Line 3 of dovrane.txt holds \"€\" (U+20AC), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "NotEqualWithAByteOrderMark",
                    .text = kBom + "1 ≠ 2\r\n",
                    .line = "Line 1 of dovrane.txt holds \"≠\" (U+2260), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "DegreeWithoutAStampFile",
                    .text = "Turn 12\r\n20 °C\r\n",
                    .line = "Line 2 of dovrane.txt holds \"°\" (U+00B0), which the players' "
                            "screens cannot show.",
                    .stamp_file = false},
        RefusedCase{.name = "ControlByteGlyph",
                    .text = "Hi ☺\r\n",
                    .line = "Line 1 of dovrane.txt holds \"☺\" (U+263A), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "FourBytesAtTheFortiethCharacter",
                    .text = "é" + std::string(38, '.') + "😀\r\n",
                    .line = "Line 1 of dovrane.txt holds \"😀\" (U+1F600), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "BidiControlShownAsReplacement",
                    .text = "abc\u202Edef\r\n",
                    .line = "Line 1 of dovrane.txt holds \"\uFFFD\" (U+202E), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "InTheTwentiethLineWithoutTheStamp",
                    .text = numbered(1, 19, "\r\n") + "→\r\n",
                    .args = {"/NTS"},
                    .line = "Line 20 of dovrane.txt holds \"→\" (U+2192), which the players' "
                            "screens cannot show."},
        RefusedCase{.name = "FileNameAsGiven",
                    .text = "€\r\n",
                    .args = {".", "dovrane.txt"},
                    .line = "Line 1 of DOVRANE.TXT holds \"€\" (U+20AC), which the players' "
                            "screens cannot show."}),
    case_name);

}  // namespace
}  // namespace dovrane::test
