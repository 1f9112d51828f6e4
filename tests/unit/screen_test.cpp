// The display: bytes through ScreenRenderer into a model of an 80 by 25 screen, the terminal bytes
// that the screen operations become, and the console in display mode on a fake terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "run/console.h"
#include "run/screen.h"
#include "support/console_ops.h"
#include "support/fake_platform.h"

namespace dovrane {
namespace {

using namespace std::string_literals;
using K = ScreenOp::Kind;

constexpr int kColumns = 80;
constexpr int kRows = 25;

// What a terminal of 80 by 25 does with the screen operations. A cell holds the byte whose glyph
// stands there. The cursor column runs from 0 to 80; 80 means that a glyph was just placed in the
// last column and the cursor waits there (as terminals do), so the renderer has to start the next
// line itself before it places another glyph.
class ScreenModel {
 public:
  ScreenModel() { clear(); }

  void apply(const std::vector<ScreenOp>& ops) {
    for (const ScreenOp& op : ops) apply(op);
  }

  void apply(const ScreenOp& op) {
    switch (op.kind) {
      case K::glyph:
        if (column_ >= kColumns) {
          ADD_FAILURE() << "glyph " << int{op.byte} << " placed past the last column";
          return;
        }
        cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] =
            static_cast<char>(op.byte);
        ++column_;
        return;
      case K::new_line:
        column_ = 0;
        if (row_ == kRows - 1) {
          cells_.erase(cells_.begin());
          cells_.emplace_back(static_cast<std::size_t>(kColumns), ' ');
        } else {
          ++row_;
        }
        return;
      case K::bell:
        ++bells_;
        return;
      case K::home:
        row_ = 0;
        column_ = 0;
        return;
      case K::clear:
        clear();
        return;
      case K::right:
        column_ = std::min(column_ + 1, kColumns - 1);
        return;
      case K::left:
        column_ = std::max(std::min(column_, kColumns - 1) - 1, 0);
        return;
      case K::up:
        row_ = std::max(row_ - 1, 0);
        column_ = std::min(column_, kColumns - 1);
        return;
      case K::down:
        row_ = std::min(row_ + 1, kRows - 1);
        column_ = std::min(column_, kColumns - 1);
        return;
    }
  }

  const std::vector<std::string>& rows() const { return cells_; }
  int row() const { return row_; }
  int column() const { return column_; }
  int bells() const { return bells_; }

 private:
  void clear() {
    cells_.assign(static_cast<std::size_t>(kRows),
                  std::string(static_cast<std::size_t>(kColumns), ' '));
    row_ = 0;
    column_ = 0;
  }

  std::vector<std::string> cells_;
  int row_ = 0;
  int column_ = 0;
  int bells_ = 0;
};

std::string rep(std::size_t count, char c) {
  return std::string(count, c);
}

// The given rows at the bottom of the screen, blank rows above them.
std::vector<std::string> bottom(std::vector<std::string> last) {
  std::vector<std::string> rows(static_cast<std::size_t>(kRows) - last.size());
  rows.insert(rows.end(), last.begin(), last.end());
  return rows;
}

struct ScreenCase {
  std::string name;
  int start_row;     // reached by that many line feeds
  int start_column;  // then that many dots
  std::string item;
  bool line_end = false;          // a line end after the item
  std::string after;              // bytes after that line end
  std::vector<std::string> rows;  // the screen from the top; rows not given are blank
  int cursor_row;
  int cursor_column;  // 80: waiting past the end of the line
  int bells = 0;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<ScreenCase>& screen_cases() {
  static const std::vector<ScreenCase> table = {
      // Wrapping.
      {"ExactlyAFullLineWaits", 0, 0, rep(80, 'x'), false, "", {rep(80, 'x')}, 0, 80},
      {"EightyOneGlyphsWrap", 0, 0, rep(81, 'x'), false, "", {rep(80, 'x'), "x"}, 1, 1},
      {"WrapFromColumnTen",
       0,
       10,
       rep(75, 'x'),
       false,
       "",
       {rep(10, '.') + rep(70, 'x'), rep(5, 'x')},
       1,
       5},
      {"TwoWraps", 0, 0, rep(161, 'x'), false, "", {rep(80, 'x'), rep(80, 'x'), "x"}, 2, 1},
      {"WrapScrollsAtBottom", 24, 0, rep(81, 'x'), false, "", bottom({rep(80, 'x'), "x"}), 24, 1},

      // The waiting state: a line end moves one line only.
      {"FullLineThenCarriageReturn",
       0,
       0,
       rep(80, 'x') + "\ry",
       false,
       "",
       {rep(80, 'x'), "y"},
       1,
       1},
      {"FullLineThenLineFeed", 0, 0, rep(80, 'x') + "\ny", false, "", {rep(80, 'x'), "y"}, 1, 1},
      {"FullLineThenLineEnd", 0, 0, rep(80, 'x'), true, "y", {rep(80, 'x'), "y"}, 1, 1},
      {"FullLineThenTwoCarriageReturns",
       0,
       0,
       rep(80, 'x') + "\r\ry",
       false,
       "",
       {rep(80, 'x'), "", "y"},
       2,
       1},
      {"FullLineFromColumnFortyThenLineEnd",
       0,
       40,
       rep(40, 'x'),
       true,
       "y",
       {rep(40, '.') + rep(40, 'x'), "y"},
       1,
       1},
      {"ShortLineThenLineEnd", 0, 0, "ab", true, "y", {"ab", "y"}, 1, 1},
      {"LineEndAtColumnZero", 0, 0, "", true, "y", {"", "y"}, 1, 1},
      {"FullLineAtBottomThenLineEnd", 24, 0, rep(80, 'x'), true, "", bottom({rep(80, 'x'), ""}), 24,
       0},
      {"CarriageReturnScrollsAtBottom", 24, 3, "ab\rcd", false, "", bottom({"...ab", "cd"}), 24, 2},

      // Tab stops.
      {"TabAtLineStart", 0, 0, "a\tb", false, "", {"a       b"}, 0, 9},
      {"TabJustBeforeStop", 0, 7, "\ty", false, "", {rep(7, '.') + " y"}, 0, 9},
      {"TabOnStop", 0, 8, "\ty", false, "", {rep(8, '.') + rep(8, ' ') + "y"}, 0, 17},
      {"TabFromColumn72", 0, 72, "\t", false, "", {rep(72, '.') + rep(8, ' ')}, 0, 80},
      {"TabFromColumn75", 0, 75, "\t", false, "", {rep(75, '.') + rep(5, ' ')}, 0, 80},
      {"TabFromColumn75ThenGlyph",
       0,
       75,
       "\ty",
       false,
       "",
       {rep(75, '.') + rep(5, ' '), "y"},
       1,
       1},
      {"TabFromColumn79", 0, 79, "\t", false, "", {rep(79, '.') + " "}, 0, 80},
      {"TabFromColumn79ThenLineEnd", 0, 79, "\t", true, "y", {rep(79, '.') + " ", "y"}, 1, 1},
      {"TabWhileWaiting", 0, 80, "\ty", false, "", {rep(80, '.'), rep(8, ' ') + "y"}, 1, 9},

      // Control bytes.
      {"BellShowsNothing", 0, 0, "a\ab", false, "", {"ab"}, 0, 2, 1},
      {"BellWhileWaiting", 0, 80, "\a", false, "", {rep(80, '.')}, 0, 80, 1},
      {"VerticalTabGoesHome", 3, 10, "ab\vc", false, "", {"c", "", "", rep(10, '.') + "ab"}, 0, 1},
      {"FormFeedClears", 3, 10, "ab\fc", false, "", {"c"}, 0, 1},
      {"FormFeedWhileWaiting", 0, 80, "\fc", false, "", {"c"}, 0, 1},
      {"CursorRight",
       0,
       0,
       "a\x1c"
       "b",
       false,
       "",
       {"a b"},
       0,
       3},
      {"CursorLeft",
       0,
       0,
       "ab\x1d"
       "c",
       false,
       "",
       {"ac"},
       0,
       2},
      {"CursorUp",
       2,
       5,
       "a\x1e"
       "b",
       false,
       "",
       {"", rep(6, ' ') + "b", rep(5, '.') + "a"},
       1,
       7},
      {"CursorDown",
       0,
       5,
       "a\x1f"
       "b",
       false,
       "",
       {rep(5, '.') + "a", rep(6, ' ') + "b"},
       1,
       7},
      {"LeftAndUpClampedAtTopLeft",
       0,
       0,
       "\x1d\x1e"
       "a",
       false,
       "",
       {"a"},
       0,
       1},
      {"RightClampedAtLastColumn",
       0,
       79,
       "\x1c\x1c"
       "y",
       false,
       "",
       {rep(79, '.') + "y"},
       0,
       80},
      {"DownClampedAtBottom", 24, 0,
       "\x1f"
       "a",
       false, "", bottom({"a"}), 24, 1},
      {"RightWhileWaiting",
       0,
       80,
       "\x1c"
       "y",
       false,
       "",
       {rep(79, '.') + "y"},
       0,
       80},
      {"LeftWhileWaiting",
       0,
       80,
       "\x1d"
       "y",
       false,
       "",
       {rep(78, '.') + "y."},
       0,
       79},
      {"UpWhileWaiting",
       1,
       80,
       "\x1e"
       "y",
       false,
       "",
       {rep(79, ' ') + "y", rep(80, '.')},
       0,
       80},

      // Shown bytes, NUL included, each take one cell.
      {"NulTakesACell", 0, 0, "a\0b"s, false, "", {"a\0b"s}, 0, 3},
      {"GlyphBytes",
       0,
       0,
       "\x01\x1b\x7f\xb0\xff\x08\x0e",
       false,
       "",
       {"\x01\x1b\x7f\xb0\xff\x08\x0e"},
       0,
       7},
      {"EscapeSequenceShownWhole", 0, 0, "\x1b[2J", false, "", {"\x1b[2J"}, 0, 4},
  };
  return table;
}

class RendererIntoScreen : public testing::TestWithParam<ScreenCase> {};

TEST_P(RendererIntoScreen, ShowsTheScreen) {
  const ScreenCase& c = GetParam();
  ScreenRenderer renderer(kColumns);
  ScreenModel screen;
  std::vector<ScreenOp> ops;
  for (int i = 0; i < c.start_row; ++i) renderer.put('\n', ops);
  for (int i = 0; i < c.start_column; ++i) renderer.put('.', ops);
  screen.apply(ops);
  ASSERT_EQ(screen.row(), c.start_row);
  ASSERT_EQ(screen.column(), c.start_column);
  ASSERT_EQ(renderer.column(), c.start_column);

  ops.clear();
  for (char byte : c.item) renderer.put(static_cast<unsigned char>(byte), ops);
  if (c.line_end) renderer.line_end(ops);
  for (char byte : c.after) renderer.put(static_cast<unsigned char>(byte), ops);
  screen.apply(ops);

  std::vector<std::string> expected = c.rows;
  for (std::string& row : expected) row.resize(static_cast<std::size_t>(kColumns), ' ');
  expected.resize(static_cast<std::size_t>(kRows), rep(kColumns, ' '));
  EXPECT_EQ(screen.rows(), expected);
  EXPECT_EQ(screen.row(), c.cursor_row);
  EXPECT_EQ(screen.column(), c.cursor_column);
  EXPECT_EQ(renderer.column(), c.cursor_column);
  EXPECT_EQ(screen.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Items, RendererIntoScreen, testing::ValuesIn(screen_cases()),
                         [](const testing::TestParamInfo<ScreenCase>& param_info) {
                           return param_info.param.name;
                         });

struct TerminalBytesCase {
  std::string name;
  std::vector<ScreenOp> ops;
  bool utf8;
  std::string bytes;
};

void PrintTo(const TerminalBytesCase& c, std::ostream* os) {
  *os << c.name;
}

ScreenOp glyph(unsigned char byte) {
  return {K::glyph, byte};
}

const std::vector<TerminalBytesCase>& terminal_cases() {
  static const std::vector<TerminalBytesCase> table = {
      // Code page 437 glyphs in UTF-8.
      {"SmileyUtf8", {glyph(0x01)}, true, "\xe2\x98\xba"},
      {"LeftArrowUtf8", {glyph(0x1b)}, true, "\xe2\x86\x90"},
      {"HouseUtf8", {glyph(0x7f)}, true, "\xe2\x8c\x82"},
      {"LightShadeUtf8", {glyph(0xb0)}, true, "\xe2\x96\x91"},
      {"NoBreakSpaceUtf8", {glyph(0xff)}, true, "\xc2\xa0"},
      {"CCedillaUtf8", {glyph(0x80)}, true, "\xc3\x87"},
      {"SharpSUtf8", {glyph(0xe1)}, true, "\xc3\x9f"},
      {"FullBlockUtf8", {glyph(0xdb)}, true, "\xe2\x96\x88"},
      {"BackspaceGlyphUtf8", {glyph(0x08)}, true, "\xe2\x97\x98"},
      {"NulIsBlankUtf8", {glyph(0x00)}, true, " "},
      {"AsciiUtf8", {glyph('A'), glyph(' '), glyph('~')}, true, "A ~"},
      // Another codeset: ASCII as it is, everything else "?".
      {"AsciiFallback", {glyph('A'), glyph(' '), glyph('~')}, false, "A ~"},
      {"NulIsBlankFallback", {glyph(0x00)}, false, " "},
      {"NonAsciiFallback",
       {glyph(0x01), glyph(0x1b), glyph(0x7f), glyph(0x80), glyph(0xb0), glyph(0xff)},
       false,
       "??????"},
      // The program's own cursor work.
      {"NewLine", {{K::new_line}}, true, "\r\n"},
      {"Bell", {{K::bell}}, true, "\a"},
      {"Home", {{K::home}}, true, "\x1b[H"},
      {"Clear", {{K::clear}}, true, "\x1b[2J\x1b[H"},
      {"Right", {{K::right}}, true, "\x1b[C"},
      {"Left", {{K::left}}, true, "\x1b[D"},
      {"Up", {{K::up}}, true, "\x1b[A"},
      {"Down", {{K::down}}, true, "\x1b[B"},
      {"CursorWorkWithoutUtf8",
       {{K::clear}, {K::right}, {K::new_line}},
       false,
       "\x1b[2J\x1b[H\x1b[C\r\n"},
      {"Sequence",
       {glyph('a'), {K::new_line}, glyph(0xb0), {K::up}},
       true,
       "a\r\n\xe2\x96\x91\x1b[A"},
  };
  return table;
}

class TerminalBytes : public testing::TestWithParam<TerminalBytesCase> {};

TEST_P(TerminalBytes, AreWritten) {
  const TerminalBytesCase& c = GetParam();
  std::string out = "kept";
  append_terminal_bytes(c.ops, c.utf8, out);
  EXPECT_EQ(out, "kept" + c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Ops, TerminalBytes, testing::ValuesIn(terminal_cases()),
                         [](const testing::TestParamInfo<TerminalBytesCase>& param_info) {
                           return param_info.param.name;
                         });

using test::Operation;
using test::print;
using test::print_line;

// Standard input and output are a terminal of the given width.
test::FakePlatform terminal(int width, bool utf8) {
  test::FakePlatform os;
  os.set_terminals(true, true);
  os.set_terminal_width(width);
  os.set_utf8(utf8);
  return os;
}

struct DisplayCase {
  std::string name;
  int width;
  bool utf8;
  int start_column;  // reached by printing that many dots first
  std::vector<Operation> operations;
  std::vector<std::string> writes;  // what each operation wrote, in order
  int column_after;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<DisplayCase>& display_cases() {
  static const std::vector<DisplayCase> table = {
      // The fit rule.
      {"FiftyAtColumnForty", 80, true, 40, {print(rep(50, 'b'))}, {"\r\n" + rep(50, 'b')}, 50},
      {"ExactlyTheRoomLeft", 80, true, 40, {print(rep(40, 'b'))}, {rep(40, 'b')}, 80},
      {"OneMoreThanTheRoom", 80, true, 40, {print(rep(41, 'b'))}, {"\r\n" + rep(41, 'b')}, 41},
      {"NothingFitsWhileWaiting", 80, true, 80, {print("y")}, {"\r\ny"}, 1},
      {"LongItemAtColumnZeroWraps",
       80,
       true,
       0,
       {print(rep(100, 'b'))},
       {rep(80, 'b') + "\r\n" + rep(20, 'b')},
       20},
      {"WideTerminalTakesFifty", 300, true, 40, {print(rep(50, 'b'))}, {rep(50, 'b')}, 90},
      {"WideTerminalTakes255", 300, true, 1, {print(rep(255, 'b'))}, {rep(255, 'b')}, 256},
      {"WideTerminalNever256", 300, true, 1, {print(rep(256, 'b'))}, {"\r\n" + rep(256, 'b')}, 256},
      {"WideTerminal256AtColumnZero", 300, true, 0, {print(rep(256, 'b'))}, {rep(256, 'b')}, 256},
      {"NarrowTerminalWraps",
       40,
       true,
       0,
       {print(rep(50, 'b'))},
       {rep(40, 'b') + "\r\n" + rep(10, 'b')},
       10},
      {"NarrowTerminalFitRule", 40, true, 30, {print(rep(11, 'b'))}, {"\r\n" + rep(11, 'b')}, 11},

      // A full line and a line end: one line.
      {"FullLineThenLineEnd", 80, true, 0, {print_line(rep(80, 'x'))}, {rep(80, 'x') + "\r\n"}, 0},
      {"FullLineThenEmptyLine",
       80,
       true,
       0,
       {print(rep(80, 'x')), print_line("")},
       {rep(80, 'x'), "\r\n"},
       0},
      {"FullLineEndingInCarriageReturn",
       80,
       true,
       0,
       {print(rep(80, 'x') + "\ry")},
       {rep(80, 'x') + "\r\ny"},
       1},

      // The error line.
      {"ErrorTextOf72",
       80,
       true,
       0,
       {print(" Error: "), print_line(rep(72, 'e'))},
       {" Error: ", rep(72, 'e') + "\r\n"},
       0},
      {"ErrorTextOf73",
       80,
       true,
       0,
       {print(" Error: "), print_line(rep(73, 'e'))},
       {" Error: ", "\r\n" + rep(73, 'e') + "\r\n"},
       0},
      {"ErrorTextOf80",
       80,
       true,
       0,
       {print(" Error: "), print_line(rep(80, 'e'))},
       {" Error: ", "\r\n" + rep(80, 'e') + "\r\n"},
       0},
      {"ErrorTextOf100",
       80,
       true,
       0,
       {print(" Error: "), print_line(rep(100, 'e'))},
       {" Error: ", "\r\n" + rep(80, 'e') + "\r\n" + rep(20, 'e') + "\r\n"},
       0},

      // Control bytes and glyphs.
      {"EscapeClearShownAsGlyphs", 80, true, 0, {print("\x1b[2J")}, {"\xe2\x86\x90[2J"}, 4},
      {"EscapeClearWithoutUtf8", 80, false, 0, {print("\x1b[2J")}, {"?[2J"}, 4},
      {"TabAtLineStart", 80, true, 0, {print("\t")}, {rep(8, ' ')}, 8},
      {"TabFromColumn75", 80, true, 75, {print("\t")}, {rep(5, ' ')}, 80},
      {"Bell", 80, true, 0, {print("a\ab")}, {"a\ab"}, 2},
      {"VerticalTab", 80, true, 10, {print("\vX")}, {"\x1b[HX"}, 1},
      {"FormFeed", 80, true, 10, {print("\f")}, {"\x1b[2J\x1b[H"}, 0},
      {"CursorMoves",
       80,
       true,
       4,
       {print("\x1c\x1d\x1d\x1e\x1f")},
       {"\x1b[C\x1b[D\x1b[D\x1b[A\x1b[B"},
       3},
      {"LineFeedAndCarriageReturn", 80, true, 0, {print("a\nb\r")}, {"a\r\nb\r\n"}, 0},
      {"NulShownAsBlank", 80, true, 0, {print("a\0b"s)}, {"a b"}, 3},
      {"GlyphsWithoutUtf8",
       80,
       false,
       0,
       {print("\xb0"
              "A\x01\0~"s)},
       {"?A? ~"},
       5},
  };
  return table;
}

class DisplayConsole : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayConsole, WritesTheTerminalBytes) {
  const DisplayCase& c = GetParam();
  test::FakePlatform os = terminal(c.width, c.utf8);
  Console console(os);
  ASSERT_TRUE(console.display_mode());
  ASSERT_EQ(console.width(), c.width);
  test::expect_writes(console, os, c.start_column, c.operations, c.writes, c.column_after);
}

INSTANTIATE_TEST_SUITE_P(Items, DisplayConsole, testing::ValuesIn(display_cases()),
                         [](const testing::TestParamInfo<DisplayCase>& param_info) {
                           return param_info.param.name;
                         });

// The code points of a UTF-8 string; an empty result when it is not well formed.
std::vector<char32_t> decode_utf8(const std::string& text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                                                 : 0;
    if (length == 0 || i + length > text.size()) return {};
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      c = (c << 6) | (next & 0x3Fu);
    }
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return {};
    out.push_back(c);
    i += length;
  }
  return out;
}

// Every shown byte reaches the terminal as one printable character of its own, never as a control
// character (C0, DEL or C1); only the program's own cursor work uses control bytes.
TEST(DisplayConsoleBytes, NoByteReachesTheTerminalRaw) {
  std::set<char32_t> seen;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    test::FakePlatform os = terminal(80, true);
    Console console(os);
    console.print(std::string(1, static_cast<char>(byte)));
    console.flush();
    const std::string& out = os.out();
    SCOPED_TRACE("byte " + std::to_string(value));
    switch (byte) {
      case 0x0A:
      case 0x0D:
        EXPECT_EQ(out, "\r\n");
        continue;
      case 0x09:
        EXPECT_EQ(out, rep(8, ' '));
        continue;
      case 0x07:
        EXPECT_EQ(out, "\a");
        continue;
      case 0x0B:
        EXPECT_EQ(out, "\x1b[H");
        continue;
      case 0x0C:
        EXPECT_EQ(out, "\x1b[2J\x1b[H");
        continue;
      case 0x1C:
        EXPECT_EQ(out, "\x1b[C");
        continue;
      case 0x1D:
        EXPECT_EQ(out, "\x1b[D");
        continue;
      case 0x1E:
        EXPECT_EQ(out, "\x1b[A");
        continue;
      case 0x1F:
        EXPECT_EQ(out, "\x1b[B");
        continue;
      case 0x00:
        EXPECT_EQ(out, " ");
        continue;
      default:
        break;
    }
    EXPECT_EQ(console.column(), 1);
    const std::vector<char32_t> characters = decode_utf8(out);
    ASSERT_EQ(characters.size(), 1u) << "not one UTF-8 character";
    const char32_t c = characters[0];
    EXPECT_TRUE(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) << "control character";
    if (byte >= 0x20 && byte <= 0x7E) {
      EXPECT_EQ(c, char32_t{byte});
    }
    EXPECT_TRUE(seen.insert(c).second) << "two bytes share one glyph";
  }
}

}  // namespace
}  // namespace dovrane
