// UTF-8 text files on the fake platform: what each character becomes, how the reader reads a file
// that is UTF-8 and one that only looks like it, the characters that the message refuses and where
// a refusal counts, characters split across the reader's blocks, how much of a file the reader
// reads, and the refusal through the composer.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/cp437.h"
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

// Taken from the reader itself, so that the texts built from it below keep straddling the real
// block edges if the block size changes. Much of the arithmetic assumes a block of well over 40
// bytes, and one read count assumes a multiple of 8.
constexpr std::size_t kBlock = TextLineReader::kBlock;
// The tests store the file under this lower-case name but open it as DOVRANE.TXT, so they pass
// only while the open matches names without regard to case.
const std::string kPath = "/Game/dovrane.txt";
// U+FEFF in UTF-8. At the head of valid UTF-8 text these three bytes vanish from the first line,
// while in text that turns out not to be UTF-8 they stay in it as three ordinary bytes.
const std::string kBom = "\xEF\xBB\xBF";
// Exactly as much of a line as the reader returns. Whatever follows it on the same line is past
// the cut and shows in no result, which lets a case place a character where only the reader's
// checks can notice it.
const std::string kX40(40, 'x');

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// Joins expected results, as in one special first line followed by a run of numbered ones. The
// left side is taken by value and extended, so the caller's own vector stays as it was.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------------------------
// What each character becomes.

struct FormCase {
  // GoogleTest wants the names within one instantiation to be unique and made of letters, digits
  // and underscores, so a new row needs a name of that kind.
  const char* name;
  std::u32string characters;
  // An empty string and no value are different outcomes. Empty means that each character is
  // accepted and adds nothing, as for U+200B; no value means that the test demands a refusal of
  // every character in the row, one by one.
  std::optional<std::string> bytes;  // what they become together; none: one is refused
};

// The plain TEST further down can use the same suite name although its fixture differs, because
// GoogleTest registers the parameterised tests under the prefix of their instantiation, here
// "Characters/Form".
class Form : public ::testing::TestWithParam<FormCase> {};

TEST_P(Form, OfEachCharacter) {
  // The first pass checks each character alone, so that a failure names the code point. The joined
  // bytes compared afterwards would not show which character went wrong.
  for (const char32_t c : GetParam().characters) {
    const std::optional<std::string_view> form = cp437_form(c);
    if (!GetParam().bytes) {
      // A non-fatal check with a continue, so one run reports all the characters of the row that
      // wrongly have a form.
      EXPECT_EQ(form, std::nullopt) << "U+" << std::hex << static_cast<unsigned>(c);
      continue;
    }
    // This has to be fatal: the second loop dereferences the form of each character, which is
    // undefined for an empty optional.
    ASSERT_NE(form, std::nullopt) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  if (!GetParam().bytes) return;
  std::string together;
  // A form can be several bytes or none, so the results are appended rather than matched one to
  // one: "…" adds three dots and U+200B adds nothing, while "é" adds the single byte 0x82.
  for (const char32_t c : GetParam().characters) together += *cp437_form(c);
  EXPECT_EQ(together, *GetParam().bytes);
}

// Having a byte in code page 437 is not enough to be accepted. "≥" (0xF2) is the last that keeps
// its byte, and "≤" (0xF3) is refused along with "÷" and "°". The no-break space, byte 0xFF of the
// code page, is in the Spaces row instead because it becomes a plain space. Likewise U+200B is
// dropped without a trace, but the soft hyphen U+00AD is refused.
INSTANTIATE_TEST_SUITE_P(
    Characters, Form,
    ::testing::Values(
        FormCase{.name = "Ascii", .characters = U"A~ \t\r\n", .bytes = "A~ \t\r\n"},
        FormCase{.name = "Letters",
                 .characters = U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ",
                 .bytes = "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90"
                          "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A"},
        FormCase{.name = "MoreLetters",
                 .characters = U"áíóúñÑªº¿ßµ",
                 .bytes = "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xE1\xE6"},
        FormCase{.name = "SignsAndBoxes",
                 .characters = U"¢£¥₧ƒ½¼¡«»░│┤╬█αΓπΣστΦΘΩδ∞φε∩≡±≥",
                 .bytes = "\x9B\x9C\x9D\x9E\x9F\xAB\xAC\xAD\xAE\xAF\xB0\xB3\xB4\xCE\xDB\xE0\xE2"
                          "\xE3\xE4\xE5\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2"},
        FormCase{.name = "SingleQuotes", .characters = U"‘’‚‛′", .bytes = "'''''"},
        FormCase{.name = "DoubleQuotes", .characters = U"“”„‟″", .bytes = "\"\"\"\"\""},
        FormCase{.name = "Dashes", .characters = U"‐‑‒–—―−", .bytes = "-------"},
        FormCase{.name = "Ellipsis", .characters = U"…", .bytes = "..."},
        FormCase{.name = "Spaces",
                 .characters = U"\u00A0\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
                               U"\u2009\u200A\u202F\u205F\u3000",
                 .bytes = std::string(15, ' ')},
        FormCase{.name = "ZeroWidth", .characters = U"\u200B\u200C\u200D\u2060\uFEFF", .bytes = ""},
        // Characters of the code page's bytes 0xF3 to 0xFF, of its control bytes and of 0x7F.
        FormCase{.name = "BytesFromF3", .characters = U"≤⌠⌡÷≈°∙·√ⁿ²■", .bytes = std::nullopt},
        FormCase{.name = "ControlByteGlyphs",
                 .characters = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂",
                 .bytes = std::nullopt},
        FormCase{.name = "NotInTheCodePage",
                 .characters = U"€≠ŒœŠ\u0085\u202E\uFFFD😀中\u00AD",
                 .bytes = std::nullopt}),
    case_name);

// Every byte from 0x80 to 0xF2 is the form of its own character.
TEST(Form, EveryLetterByteComesBack) {
  // The range stops at 0xF2 because the characters of the later bytes are refused or, for 0xFF,
  // turned into a space, so they could not come back as themselves. An int counter avoids the sign
  // of char in the comparison.
  for (int byte = 0x80; byte <= 0xF2; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    // Goes from the byte to its character and back, for example 0x80 to "Ç" to 0x80, which ties
    // the two functions together. The optional is compared without being dereferenced, so a
    // character without a form fails the check instead of breaking the test.
    EXPECT_EQ(cp437_form(cp437_character(b)), std::string(1, static_cast<char>(b)))
        << "byte " << byte;
  }
}

// ---------------------------------------------------------------------------------------------
// Reading.

// What reading a whole text file gave: the lines, the refused character, the reads, and when the
// run stopped, its status and what it wrote.
struct Reading {
  // When the run stops part-way this keeps the lines read up to then, so a test should look at
  // `stopped` before it draws anything from the lines.
  Lines lines;
  std::optional<RefusedCharacter> refused;
  // Counts the platform's read calls since the platform was made. The figure means "blocks of this
  // file" only because each reading gets a platform of its own.
  int reads = 0;
  std::optional<int> stopped;
  std::string out;
};

// Drives the reader as far as it will go: open, construct, ask for the refusal, then take lines
// until the end. The fake platform reports a process exit by throwing FakeExit, which is turned
// into `stopped` here so that a test can check it like any other result.
Reading read_file(FakePlatform& os, std::size_t lines_taken) {
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  Reading reading;
  try {
    const GameDirectory directory = open_game_directory(context);
    auto file = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
    TextLineReader reader(context, *file, lines_taken);
    // Asked before the first line is read, so the reader must by then have looked far enough ahead
    // to know of a refusal in any line taken. Reading goes on afterwards whatever the answer: the
    // reader only reports the character and does not stop the run.
    reading.refused = reader.refused_character();
    while (!reader.at_end()) reading.lines.push_back(reader.read_line());
    // Reached only when no stop came. After a FakeExit the file object is released by unwinding
    // instead.
    file->close();
  } catch (const FakeExit& exit) {
    reading.stopped = exit.status;
  }
  // Filled in after the try block so that a stopped run also reports its reads and its output,
  // which the tests print when a check fails.
  reading.reads = os.calls(Call::read);
  reading.out = os.out();
  return reading;
}

// Builds a new platform for each call, so neither read counts nor output carry over between the
// two line-end rules. The default of 100 lines exceeds the line count of nearly all the tables'
// texts; the case with 150 lines shows that the reader reports its end after the lines taken, even
// with more text behind them.
Reading read_file(const std::string& text, bool lf_text_files, std::size_t lines_taken = 100) {
  FakePlatform os;
  os.add_file(kPath, text);
  os.set_lf_text_files(lf_text_files);
  return read_file(os, lines_taken);
}

struct ReadCase {
  const char* name;
  // The cut at 40 is made in converted bytes. 45 times "é" is 90 bytes in the file and 45 once
  // converted, of which 40 are returned. 38 letters and "…" make 41 converted bytes, so the third
  // dot is lost and the line ends in "..".
  std::string text;
  // A CR further on takes this permission away again: "Grüße\nÄ bientôt\n" gives two lines, but
  // the 25 LF lines followed much later by a CR give one line with the LFs inside it, cut at 40
  // bytes.
  Lines lf_rule;  // where text files may end lines in LF
  // Here a LF on its own is data, so "Grüße\nÄ bientôt\n" is one line that holds both LFs. For
  // texts that end their lines in CR LF the two expectations are the same.
  Lines cr_rule;  // by the CR rules alone
};

// Serves two tables. In the first the whole text is valid UTF-8 and the lines hold converted
// bytes; in the second a single bad sequence makes all of it plain bytes, including lines before
// the fault: "Café\r\n\xFF\r\n" gives "Caf\xC3\xA9" and then "\xFF". What follows a Ctrl-Z (0x1A)
// has no say, so invalid bytes there leave the text UTF-8, but a character that the Ctrl-Z cuts
// short makes it invalid.
class ReadUtf8 : public ::testing::TestWithParam<ReadCase> {};

// Reads the same text twice, once under each rule, so that a change to one rule which leaks into
// the other shows up in the same case. No text in these two tables may cause a refusal or a stop.
TEST_P(ReadUtf8, UnderBothRules) {
  const Reading lf = read_file(GetParam().text, true);
  EXPECT_EQ(lf.stopped, std::nullopt) << lf.out;
  EXPECT_EQ(lf.refused, std::nullopt);
  EXPECT_EQ(lf.lines, GetParam().lf_rule);
  const Reading cr = read_file(GetParam().text, false);
  EXPECT_EQ(cr.stopped, std::nullopt) << cr.out;
  EXPECT_EQ(cr.refused, std::nullopt);
  EXPECT_EQ(cr.lines, GetParam().cr_rule);
}

// "line NN" + `extra` for the lines `from` to `to`, each ended by `end`.
std::string numbered(int from, int to, const std::string& end, const std::string& extra = "") {
  std::string text;
  for (int i = from; i <= to; ++i)
    text += (i < 10 ? "line 0" : "line ") + std::to_string(i) + extra + end;
  return text;
}

// The lines expected from a text made by `numbered` with the same range. `extra` differs between
// the two when it is not ASCII: the text gets " é" in UTF-8, the expected lines get " \x82".
Lines numbered_lines(int from, int to, const std::string& extra = "") {
  Lines lines;
  for (int i = from; i <= to; ++i)
    lines.push_back((i < 10 ? "line 0" : "line ") + std::to_string(i) + extra);
  return lines;
}

// Files that are UTF-8: converted, then read by the rules.
INSTANTIATE_TEST_SUITE_P(
    Utf8, ReadUtf8,
    ::testing::Values(
        ReadCase{.name = "ByteOrderMarkAndAccents",
                 .text = kBom + "Café crème\r\nGrüße\r\n",
                 .lf_rule = {"Caf\x82 cr\x8Ame",
                             "Gr\x81\xE1"
                             "e"},
                 .cr_rule = {"Caf\x82 cr\x8Ame",
                             "Gr\x81\xE1"
                             "e"}},
        ReadCase{.name = "NoByteOrderMark",
                 .text = "Ça va? ½ ±\r\n",
                 .lf_rule = {"\x80"
                             "a va? \xAB \xF1"},
                 .cr_rule = {"\x80"
                             "a va? \xAB \xF1"}},
        ReadCase{.name = "ByteOrderMarkAlone", .text = kBom, .lf_rule = {}, .cr_rule = {}},
        ReadCase{.name = "ByteOrderMarkAndAnEmptyLine",
                 .text = kBom + "\r\n",
                 .lf_rule = {""},
                 .cr_rule = {""}},
        ReadCase{.name = "ByteOrderMarkOnAsciiText",
                 .text = kBom + "plain\r\n",
                 .lf_rule = {"plain"},
                 .cr_rule = {"plain"}},
        ReadCase{.name = "TypographicCharacters",
                 .text = "‘a’ ‚b‛ 2′ “c” „d‟ 3″\r\n‐‑‒–—―− …\r\n"
                         "a\u00A0b\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                         "\u200A\u202F\u205F\u3000c\r\n"
                         "a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf\r\n",
                 .lf_rule = {"'a' 'b' 2' \"c\" \"d\" 3\"", "------- ...",
                             "a b" + std::string(14, ' ') + "c", "abcdef"},
                 .cr_rule = {"'a' 'b' 2' \"c\" \"d\" 3\"", "------- ...",
                             "a b" + std::string(14, ' ') + "c", "abcdef"}},
        ReadCase{.name = "FortyCharactersNotBytes",
                 .text = repeated("é", 45) + "\r\nnext\r\n",
                 .lf_rule = {std::string(40, '\x82'), "next"},
                 .cr_rule = {std::string(40, '\x82'), "next"}},
        ReadCase{.name = "EllipsisAcrossTheCut",
                 .text = std::string(38, 'x') + "…\r\n",
                 .lf_rule = {std::string(38, 'x') + ".."},
                 .cr_rule = {std::string(38, 'x') + ".."}},
        ReadCase{.name = "ZeroWidthDoesNotCount",
                 .text = std::string(39, 'x') + "\u200B\u200By\r\n",
                 .lf_rule = {std::string(39, 'x') + "y"},
                 .cr_rule = {std::string(39, 'x') + "y"}},
        ReadCase{.name = "NulBetweenCharacters",
                 .text = "é\0ü\r\n"s,
                 .lf_rule = {"\x82\x81"},
                 .cr_rule = {"\x82\x81"}},
        // The rules read the converted bytes: a dropped character between a stored LF and a CR
        // leaves the CR directly after the LF (data), and between an ending CR and a LF leaves the
        // LF as part of the line end.
        ReadCase{.name = "ZeroWidthBetweenLfAndCr",
                 .text = "é\n\u200B\rb\r\n",
                 .lf_rule = {"\x82\n\rb"},
                 .cr_rule = {"\x82\n\rb"}},
        ReadCase{.name = "ZeroWidthBetweenCrAndLf",
                 .text = "é\r\u200B\nb\r\n",
                 .lf_rule = {"\x82", "b"},
                 .cr_rule = {"\x82", "b"}},
        ReadCase{.name = "ByteOrderMarkBetweenCrAndLfPastTheCut",
                 .text = kX40 + "é\r\uFEFF\nb\r\n",
                 .lf_rule = {kX40, "b"},
                 .cr_rule = {kX40, "b"}},
        ReadCase{.name = "ZeroWidthAfterTheLastLineEnd",
                 .text = "é\r\n\u200B\u2060",
                 .lf_rule = {"\x82"},
                 .cr_rule = {"\x82"}},
        ReadCase{.name = "AfterCtrlZNotLookedAt",
                 .text = "é\r\n\x1A\xFF\xFE",
                 .lf_rule = {"\x82"},
                 .cr_rule = {"\x82"}},
        ReadCase{.name = "LfLines",
                 .text = "Grüße\nÄ bientôt\n",
                 .lf_rule = {"Gr\x81\xE1"
                             "e",
                             "\x8E bient\x93t"},
                 .cr_rule = {"Gr\x81\xE1"
                             "e\n\x8E bient\x93t\n"}},
        ReadCase{.name = "ZeroWidthBetweenLfAndCrPastTheCut",
                 .text = numbered(1, 25, "\n", " é") + "\u200B\rend\r",
                 .lf_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)},
                 .cr_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)}},
        ReadCase{.name = "LfLinesThenACrInAFarBlock",
                 .text = numbered(1, 25, "\n", " é") + std::string(3 * kBlock, 'y') + "\n\r",
                 .lf_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)},
                 .cr_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)}},
        ReadCase{.name = "LfLinesAndUtf8ToTheEnd",
                 .text = numbered(1, 25, "\n", " é") + std::string(3 * kBlock, 'y') + "ü\n",
                 .lf_rule = numbered_lines(1, 25, " \x82") + Lines{std::string(40, 'y')},
                 .cr_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)}}),
    case_name);

// Files that are not UTF-8, or not to their end: read byte for byte.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, ReadUtf8,
    ::testing::Values(ReadCase{.name = "CodePage437",
                               .text = "\xC9\xCD\xBB caf\x82\r\n",
                               .lf_rule = {"\xC9\xCD\xBB caf\x82"},
                               .cr_rule = {"\xC9\xCD\xBB caf\x82"}},
                      ReadCase{.name = "Latin1",
                               .text = "caf\xE9 cr\xE8me\r\n",
                               .lf_rule = {"caf\xE9 cr\xE8me"},
                               .cr_rule = {"caf\xE9 cr\xE8me"}},
                      ReadCase{.name = "InvalidBehindAByteOrderMark",
                               .text = kBom + "caf\xE9\r\n",
                               .lf_rule = {kBom + "caf\xE9"},
                               .cr_rule = {kBom + "caf\xE9"}},
                      ReadCase{.name = "PartlyUtf8",
                               .text = "Café\r\n\xFF\r\n",
                               .lf_rule = {"Caf\xC3\xA9", "\xFF"},
                               .cr_rule = {"Caf\xC3\xA9", "\xFF"}},
                      ReadCase{.name = "PartlyUtf8PastTheLinesTaken",
                               .text = "Café\r\n" + numbered(2, 150, "\r\n") + "\x80",
                               .lf_rule = Lines{"Caf\xC3\xA9"} + numbered_lines(2, 100),
                               .cr_rule = Lines{"Caf\xC3\xA9"} + numbered_lines(2, 100)},
                      ReadCase{.name = "PartlyUtf8SeveralBlocksOn",
                               .text = "Café\r\n" + std::string(3 * kBlock, 'x') + "\xC3(\r\n",
                               .lf_rule = {"Caf\xC3\xA9", kX40},
                               .cr_rule = {"Caf\xC3\xA9", kX40}},
                      ReadCase{.name = "Overlong",
                               .text = "\xC0\xAF and \xE0\x80\xAF\r\n",
                               .lf_rule = {"\xC0\xAF and \xE0\x80\xAF"},
                               .cr_rule = {"\xC0\xAF and \xE0\x80\xAF"}},
                      ReadCase{.name = "Surrogate",
                               .text = "é\xED\xA0\x80\r\n",
                               .lf_rule = {"\xC3\xA9\xED\xA0\x80"},
                               .cr_rule = {"\xC3\xA9\xED\xA0\x80"}},
                      ReadCase{.name = "PastU10FFFF",
                               .text = "é\xF4\x90\x80\x80\r\n",
                               .lf_rule = {"\xC3\xA9\xF4\x90\x80\x80"},
                               .cr_rule = {"\xC3\xA9\xF4\x90\x80\x80"}},
                      ReadCase{.name = "StrayContinuationByte",
                               .text = "é\x80\r\n",
                               .lf_rule = {"\xC3\xA9\x80"},
                               .cr_rule = {"\xC3\xA9\x80"}},
                      ReadCase{.name = "CharacterCutByTheEnd",
                               .text = "é\r\n\xE2\x80",
                               .lf_rule = {"\xC3\xA9", "\xE2\x80"},
                               .cr_rule = {"\xC3\xA9", "\xE2\x80"}},
                      ReadCase{.name = "CharacterCutByCtrlZ",
                               .text = "é\r\n\xE2\x80\x1A\x94",
                               .lf_rule = {"\xC3\xA9", "\xE2\x80"},
                               .cr_rule = {"\xC3\xA9", "\xE2\x80"}},
                      ReadCase{.name = "CharacterCutByALineEnd",
                               .text = "\xC3\r\n\xA9\r\n",
                               .lf_rule = {"\xC3", "\xA9"},
                               .cr_rule = {"\xC3", "\xA9"}},
                      ReadCase{.name = "ZeroWidthBetweenLfAndCrInAFileThatIsNot",
                               .text = "a\n\u200B\rb\r\n\xFF",
                               .lf_rule = {"a\n\xE2\x80\x8B", "b", "\xFF"},
                               .cr_rule = {"a\n\xE2\x80\x8B", "b", "\xFF"}}),
    case_name);

// Lines that end in LF, more than the message takes, then a long stretch without a line end and a
// CR far behind: whether that CR directly follows a LF of the converted text decides the line.
class LongLfText : public ::testing::TestWithParam<ReadCase> {};

// Only 19 lines are taken although 25 end in LF, so a reader that stopped looking after the lines
// it needs would never meet the CR and would split the text at the LFs. The rows expect the same
// lines under both rules, since a CR anywhere in these texts makes their LFs data.
TEST_P(LongLfText, UnderBothRules) {
  for (const bool lf : {true, false}) {
    const Reading reading = read_file(GetParam().text, lf, 19);
    EXPECT_EQ(reading.stopped, std::nullopt) << reading.out;
    EXPECT_EQ(reading.lines, lf ? GetParam().lf_rule : GetParam().cr_rule);
  }
}

// 25 lines of 8 bytes, then a full block of filler, so whatever a case appends lies at least 200
// bytes into a later block than the start of the text. The filler has no line end, which leaves
// each case to supply the LF that the CR does or does not follow.
const std::string kLfLines = numbered(1, 25, "\n") + std::string(kBlock, 'y');
const std::string kLfLinesUtf8 = numbered(1, 25, "\n", " é") + std::string(kBlock, 'y');

// What stands between the LF and the CR decides. With nothing there the CR is data and the line
// runs on past "z"; with "q" there it ends the line and "z" is the next one. A NUL counts as
// something, although it is dropped from the lines, while U+200B in UTF-8 text counts as nothing.
// If a later 0xFF makes the text plain bytes, the three bytes of U+200B do separate the two.
INSTANTIATE_TEST_SUITE_P(
    CrFarBehind, LongLfText,
    ::testing::Values(ReadCase{.name = "CrAfterLfIsData",
                               .text = kLfLines + "\n\rz\r",
                               .lf_rule = {kLfLines.substr(0, 40)},
                               .cr_rule = {kLfLines.substr(0, 40)}},
                      ReadCase{.name = "CrAfterOtherEndsTheLine",
                               .text = kLfLines + "\nq\rz\r",
                               .lf_rule = {kLfLines.substr(0, 40), "z"},
                               .cr_rule = {kLfLines.substr(0, 40), "z"}},
                      ReadCase{.name = "NulBetweenLfAndCr",
                               .text = kLfLines + "\n\0\rz\r"s,
                               .lf_rule = {kLfLines.substr(0, 40), "z"},
                               .cr_rule = {kLfLines.substr(0, 40), "z"}},
                      ReadCase{.name = "ZeroWidthBetweenLfAndCr",
                               .text = kLfLinesUtf8 + "\n\u200B\rz\r",
                               .lf_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)},
                               .cr_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40)}},
                      ReadCase{.name = "ZeroWidthBetweenLfAndCrNotUtf8",
                               .text = kLfLinesUtf8 + "\n\u200B\rz\r\xFF",
                               .lf_rule = {kLfLinesUtf8.substr(0, 40), "z", "\xFF"},
                               .cr_rule = {kLfLinesUtf8.substr(0, 40), "z", "\xFF"}},
                      ReadCase{.name = "CharacterBetweenLfAndCr",
                               .text = kLfLinesUtf8 + "\né\rz\r",
                               .lf_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40), "z"},
                               .cr_rule = {numbered(1, 25, "\n", " \x82").substr(0, 40), "z"}}),
    case_name);

// A character split across the edge of the reader's blocks: the first `split` of its bytes end the
// first block, in the second line.
struct SplitCase {
  const char* name;
  std::string character;  // its UTF-8 bytes
  // At least 1 and at most the length of the character. A split equal to the length puts the whole
  // character in the first block, which checks the edge itself without a real split.
  std::size_t split;
  // For a broken sequence this holds the original bytes, because the text is then not UTF-8 and
  // nothing in it is converted.
  std::string line;  // the second line: the character then "!"
};

class SplitCharacter : public ::testing::TestWithParam<SplitCase> {};

// The first line holds only ASCII, so it reads the same whether or not the text is UTF-8, and the
// second line alone shows how the split character was treated.
TEST_P(SplitCharacter, ReadsAsOne) {
  const SplitCase& c = GetParam();
  // A first line that ends `split` bytes before the end of the block, the character across it.
  const std::string first = std::string(kBlock - c.split - 2, 'x') + "\r\n";
  // With a split of 1 the first line is kBlock - 3 letters and CR LF, which is kBlock - 1 bytes,
  // so the first byte of the character is the last of the block. The 100 letters at the end show
  // that the reader goes on correctly after the edge, and that a last line without a line end is
  // still returned and cut.
  const std::string text = first + c.character + "!\r\n" + std::string(100, 'y');
  for (const bool lf : {true, false}) {
    const Reading reading = read_file(text, lf);
    EXPECT_EQ(reading.stopped, std::nullopt) << reading.out;
    EXPECT_EQ(reading.lines, (Lines{kX40, c.line, std::string(40, 'y')})) << "lf " << lf;
  }
}

// The broken rows matter as much as the valid ones: there the byte that proves the sequence wrong,
// "(", is the first of the next block, and the lead bytes held over from the first block must
// still come out unchanged. A byte order mark in mid-text is dropped like the other zero-width
// characters.
INSTANTIATE_TEST_SUITE_P(
    BlockEdge, SplitCharacter,
    ::testing::Values(
        SplitCase{.name = "TwoBytesOnePlusOne", .character = "é", .split = 1, .line = "\x82!"},
        SplitCase{.name = "TwoBytesInTheLastTwo", .character = "é", .split = 2, .line = "\x82!"},
        SplitCase{.name = "ThreeBytesOnePlusTwo", .character = "—", .split = 1, .line = "-!"},
        SplitCase{.name = "ThreeBytesTwoPlusOne", .character = "…", .split = 2, .line = "...!"},
        SplitCase{.name = "ThreeBytesInTheLastThree", .character = "…", .split = 3, .line = "...!"},
        SplitCase{.name = "ByteOrderMarkTwoPlusOne", .character = kBom, .split = 2, .line = "!"},
        SplitCase{.name = "BrokenOnePlusOne", .character = "\xC3(", .split = 1, .line = "\xC3(!"},
        SplitCase{.name = "BrokenTwoPlusOne",
                  .character = "\xE2\x80(",
                  .split = 2,
                  .line = "\xE2\x80(!"}),
    case_name);

// A character split across the block edge where the text is only checked, not kept: past the
// 40-byte cut of a line taken, in LF lines while no CR has come, and after the last line taken.
// A well-formed one leaves the text UTF-8; a broken one makes it bytes as they stand.
struct CheckedSplitCase {
  const char* name;
  std::string character;  // its bytes
  std::size_t split;      // how many of them end the first block
  // Has to agree with `character`, since the test derives the expected first line from this flag
  // alone. It concerns the encoding only: "😀" is well formed although it has no form in the code
  // page.
  bool well_formed;
};

class SplitCharacterChecked : public ::testing::TestWithParam<CheckedSplitCase> {};

// Nothing of the split character appears in the lines, so its effect is read from an "é" at the
// start of the text. That comes out as one byte if the whole text was accepted as UTF-8 and as two
// if it was not.
TEST_P(SplitCharacterChecked, DecidesWhetherTheTextIsUtf8) {
  const CheckedSplitCase& c = GetParam();
  // `head`, filler up to `split` bytes before the block edge, the character, then `tail`.
  const auto around_edge = [&](const std::string& head, const std::string& tail) {
    // The size of `head` is taken off the filler so that the character starts at kBlock - split
    // whatever the head. The subtraction is unsigned, so head and split together must not exceed a
    // block.
    return head + std::string(kBlock - c.split - head.size(), 'y') + c.character + tail;
  };
  const std::string e_acute = c.well_formed ? "\x82" : "\xC3\xA9";
  struct Place {
    // Only shown in failure messages, so unlike the names of the cases it may contain spaces.
    const char* name;
    std::string text;
    Lines lines;
  };
  // Three situations in which the reader has no need of the bytes themselves but still has to
  // judge them. In the first, the filler count works out as 40 less the size of the "é": 39
  // letters after one byte or 38 after two, so the line is 40 bytes either way.
  const Place places[] = {
      {"past the cut",
       around_edge("\xC3\xA9", "!\r\nsecond\r\nthird\r\n"),
       {e_acute + std::string(39 - e_acute.size() + 1, 'y'), "second"}},
      {"in LF lines before any CR",
       around_edge("\xC3\xA9 one\ntwo\n", "\nend\n"),
       {e_acute + " one", "two"}},
      {"after the last line taken",
       around_edge("\xC3\xA9 one\r\ntwo\r\n", "\r\nend\r\n"),
       {e_acute + " one", "two"}},
  };
  for (const Place& place : places) {
    // Two lines are taken, which puts the third line of each text beyond what is returned. LF line
    // ends are allowed because the second place depends on them: its text has no CR at all.
    const Reading reading = read_file(place.text, true, 2);
    EXPECT_EQ(reading.stopped, std::nullopt) << place.name << ": " << reading.out;
    // Holds for "😀" too. A character without a form is refused only where it would have been
    // shown, and none of these places is shown.
    EXPECT_EQ(reading.refused, std::nullopt) << place.name;
    EXPECT_EQ(reading.lines, place.lines) << place.name;
  }
}

// Covers sequences of two, three and four bytes with the edge at different points, and faults
// found on either side of it: the lone continuation byte is already wrong as the last byte of the
// first block, while the other two broken ones are found out by the first byte of the next.
INSTANTIATE_TEST_SUITE_P(
    BlockEdge, SplitCharacterChecked,
    ::testing::Values(
        CheckedSplitCase{.name = "TwoBytes", .character = "é", .split = 1, .well_formed = true},
        CheckedSplitCase{
            .name = "ThreeBytesOne", .character = "…", .split = 1, .well_formed = true},
        CheckedSplitCase{
            .name = "ThreeBytesTwo", .character = "…", .split = 2, .well_formed = true},
        CheckedSplitCase{
            .name = "ZeroWidth", .character = "\u200B", .split = 2, .well_formed = true},
        CheckedSplitCase{.name = "FourBytesOne", .character = "😀", .split = 1, .well_formed = true},
        CheckedSplitCase{
            .name = "FourBytesThree", .character = "😀", .split = 3, .well_formed = true},
        CheckedSplitCase{
            .name = "BrokenAfterTwo", .character = "\xE2\x80(", .split = 2, .well_formed = false},
        CheckedSplitCase{
            .name = "BrokenAfterOne", .character = "\xC3(", .split = 1, .well_formed = false},
        CheckedSplitCase{
            .name = "LoneContinuation", .character = "\x80", .split = 1, .well_formed = false}),
    case_name);

// A refused character split across the block edge.
TEST(SplitCharacter, RefusedFourBytesEachSplit) {
  // A four-byte character can be parted in three ways. Each must give the same whole code point
  // and the same line number, 2, which shows that nothing is lost or counted twice at the edge.
  for (std::size_t split = 1; split <= 3; ++split) {
    const std::string text =
        std::string(kBlock - split - 2, 'x') + "\r\n" + "😀!\r\n" + std::string(100, 'y');
    const Reading reading = read_file(text, true);
    EXPECT_EQ(reading.refused, (RefusedCharacter{2, U'😀'})) << "split " << split;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals: a character without a form, within the first 40 converted bytes of a line taken.

struct RefusalCase {
  const char* name;
  std::string text;
  // 19 is what the composer leaves for the text when the message has both its title and its stamp,
  // as the composer tests at the end show. The rows use designated initialisers, so they must name
  // the fields in the order declared here.
  std::size_t lines_taken = 19;
  bool lf_text_files = true;
  // The line, counted from 1 by whichever line-end rule applies, and the code point. No value
  // means that the text holds such a character only where it does not count, or is not UTF-8 at
  // all.
  std::optional<RefusedCharacter> refused;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Also checks that a refusal by itself does not end the run. The reader leaves that to its caller,
// and the composer tests below cover the stop.
TEST_P(Refusal, IsTheFirstCharacterThatCounts) {
  const RefusalCase& c = GetParam();
  const Reading reading = read_file(c.text, c.lf_text_files, c.lines_taken);
  EXPECT_EQ(reading.stopped, std::nullopt) << reading.out;
  EXPECT_EQ(reading.refused, c.refused);
}

// 13 characters that fill 39 of the 40 places, which tells a count of converted bytes from a count
// of characters. A "€" straight after them is at the 40th byte and is refused; with an "x" in
// between the line is already full and the "€" is ignored.
const std::string kEllipses13 = repeated("…", 13);  // 39 bytes once converted

INSTANTIATE_TEST_SUITE_P(
    Characters, Refusal,
    ::testing::Values(
        RefusalCase{.name = "Euro", .text = "Price 5 €\r\n", .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "InTheThirdLine",
                    .text = "ok\r\nfine ß\r\n1 ≠ 2\r\n",
                    .refused = RefusedCharacter{3, U'≠'}},
        RefusalCase{.name = "FirstOfSeveral",
                    .text = "a\r\nb → c ☺\r\n€\r\n",
                    .refused = RefusedCharacter{2, U'→'}},
        RefusalCase{
            .name = "ControlByteGlyph", .text = "Hi ☺\r\n", .refused = RefusedCharacter{1, U'☺'}},
        RefusalCase{.name = "Degree", .text = "20 °C\r\n", .refused = RefusedCharacter{1, U'°'}},
        RefusalCase{
            .name = "C1Control", .text = "a\u0085b\r\n", .refused = RefusedCharacter{1, U'\u0085'}},
        RefusalCase{.name = "FourBytes", .text = "ok 😀\r\n", .refused = RefusedCharacter{1, U'😀'}},
        RefusalCase{.name = "AfterAByteOrderMark",
                    .text = kBom + "€",
                    .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "LineNumbersByLfLineEnds",
                    .text = "é\n€\n",
                    .refused = RefusedCharacter{2, U'€'}},
        RefusalCase{.name = "LineNumbersByCrRules",
                    .text = "é\n€\n",
                    .lf_text_files = false,
                    .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "AtTheFortiethByte",
                    .text = std::string(39, 'x') + "€\r\n",
                    .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "PastTheCut", .text = kX40 + "€\r\nok\r\n", .refused = std::nullopt},
        RefusalCase{.name = "AtTheFortiethByteAfterEllipses",
                    .text = kEllipses13 + "€\r\n",
                    .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "PastTheCutAfterEllipses",
                    .text = kEllipses13 + "x€\r\n",
                    .refused = std::nullopt},
        RefusalCase{.name = "NulsDoNotCount",
                    .text = std::string(50, '\0') + "€\r\n",
                    .refused = RefusedCharacter{1, U'€'}},
        RefusalCase{.name = "InTheLastLineTaken",
                    .text = numbered(1, 18, "\r\n") + "€\r\n",
                    .refused = RefusedCharacter{19, U'€'}},
        RefusalCase{.name = "InALineNotTaken",
                    .text = numbered(1, 19, "\r\n") + "€\r\n",
                    .refused = std::nullopt},
        RefusalCase{.name = "InALineNotTakenWithMoreLinesTaken",
                    .text = numbered(1, 21, "\r\n") + "€\r\n",
                    .lines_taken = 21,
                    .refused = std::nullopt},
        RefusalCase{.name = "InTheTwentiethLineWithTwentyTaken",
                    .text = numbered(1, 19, "\r\n") + "€\r\n",
                    .lines_taken = 20,
                    .refused = RefusedCharacter{20, U'€'}},
        RefusalCase{.name = "AfterCtrlZ", .text = "é\r\n\x1A€\r\n", .refused = std::nullopt},
        RefusalCase{
            .name = "InAFileThatIsNotUtf8", .text = "€\r\n\xFF\r\n", .refused = std::nullopt}),
    case_name);

// ---------------------------------------------------------------------------------------------
// How much is read: once, and no further than the outcome needs. Each read is one block, so the
// reads count the blocks read.

struct CostCase {
  const char* name;
  std::string text;
  bool lf_text_files = true;
  // Has no default worth relying on, so every row states it. The files that fill whole blocks
  // expect no further read to find the end: ten full blocks count as 10.
  int reads;
  // Only the start is compared, because what matters is whether these lines were converted and how
  // they were split.
  Lines first;  // the first lines read
};

class ReadCost : public ::testing::TestWithParam<CostCase> {};

// Guards the count from both sides. Fewer reads would mean a decision made before the text was
// known to be UTF-8 or free of CRs; more would mean reading on after the outcome was settled, or
// going over the file a second time.
TEST_P(ReadCost, IsAsFarAsNeeded) {
  const CostCase& c = GetParam();
  const Reading reading = read_file(c.text, c.lf_text_files, 19);
  EXPECT_EQ(reading.stopped, std::nullopt) << reading.out;
  EXPECT_EQ(reading.reads, c.reads);
  // Fatal, because the range built next would run past the end of a shorter list.
  ASSERT_GE(reading.lines.size(), c.first.size());
  EXPECT_EQ(Lines(reading.lines.begin(),
                  reading.lines.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
            c.first);
}

// Short CR LF lines over ten blocks, with `line` first.
std::string ten_blocks_after(const std::string& line) {
  std::string text = line + "\r\n";
  for (int i = 1; text.size() < 10 * kBlock; ++i) text += numbered(i % 100, i % 100, "\r\n");
  // Trims to exactly ten blocks, usually in the middle of a line, so that a row can aim at a block
  // by its offset: replacing the byte at 3 * kBlock changes the first byte of the fourth block.
  return text.substr(0, 10 * kBlock);
}

// Plain ASCII in the lines taken settles the matter within the first block, and so does an "é"
// past the cut, since the returned bytes would be the same either way. An "é" that is returned
// forces a check to the end, to a Ctrl-Z or to the first bad byte: 0xFF at 3 * kBlock gives 4
// reads. "a\n" repeated 5 * kBlock / 2 times is five blocks, and the CR makes a sixth. "Grüße\n"
// is 8 bytes, so its file is five blocks, read once for both the CR search and the UTF-8 check.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadCost,
    ::testing::Values(CostCase{.name = "AsciiStopsAfterTheLinesTaken",
                               .text = ten_blocks_after("first") + "\xE9\r\n",
                               .reads = 1,
                               .first = {"first", "line 01", "line 02"}},
                      CostCase{.name = "Utf8PastTheCutChangesNothing",
                               .text = ten_blocks_after(kX40 + "é") + "\xE9\r\n",
                               .reads = 1,
                               .first = {kX40, "line 01", "line 02"}},
                      CostCase{.name = "Utf8TakenIsCheckedToTheEnd",
                               .text = ten_blocks_after("café"),
                               .reads = 10,
                               .first = {"caf\x82", "line 01", "line 02"}},
                      CostCase{.name = "Utf8TakenStopsAtTheFirstInvalidByte",
                               .text = ten_blocks_after("café").replace(3 * kBlock, 1, "\xFF"),
                               .reads = 4,
                               .first = {"caf\xC3\xA9", "line 01", "line 02"}},
                      CostCase{.name = "Utf8TakenToCtrlZ",
                               .text = ten_blocks_after("café").replace(2 * kBlock, 1, "\x1A"),
                               .reads = 3,
                               .first = {"caf\x82", "line 01", "line 02"}},
                      CostCase{.name = "LfLinesAreSearchedForACrOnce",
                               .text = repeated("a\n", 5 * kBlock / 2) + "\r",
                               .reads = 6,
                               .first = {repeated("a\n", 20)}},
                      CostCase{.name = "LfLinesOfUtf8Once",
                               .text = repeated("Grüße\n", 5 * kBlock / 8),
                               .reads = 5,
                               .first = {"Gr\x81\xE1"
                                         "e",
                                         "Gr\x81\xE1"
                                         "e",
                                         "Gr\x81\xE1"
                                         "e"}},
                      CostCase{.name = "WithoutLfLineEndsAsciiStops",
                               .text = ten_blocks_after("first"),
                               .lf_text_files = false,
                               .reads = 1,
                               .first = {"first", "line 01", "line 02"}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Through the composer: the refusal line, then the failure stop with 5 before anything else.

struct ComposeCase {
  const char* name;
  std::string text;
  // Leaving out the title or the stamp gives its line to the text. 19 lines are taken with both,
  // 20 without the stamp and 21 with neither, and a refusal can then come from the line gained.
  bool no_title = false;
  bool no_stamp = false;
  std::string out;  // redirected; the code address masked
};

class ComposeRefusal : public ::testing::TestWithParam<ComposeCase> {};

// Compares the complete output, so anything written before the refusal line or after the failure
// report fails the case as well.
TEST_P(ComposeRefusal, ShowsOneLineAndStops) {
  const ComposeCase& c = GetParam();
  FakePlatform os;
  os.add_file(kPath, c.text);
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  const TurnStamp stamp{};
  std::optional<int> status;
  const GameDirectory directory = open_game_directory(context);
  // The directory and the file are opened outside the try block on purpose: a stop during the
  // opening escapes and fails the test instead of passing for the stop that the refusal causes.
  const auto text = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
  try {
    compose_message(context, *text, "dovrane.txt", c.no_title, c.no_stamp, stamp);
  } catch (const FakeExit& exit) {
    status = exit.status;
  }
  // Also fails when the composer returns normally, because `status` then has no value.
  EXPECT_EQ(status, 5);
  EXPECT_EQ(masked(os.out()), c.out);
  // The text file must be left unchanged and no other file may have appeared by the time the run
  // stops.
  EXPECT_EQ(os.files(), (std::map<std::string, std::string>{{kPath, c.text}}));
}

// The report of the failure stop, which each expected output below has directly after the refusal
// line.
const std::string kIllegal = masked_report("Illegal function call");

// The code point is written with at least four hexadecimal digits, U+20AC but U+1F600. The
// character itself is shown in quotes unless displaying it could upset the line: U+202E, which
// reverses the writing direction, is replaced by U+FFFD while its own number is still given. The
// file name is the one passed to the composer, not the upper-case name used to open the file.
INSTANTIATE_TEST_SUITE_P(
    Lines, ComposeRefusal,
    ::testing::Values(
        ComposeCase{.name = "Euro",
                    .text = "Hello\r\nThe docks\r\nPrice 5 €\r\n",
                    .out = "\r\nLine 3 of dovrane.txt holds \"€\" (U+20AC), which the players' "
                           "screens cannot show.\r\n" +
                           kIllegal},
        ComposeCase{.name = "FourBytes",
                    .text = "😀\r\n",
                    .out = "\r\nLine 1 of dovrane.txt holds \"😀\" (U+1F600), which the players' "
                           "screens cannot show.\r\n" +
                           kIllegal},
        ComposeCase{.name = "ControlCharacterShownAsReplacement",
                    .text = "a\u202Eb\r\n",
                    .out = "\r\nLine 1 of dovrane.txt holds \"\uFFFD\" (U+202E), which the "
                           "players' screens cannot show.\r\n" +
                           kIllegal},
        ComposeCase{.name = "TwentiethLineWithoutTheStamp",
                    .text = numbered(1, 19, "\r\n") + "≠\r\n",
                    .no_stamp = true,
                    .out = "\r\nLine 20 of dovrane.txt holds \"≠\" (U+2260), which the players' "
                           "screens cannot show.\r\n" +
                           kIllegal},
        ComposeCase{.name = "TwentyFirstLineWithNeither",
                    .text = numbered(1, 20, "\r\n") + "≠\r\n",
                    .no_title = true,
                    .no_stamp = true,
                    .out = "\r\nLine 21 of dovrane.txt holds \"≠\" (U+2260), which the players' "
                           "screens cannot show.\r\n" +
                           kIllegal}),
    case_name);

// A character in a line that the slots leave no room for is no refusal.
TEST(ComposeRefusal, NotInALineThatIsNotTaken) {
  FakePlatform os;
  os.add_file(kPath, numbered(1, 19, "\r\n") + "≠\r\n");
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  const GameDirectory directory = open_game_directory(context);
  const auto text = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
  // Not wrapped in a try block: a refusal would throw FakeExit out of the test and fail it.
  const MessageLines message =
      compose_message(context, *text, "dovrane.txt", false, false, TurnStamp{});
  EXPECT_EQ(message.count(), 21u);
  EXPECT_EQ(message.lines.back(), "line 19\r");
  EXPECT_EQ(os.out(), "");
}

}  // namespace
}  // namespace dovrane::test
