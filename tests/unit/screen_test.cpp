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
#include "support/case_name.h"
#include "support/console_ops.h"
#include "support/fake_platform.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;
using K = ScreenOp::Kind;

// Checks the way from a byte to a terminal one stage at a time, then as a whole. ScreenRenderer
// turns bytes into screen operations, which ScreenModel plays on a grid so that the resulting
// picture and cursor can be compared. append_terminal_bytes is tested separately, from operations
// to the bytes sent. The later tests put a Console on a fake terminal and check the output and the
// column it keeps, including the rule that starts a new line before an item that does not fit. The
// character tests cover which characters are replaced and how many columns they take.
constexpr int kColumns = 80;
constexpr int kRows = 25;

// What a terminal of 80 by 25 does with the screen operations. A cell holds the byte whose glyph
// stands there, or '*' for each column that a Unicode character takes. The cursor column runs from
// 0 to 80; 80 means that a glyph was just placed in the last column and the cursor waits there (as
// terminals do), so the renderer has to start the next line itself before it places another glyph.
class ScreenModel {
 public:
  ScreenModel() { clear(); }

  // Plays the operations in order on the current state. Applying two lists one after the other
  // therefore gives the same screen as applying them joined.
  void apply(const std::vector<ScreenOp>& ops) {
    for (const ScreenOp& op : ops) apply(op);
  }

  void apply(const ScreenOp& op) {
    switch (op.kind) {
      case K::glyph:
        // A glyph in the waiting state is an error of the renderer, which should have sent a new
        // line first. The failure is recorded and the glyph dropped, because writing it would run
        // past the end of the row.
        if (column_ >= kColumns) {
          ADD_FAILURE() << "glyph " << int{op.byte} << " placed past the last column";
          return;
        }
        cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] =
            static_cast<char>(op.byte);
        ++column_;
        return;
      case K::character:
        // The check is made for each column, so a character two columns wide that starts in column
        // 79 is caught at its second half, after the first has been marked.
        for (int i = 0; i < character_columns(op.character); ++i) {
          if (column_ >= kColumns) {
            ADD_FAILURE() << "character " << static_cast<unsigned>(op.character)
                          << " placed past the last column";
            return;
          }
          cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_++)] = '*';
        }
        return;
      case K::new_line:
        column_ = 0;
        // On the last row the screen scrolls: the top row goes and a blank one is added below,
        // while the row number stays 24. The grid thus keeps its 25 rows, and no index needs
        // adjusting.
        if (row_ == kRows - 1) {
          cells_.erase(cells_.begin());
          cells_.emplace_back(static_cast<std::size_t>(kColumns), ' ');
        } else {
          ++row_;
        }
        return;
      case K::bell:
        // Only counted; the cursor stays where it is, even when it waits at 80.
        ++bells_;
        return;
      // Moves the cursor and leaves the cells alone, unlike clear, which blanks them as well.
      case K::home:
        row_ = 0;
        column_ = 0;
        return;
      case K::clear:
        clear();
        return;
      case K::right:
        // From the waiting state this goes back to column 79, because 81 is cut to 79. Cursor
        // moves neither wrap nor enter the waiting state; a glyph has to be placed for that.
        column_ = std::min(column_ + 1, kColumns - 1);
        return;
      case K::left:
        // The waiting cursor counts as being in column 79, so one step left of it is 78, not 79.
        // The outer limit holds it at 0 at the start of a line.
        column_ = std::max(std::min(column_, kColumns - 1) - 1, 0);
        return;
      case K::up:
        // Even in the top row, where the row cannot change, the column is still cut, so the move
        // ends the waiting state.
        row_ = std::max(row_ - 1, 0);
        column_ = std::min(column_, kColumns - 1);
        return;
      case K::down:
        // Stops at the last row without scrolling, in contrast to new_line.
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
  // Also serves as the constructor's set-up. The bell count is left as it is, so a bell rung
  // before a clear still counts.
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
  // Starts with the blank rows needed to make 25 in total: for two given rows that is 23, which
  // puts them at rows 23 and 24. No more than 25 rows may be given, or the unsigned subtraction
  // wraps round.
  std::vector<std::string> rows(static_cast<std::size_t>(kRows) - last.size());
  rows.insert(rows.end(), last.begin(), last.end());
  return rows;
}

// One item and the screen it must produce. The cursor column is expected of the model and of the
// renderer alike. The unnamed namespace keeps this type apart from the ScreenCase of
// run_sequence_test.cpp.
struct ScreenCase {
  std::string name;
  int start_row = 0;     // reached by that many line feeds
  int start_column = 0;  // then that many dots
  std::string item;
  bool line_end = false;          // a line end after the item
  std::string after = {};         // bytes after that line end
  std::vector<std::string> rows;  // the screen from the top; rows not given are blank
  int cursor_row;
  int cursor_column;  // 80: waiting past the end of the line
  int bells = 0;
};

// The table is a local static, so it is complete when first asked for. That matters because the
// instantiation below reads it while the program's globals are still being initialised.
const std::vector<ScreenCase>& screen_cases() {
  // A tab fills with blanks up to the next multiple of 8: from column 75 it places 5 and leaves
  // the cursor waiting at 80. Wrapping happens only when the next glyph comes, so 10 dots and 75
  // glyphs give 70 on the first row and 5 on the next. Some literals are split after a hex escape,
  // because a following letter such as b would otherwise be read as part of the escape.
  static const std::vector<ScreenCase> table = {
      // Wrapping.
      {.name = "ExactlyAFullLineWaits",
       .item = rep(80, 'x'),
       .rows = {rep(80, 'x')},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "EightyOneGlyphsWrap",
       .item = rep(81, 'x'),
       .rows = {rep(80, 'x'), "x"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "WrapFromColumnTen",
       .start_column = 10,
       .item = rep(75, 'x'),
       .rows = {rep(10, '.') + rep(70, 'x'), rep(5, 'x')},
       .cursor_row = 1,
       .cursor_column = 5},
      {.name = "TwoWraps",
       .item = rep(161, 'x'),
       .rows = {rep(80, 'x'), rep(80, 'x'), "x"},
       .cursor_row = 2,
       .cursor_column = 1},
      {.name = "WrapScrollsAtBottom",
       .start_row = 24,
       .item = rep(81, 'x'),
       .rows = bottom({rep(80, 'x'), "x"}),
       .cursor_row = 24,
       .cursor_column = 1},

      // The waiting state: a line end moves one line only.
      {.name = "FullLineThenCarriageReturn",
       .item = rep(80, 'x') + "\ry",
       .rows = {rep(80, 'x'), "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "FullLineThenLineFeed",
       .item = rep(80, 'x') + "\ny",
       .rows = {rep(80, 'x'), "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "FullLineThenLineEnd",
       .item = rep(80, 'x'),
       .line_end = true,
       .after = "y",
       .rows = {rep(80, 'x'), "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "FullLineThenTwoCarriageReturns",
       .item = rep(80, 'x') + "\r\ry",
       .rows = {rep(80, 'x'), "", "y"},
       .cursor_row = 2,
       .cursor_column = 1},
      {.name = "FullLineFromColumnFortyThenLineEnd",
       .start_column = 40,
       .item = rep(40, 'x'),
       .line_end = true,
       .after = "y",
       .rows = {rep(40, '.') + rep(40, 'x'), "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "ShortLineThenLineEnd",
       .item = "ab",
       .line_end = true,
       .after = "y",
       .rows = {"ab", "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "LineEndAtColumnZero",
       .item = "",
       .line_end = true,
       .after = "y",
       .rows = {"", "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "FullLineAtBottomThenLineEnd",
       .start_row = 24,
       .item = rep(80, 'x'),
       .line_end = true,
       .rows = bottom({rep(80, 'x'), ""}),
       .cursor_row = 24,
       .cursor_column = 0},
      {.name = "CarriageReturnScrollsAtBottom",
       .start_row = 24,
       .start_column = 3,
       .item = "ab\rcd",
       .rows = bottom({"...ab", "cd"}),
       .cursor_row = 24,
       .cursor_column = 2},

      // Tab stops.
      {.name = "TabAtLineStart",
       .item = "a\tb",
       .rows = {"a       b"},
       .cursor_row = 0,
       .cursor_column = 9},
      {.name = "TabJustBeforeStop",
       .start_column = 7,
       .item = "\ty",
       .rows = {rep(7, '.') + " y"},
       .cursor_row = 0,
       .cursor_column = 9},
      {.name = "TabOnStop",
       .start_column = 8,
       .item = "\ty",
       .rows = {rep(8, '.') + rep(8, ' ') + "y"},
       .cursor_row = 0,
       .cursor_column = 17},
      {.name = "TabFromColumn72",
       .start_column = 72,
       .item = "\t",
       .rows = {rep(72, '.') + rep(8, ' ')},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "TabFromColumn75",
       .start_column = 75,
       .item = "\t",
       .rows = {rep(75, '.') + rep(5, ' ')},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "TabFromColumn75ThenGlyph",
       .start_column = 75,
       .item = "\ty",
       .rows = {rep(75, '.') + rep(5, ' '), "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "TabFromColumn79",
       .start_column = 79,
       .item = "\t",
       .rows = {rep(79, '.') + " "},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "TabFromColumn79ThenLineEnd",
       .start_column = 79,
       .item = "\t",
       .line_end = true,
       .after = "y",
       .rows = {rep(79, '.') + " ", "y"},
       .cursor_row = 1,
       .cursor_column = 1},
      {.name = "TabWhileWaiting",
       .start_column = 80,
       .item = "\ty",
       .rows = {rep(80, '.'), rep(8, ' ') + "y"},
       .cursor_row = 1,
       .cursor_column = 9},

      // Control bytes.
      {.name = "BellShowsNothing",
       .item = "a\ab",
       .rows = {"ab"},
       .cursor_row = 0,
       .cursor_column = 2,
       .bells = 1},
      {.name = "BellWhileWaiting",
       .start_column = 80,
       .item = "\a",
       .rows = {rep(80, '.')},
       .cursor_row = 0,
       .cursor_column = 80,
       .bells = 1},
      {.name = "VerticalTabGoesHome",
       .start_row = 3,
       .start_column = 10,
       .item = "ab\vc",
       .rows = {"c", "", "", rep(10, '.') + "ab"},
       .cursor_row = 0,
       .cursor_column = 1},
      {.name = "FormFeedClears",
       .start_row = 3,
       .start_column = 10,
       .item = "ab\fc",
       .rows = {"c"},
       .cursor_row = 0,
       .cursor_column = 1},
      {.name = "FormFeedWhileWaiting",
       .start_column = 80,
       .item = "\fc",
       .rows = {"c"},
       .cursor_row = 0,
       .cursor_column = 1},
      {.name = "CursorRight",
       .item = "a\x1c"
               "b",
       .rows = {"a b"},
       .cursor_row = 0,
       .cursor_column = 3},
      {.name = "CursorLeft",
       .item = "ab\x1d"
               "c",
       .rows = {"ac"},
       .cursor_row = 0,
       .cursor_column = 2},
      {.name = "CursorUp",
       .start_row = 2,
       .start_column = 5,
       .item = "a\x1e"
               "b",
       .rows = {"", rep(6, ' ') + "b", rep(5, '.') + "a"},
       .cursor_row = 1,
       .cursor_column = 7},
      {.name = "CursorDown",
       .start_column = 5,
       .item = "a\x1f"
               "b",
       .rows = {rep(5, '.') + "a", rep(6, ' ') + "b"},
       .cursor_row = 1,
       .cursor_column = 7},
      {.name = "LeftAndUpClampedAtTopLeft",
       .item = "\x1d\x1e"
               "a",
       .rows = {"a"},
       .cursor_row = 0,
       .cursor_column = 1},
      {.name = "RightClampedAtLastColumn",
       .start_column = 79,
       .item = "\x1c\x1c"
               "y",
       .rows = {rep(79, '.') + "y"},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "DownClampedAtBottom",
       .start_row = 24,
       .item = "\x1f"
               "a",
       .rows = bottom({"a"}),
       .cursor_row = 24,
       .cursor_column = 1},
      {.name = "RightWhileWaiting",
       .start_column = 80,
       .item = "\x1c"
               "y",
       .rows = {rep(79, '.') + "y"},
       .cursor_row = 0,
       .cursor_column = 80},
      {.name = "LeftWhileWaiting",
       .start_column = 80,
       .item = "\x1d"
               "y",
       .rows = {rep(78, '.') + "y."},
       .cursor_row = 0,
       .cursor_column = 79},
      {.name = "UpWhileWaiting",
       .start_row = 1,
       .start_column = 80,
       .item = "\x1e"
               "y",
       .rows = {rep(79, ' ') + "y", rep(80, '.')},
       .cursor_row = 0,
       .cursor_column = 80},

      // Shown bytes, NUL included, each take one cell.
      {.name = "NulTakesACell",
       .item = "a\0b"s,
       .rows = {"a\0b"s},
       .cursor_row = 0,
       .cursor_column = 3},
      {.name = "GlyphBytes",
       .item = "\x01\x1b\x7f\xb0\xff\x08\x0e",
       .rows = {"\x01\x1b\x7f\xb0\xff\x08\x0e"},
       .cursor_row = 0,
       .cursor_column = 7},
      {.name = "EscapeSequenceShownWhole",
       .item = "\x1b[2J",
       .rows = {"\x1b[2J"},
       .cursor_row = 0,
       .cursor_column = 4},
  };
  return table;
}

class RendererIntoScreen : public testing::TestWithParam<ScreenCase> {};

// Brings renderer and model to the starting cursor, plays the item, and compares the whole grid,
// so a stray glyph in any cell is noticed.
TEST_P(RendererIntoScreen, ShowsTheScreen) {
  const ScreenCase& c = GetParam();
  ScreenRenderer renderer(kColumns);
  ScreenModel screen;
  std::vector<ScreenOp> ops;
  // Line feeds first, then dots, because a line feed also returns to column 0. A start column of
  // 80 fills the row and leaves the cursor waiting.
  for (int i = 0; i < c.start_row; ++i) renderer.put('\n', ops);
  for (int i = 0; i < c.start_column; ++i) renderer.put('.', ops);
  screen.apply(ops);
  // If the start is not reached, the rest would compare the wrong thing, so the test ends here.
  ASSERT_EQ(screen.row(), c.start_row);
  ASSERT_EQ(screen.column(), c.start_column);
  ASSERT_EQ(renderer.column(), c.start_column);

  // The set-up operations have already been played; left in the list, they would be applied a
  // second time.
  ops.clear();
  // The cast keeps bytes such as 0xff from turning negative where char is signed.
  for (char byte : c.item) renderer.put(static_cast<unsigned char>(byte), ops);
  // A separate call and not a byte, since the end of a line written by the program takes its own
  // path through the renderer. After a full line it must still move down by one row only.
  if (c.line_end) renderer.line_end(ops);
  for (char byte : c.after) renderer.put(static_cast<unsigned char>(byte), ops);
  screen.apply(ops);

  std::vector<std::string> expected = c.rows;
  // Pads the short form used in the table to the full 80 by 25, so the cases need not spell out
  // blanks. Embedded NUL bytes are kept, because the size and not a terminator ends the string.
  for (std::string& row : expected) row.resize(static_cast<std::size_t>(kColumns), ' ');
  expected.resize(static_cast<std::size_t>(kRows), rep(kColumns, ' '));
  EXPECT_EQ(screen.rows(), expected);
  EXPECT_EQ(screen.row(), c.cursor_row);
  EXPECT_EQ(screen.column(), c.cursor_column);
  // The renderer keeps its own column to decide about wraps and tabs. Were it to drift from the
  // model's, later items would break in the wrong place even though this screen looks right.
  EXPECT_EQ(renderer.column(), c.cursor_column);
  EXPECT_EQ(screen.bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Items, RendererIntoScreen, testing::ValuesIn(screen_cases()), case_name);

// Operations and the exact bytes that must be appended for them, with or without UTF-8.
struct TerminalBytesCase {
  std::string name;
  std::vector<ScreenOp> ops;
  bool utf8;
  std::string bytes;
};

ScreenOp glyph(unsigned char byte) {
  return {K::glyph, byte};
}

const std::vector<TerminalBytesCase>& terminal_cases() {
  // Byte 0x01 is the glyph U+263A and so becomes the three bytes E2 98 BA. Without UTF-8, bytes
  // outside printable ASCII turn into one question mark each, which keeps the columns right; NUL
  // is a blank in both settings. The cursor sequences do not depend on the setting. Clear sends
  // the home sequence too, because erasing the screen does not by itself move the cursor.
  static const std::vector<TerminalBytesCase> table = {
      // Code page 437 glyphs in UTF-8.
      {.name = "SmileyUtf8", .ops = {glyph(0x01)}, .utf8 = true, .bytes = "\xe2\x98\xba"},
      {.name = "LeftArrowUtf8", .ops = {glyph(0x1b)}, .utf8 = true, .bytes = "\xe2\x86\x90"},
      {.name = "HouseUtf8", .ops = {glyph(0x7f)}, .utf8 = true, .bytes = "\xe2\x8c\x82"},
      {.name = "LightShadeUtf8", .ops = {glyph(0xb0)}, .utf8 = true, .bytes = "\xe2\x96\x91"},
      {.name = "NoBreakSpaceUtf8", .ops = {glyph(0xff)}, .utf8 = true, .bytes = "\xc2\xa0"},
      {.name = "CCedillaUtf8", .ops = {glyph(0x80)}, .utf8 = true, .bytes = "\xc3\x87"},
      {.name = "SharpSUtf8", .ops = {glyph(0xe1)}, .utf8 = true, .bytes = "\xc3\x9f"},
      {.name = "FullBlockUtf8", .ops = {glyph(0xdb)}, .utf8 = true, .bytes = "\xe2\x96\x88"},
      {.name = "BackspaceGlyphUtf8", .ops = {glyph(0x08)}, .utf8 = true, .bytes = "\xe2\x97\x98"},
      {.name = "NulIsBlankUtf8", .ops = {glyph(0x00)}, .utf8 = true, .bytes = " "},
      {.name = "AsciiUtf8",
       .ops = {glyph('A'), glyph(' '), glyph('~')},
       .utf8 = true,
       .bytes = "A ~"},
      // Another codeset: ASCII as it is, everything else "?".
      {.name = "AsciiFallback",
       .ops = {glyph('A'), glyph(' '), glyph('~')},
       .utf8 = false,
       .bytes = "A ~"},
      {.name = "NulIsBlankFallback", .ops = {glyph(0x00)}, .utf8 = false, .bytes = " "},
      {.name = "NonAsciiFallback",
       .ops = {glyph(0x01), glyph(0x1b), glyph(0x7f), glyph(0x80), glyph(0xb0), glyph(0xff)},
       .utf8 = false,
       .bytes = "??????"},
      // The program's own cursor work.
      {.name = "NewLine", .ops = {{K::new_line}}, .utf8 = true, .bytes = "\r\n"},
      {.name = "Bell", .ops = {{K::bell}}, .utf8 = true, .bytes = "\a"},
      {.name = "Home", .ops = {{K::home}}, .utf8 = true, .bytes = "\x1b[H"},
      {.name = "Clear", .ops = {{K::clear}}, .utf8 = true, .bytes = "\x1b[2J\x1b[H"},
      {.name = "Right", .ops = {{K::right}}, .utf8 = true, .bytes = "\x1b[C"},
      {.name = "Left", .ops = {{K::left}}, .utf8 = true, .bytes = "\x1b[D"},
      {.name = "Up", .ops = {{K::up}}, .utf8 = true, .bytes = "\x1b[A"},
      {.name = "Down", .ops = {{K::down}}, .utf8 = true, .bytes = "\x1b[B"},
      {.name = "CursorWorkWithoutUtf8",
       .ops = {{K::clear}, {K::right}, {K::new_line}},
       .utf8 = false,
       .bytes = "\x1b[2J\x1b[H\x1b[C\r\n"},
      {.name = "Sequence",
       .ops = {glyph('a'), {K::new_line}, glyph(0xb0), {K::up}},
       .utf8 = true,
       .bytes = "a\r\n\xe2\x96\x91\x1b[A"},
  };
  return table;
}

class TerminalBytes : public testing::TestWithParam<TerminalBytesCase> {};

TEST_P(TerminalBytes, AreWritten) {
  const TerminalBytesCase& c = GetParam();
  // Text already in the string must survive, which shows that the function appends instead of
  // replacing.
  std::string out = "kept";
  append_terminal_bytes(c.ops, c.utf8, out);
  EXPECT_EQ(out, "kept" + c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Ops, TerminalBytes, testing::ValuesIn(terminal_cases()), case_name);

// Standard input and output are a terminal of the given width.
FakePlatform terminal(int width, bool utf8) {
  FakePlatform os;
  // Both ends are set as terminals, and the display tests assert that the console then is in
  // display mode.
  os.set_terminals(true, true);
  os.set_terminal_width(width);
  os.set_utf8(utf8);
  return os;
}

// A sequence of operations on one console, with one expected write for each. The dots printed to
// reach the start column are not part of the writes.
struct DisplayCase {
  std::string name;
  int width = 80;
  bool utf8 = true;
  int start_column = 0;  // reached by printing that many dots first
  std::vector<Operation> operations;
  std::vector<std::string> writes;  // what each operation wrote, in order
  int column_after;
};

// Cases for the rule that an item too long for the room left starts on a new line, unless the
// cursor is already at column 0. At column 40 of 80, an item of 40 stays and one of 41 moves down.
const std::vector<DisplayCase>& display_cases() {
  // On 300 columns, 255 bytes at column 1 stay but 256 move down, although both would fit the
  // width. The error prefix takes 8 columns, so a text of 72 fills the line exactly and one of 73
  // starts a new one. A text of 100 moves down first and then wraps after 80. In CursorMoves the
  // column goes from 4 to 5, 4 and 3, and the moves up and down leave it there.
  static const std::vector<DisplayCase> table = {
      // The fit rule.
      {.name = "FiftyAtColumnForty",
       .start_column = 40,
       .operations = {print(rep(50, 'b'))},
       .writes = {"\r\n" + rep(50, 'b')},
       .column_after = 50},
      {.name = "ExactlyTheRoomLeft",
       .start_column = 40,
       .operations = {print(rep(40, 'b'))},
       .writes = {rep(40, 'b')},
       .column_after = 80},
      {.name = "OneMoreThanTheRoom",
       .start_column = 40,
       .operations = {print(rep(41, 'b'))},
       .writes = {"\r\n" + rep(41, 'b')},
       .column_after = 41},
      {.name = "NothingFitsWhileWaiting",
       .start_column = 80,
       .operations = {print("y")},
       .writes = {"\r\ny"},
       .column_after = 1},
      {.name = "LongItemAtColumnZeroWraps",
       .operations = {print(rep(100, 'b'))},
       .writes = {rep(80, 'b') + "\r\n" + rep(20, 'b')},
       .column_after = 20},
      {.name = "WideTerminalTakesFifty",
       .width = 300,
       .start_column = 40,
       .operations = {print(rep(50, 'b'))},
       .writes = {rep(50, 'b')},
       .column_after = 90},
      {.name = "WideTerminalTakes255",
       .width = 300,
       .start_column = 1,
       .operations = {print(rep(255, 'b'))},
       .writes = {rep(255, 'b')},
       .column_after = 256},
      {.name = "WideTerminalNever256",
       .width = 300,
       .start_column = 1,
       .operations = {print(rep(256, 'b'))},
       .writes = {"\r\n" + rep(256, 'b')},
       .column_after = 256},
      {.name = "WideTerminal256AtColumnZero",
       .width = 300,
       .operations = {print(rep(256, 'b'))},
       .writes = {rep(256, 'b')},
       .column_after = 256},
      {.name = "NarrowTerminalWraps",
       .width = 40,
       .operations = {print(rep(50, 'b'))},
       .writes = {rep(40, 'b') + "\r\n" + rep(10, 'b')},
       .column_after = 10},
      {.name = "NarrowTerminalFitRule",
       .width = 40,
       .start_column = 30,
       .operations = {print(rep(11, 'b'))},
       .writes = {"\r\n" + rep(11, 'b')},
       .column_after = 11},

      // A full line and a line end: one line.
      {.name = "FullLineThenLineEnd",
       .operations = {print_line(rep(80, 'x'))},
       .writes = {rep(80, 'x') + "\r\n"},
       .column_after = 0},
      {.name = "FullLineThenEmptyLine",
       .operations = {print(rep(80, 'x')), print_line("")},
       .writes = {rep(80, 'x'), "\r\n"},
       .column_after = 0},
      {.name = "FullLineEndingInCarriageReturn",
       .operations = {print(rep(80, 'x') + "\ry")},
       .writes = {rep(80, 'x') + "\r\ny"},
       .column_after = 1},

      // The error line.
      {.name = "ErrorTextOf72",
       .operations = {print(" Error: "), print_line(rep(72, 'e'))},
       .writes = {" Error: ", rep(72, 'e') + "\r\n"},
       .column_after = 0},
      {.name = "ErrorTextOf73",
       .operations = {print(" Error: "), print_line(rep(73, 'e'))},
       .writes = {" Error: ", "\r\n" + rep(73, 'e') + "\r\n"},
       .column_after = 0},
      {.name = "ErrorTextOf80",
       .operations = {print(" Error: "), print_line(rep(80, 'e'))},
       .writes = {" Error: ", "\r\n" + rep(80, 'e') + "\r\n"},
       .column_after = 0},
      {.name = "ErrorTextOf100",
       .operations = {print(" Error: "), print_line(rep(100, 'e'))},
       .writes = {" Error: ", "\r\n" + rep(80, 'e') + "\r\n" + rep(20, 'e') + "\r\n"},
       .column_after = 0},

      // Control bytes and glyphs.
      {.name = "EscapeClearShownAsGlyphs",
       .operations = {print("\x1b[2J")},
       .writes = {"\xe2\x86\x90[2J"},
       .column_after = 4},
      {.name = "EscapeClearWithoutUtf8",
       .utf8 = false,
       .operations = {print("\x1b[2J")},
       .writes = {"?[2J"},
       .column_after = 4},
      {.name = "TabAtLineStart",
       .operations = {print("\t")},
       .writes = {rep(8, ' ')},
       .column_after = 8},
      {.name = "TabFromColumn75",
       .start_column = 75,
       .operations = {print("\t")},
       .writes = {rep(5, ' ')},
       .column_after = 80},
      {.name = "Bell", .operations = {print("a\ab")}, .writes = {"a\ab"}, .column_after = 2},
      {.name = "VerticalTab",
       .start_column = 10,
       .operations = {print("\vX")},
       .writes = {"\x1b[HX"},
       .column_after = 1},
      {.name = "FormFeed",
       .start_column = 10,
       .operations = {print("\f")},
       .writes = {"\x1b[2J\x1b[H"},
       .column_after = 0},
      {.name = "CursorMoves",
       .start_column = 4,
       .operations = {print("\x1c\x1d\x1d\x1e\x1f")},
       .writes = {"\x1b[C\x1b[D\x1b[D\x1b[A\x1b[B"},
       .column_after = 3},
      {.name = "LineFeedAndCarriageReturn",
       .operations = {print("a\nb\r")},
       .writes = {"a\r\nb\r\n"},
       .column_after = 0},
      {.name = "NulShownAsBlank",
       .operations = {print("a\0b"s)},
       .writes = {"a b"},
       .column_after = 3},
      {.name = "GlyphsWithoutUtf8",
       .utf8 = false,
       .operations = {print("\xb0"
                            "A\x01\0~"s)},
       .writes = {"?A? ~"},
       .column_after = 5},
  };
  return table;
}

class DisplayConsole : public testing::TestWithParam<DisplayCase> {};

// Covers the console from end to end: the fit rule, the renderer and the terminal bytes together.
TEST_P(DisplayConsole, WritesTheTerminalBytes) {
  const DisplayCase& c = GetParam();
  FakePlatform os = terminal(c.width, c.utf8);
  Console console(os);
  // Width and mode decide how the operations are written, so a wrong set-up ends the case before
  // any output is compared.
  ASSERT_TRUE(console.display_mode());
  ASSERT_EQ(console.width(), c.width);
  expect_writes(console, os, c.start_column, c.operations, c.writes, c.column_after);
}

INSTANTIATE_TEST_SUITE_P(Items, DisplayConsole, testing::ValuesIn(display_cases()), case_name);

// ---------------------------------------------------------------------------------------------
// A line of the program's own that names a character of a text file: one item for the fit rule,
// the character in UTF-8 (display mode on a UTF-8 terminal, and redirected mode) or as "?", a
// control or format character as U+FFFD, a wide character taking two columns.

struct CharacterLineCase {
  std::string name;
  bool display = true;
  bool utf8 = true;
  int start_column = 0;
  std::string before;
  char32_t character;
  std::string after;
  std::string written;
  // No case sets this, since each line ends with a line end and so leaves the cursor at column 0.
  int column_after = 0;
};

// The character counts by its columns and not by its UTF-8 bytes: redirected at column 69, 5 + 1 +
// 5 = 11 makes exactly 80 and stays, while at 70 the whole line moves down. On a display a wide
// character adds 2, so at column 40 the parts 20 + 2 + 18 fit and 20 + 2 + 19 do not.
const std::vector<CharacterLineCase>& character_line_cases() {
  // Redirected output is not wrapped, so the line of 101 columns stays whole. On a display a wide
  // character with only column 79 left goes to the next row undivided, whereas a question mark in
  // its place takes one column and still fits. The text around the character follows the byte
  // rules: an escape shows as a left arrow, and a tab at column 3 gives 5 blanks.
  static const std::vector<CharacterLineCase> table = {
      {.name = "RedirectedUtf8",
       .display = false,
       .before = "holds \"",
       .character = U'€',
       .after = "\" (U+20AC).",
       .written = "holds \"\xE2\x82\xAC\" (U+20AC).\r\n"},
      {.name = "RedirectedFourBytes",
       .display = false,
       .before = "\"",
       .character = U'😀',
       .after = "\"",
       .written = "\"\xF0\x9F\x98\x80\"\r\n"},
      {.name = "RedirectedBidiControl",
       .display = false,
       .before = "\"",
       .character = 0x202E,
       .after = "\"",
       .written = "\"\xEF\xBF\xBD\"\r\n"},
      {.name = "RedirectedC1Control",
       .display = false,
       .before = "\"",
       .character = 0x85,
       .after = "\"",
       .written = "\"\xEF\xBF\xBD\"\r\n"},
      {.name = "RedirectedDoesNotFitAfterColumn70",
       .display = false,
       .start_column = 70,
       .before = rep(5, 'a'),
       .character = U'€',
       .after = rep(5, 'b'),
       .written = "\r\n" + rep(5, 'a') + "\xE2\x82\xAC" + rep(5, 'b') + "\r\n"},
      {.name = "RedirectedFitsAtColumn69",
       .display = false,
       .start_column = 69,
       .before = rep(5, 'a'),
       .character = U'€',
       .after = rep(5, 'b'),
       .written = rep(5, 'a') + "\xE2\x82\xAC" + rep(5, 'b') + "\r\n"},
      {.name = "RedirectedLongerThanALineStaysOne",
       .display = false,
       .before = rep(50, 'a'),
       .character = U'€',
       .after = rep(50, 'b'),
       .written = rep(50, 'a') + "\xE2\x82\xAC" + rep(50, 'b') + "\r\n"},
      {.name = "DisplayUtf8",
       .before = "holds \"",
       .character = U'€',
       .after = "\".",
       .written = "holds \"\xE2\x82\xAC\".\r\n"},
      {.name = "DisplayWithoutUtf8",
       .utf8 = false,
       .before = "holds \"",
       .character = U'€',
       .after = "\".",
       .written = "holds \"?\".\r\n"},
      {.name = "DisplayBidiControl",
       .before = "\"",
       .character = 0x202E,
       .after = "\"",
       .written = "\"\xEF\xBF\xBD\"\r\n"},
      {.name = "DisplayAsciiPartsByTheByteRules",
       .before = "\x1b[",
       .character = U'€',
       .after = "\t!",
       .written = "\xE2\x86\x90[\xE2\x82\xAC" + rep(5, ' ') + "!\r\n"},
      {.name = "DisplayDoesNotFitAfterColumn40",
       .start_column = 40,
       .before = rep(20, 'a'),
       .character = U'中',
       .after = rep(19, 'b'),
       .written = "\r\n" + rep(20, 'a') + "\xE4\xB8\xAD" + rep(19, 'b') + "\r\n"},
      {.name = "DisplayWideFitsExactly",
       .start_column = 40,
       .before = rep(20, 'a'),
       .character = U'中',
       .after = rep(18, 'b'),
       .written = rep(20, 'a') + "\xE4\xB8\xAD" + rep(18, 'b') + "\r\n"},
      {.name = "DisplayWideInTheLastColumnWraps",
       .before = rep(79, 'a'),
       .character = U'中',
       .after = "b",
       .written = rep(79, 'a') + "\r\n\xE4\xB8\xAD" + "b\r\n"},
      {.name = "DisplayNarrowInTheLastColumn",
       .before = rep(79, 'a'),
       .character = U'€',
       .after = "b",
       .written = rep(79, 'a') + "\xE2\x82\xAC\r\nb\r\n"},
      {.name = "DisplayWithoutUtf8WideIsOneColumn",
       .utf8 = false,
       .before = rep(79, 'a'),
       .character = U'中',
       .after = "",
       .written = rep(79, 'a') + "?\r\n"},
  };
  return table;
}

class CharacterLine : public testing::TestWithParam<CharacterLineCase> {};

TEST_P(CharacterLine, IsWritten) {
  const CharacterLineCase& c = GetParam();
  FakePlatform os = terminal(80, c.utf8);
  // Takes the terminal settings back before the console is made, which puts it in redirected mode.
  // The assertion below confirms it.
  if (!c.display) os.set_terminals(false, false);
  Console console(os);
  ASSERT_EQ(console.display_mode(), c.display);
  console.print(rep(static_cast<std::size_t>(c.start_column), '.'));
  // Brings the dots into the platform's output, so that the length taken next marks the true start
  // of the line under test.
  console.flush();
  const std::string before_line = os.out();
  console.print_line_with_character(c.before, c.character, c.after);
  console.flush();
  // Cuts off the dots, leaving only what the line itself wrote, with any line end put in front of
  // it by the fit rule.
  EXPECT_EQ(os.out().substr(before_line.size()), c.written);
  EXPECT_EQ(console.column(), c.column_after);
}

INSTANTIATE_TEST_SUITE_P(Items, CharacterLine, testing::ValuesIn(character_line_cases()),
                         case_name);

// A group of characters that share one result, so a single case covers them all.
struct ShownCase {
  std::string name;
  std::u32string characters;
  bool replaced;  // shown as U+FFFD
  // Measured after any replacement, so the replaced groups have 1, the width of U+FFFD.
  int columns;    // that each takes
};

// Controls, format characters, separators, invisible characters and noncharacters must be
// replaced, as they would show nothing or change how the text around them is displayed. U+FFFD is
// in the printable group too: it must come through as itself, so replacing twice changes nothing.
const std::vector<ShownCase>& shown_cases() {
  static const std::vector<ShownCase> table = {
      {.name = "Printable", .characters = U"A€é≠→☺\uFFFD", .replaced = false, .columns = 1},
      {.name = "Wide", .characters = U"中가あＡ😀🚀", .replaced = false, .columns = 2},
      {.name = "Controls",
       .characters = U"\u0001\u001B\u007F\u0080\u0085\u009B\u009F",
       .replaced = true,
       .columns = 1},
      {.name = "FormatCharacters",
       .characters = U"\u00AD\u061C\u200B\u200E\u200F\u202A\u202E\u2060\u2066\u2069\uFEFF"
                     U"\uFFF9\U000E0001\U000E007F",
       .replaced = true,
       .columns = 1},
      {.name = "Separators", .characters = U"\u2028\u2029", .replaced = true, .columns = 1},
      {.name = "Invisible",
       .characters = U"\u034F\u180E\uFE00\uFE0F\u3164",
       .replaced = true,
       .columns = 1},
      {.name = "Noncharacters",
       .characters = U"\uFDD0\uFDEF\uFFFE\uFFFF\U0001FFFF\U0010FFFF",
       .replaced = true,
       .columns = 1},
  };
  return table;
}

class ShownCharacter : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownCharacter, AndItsColumns) {
  for (const char32_t c : GetParam().characters) {
    SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(c)));
    const char32_t shown = shown_character(c);
    EXPECT_EQ(shown, GetParam().replaced ? U'\uFFFD' : c);
    // Takes the width of the replacement and not of the original, in the same order in which a
    // line is shown.
    EXPECT_EQ(character_columns(shown), GetParam().columns);
  }
}

INSTANTIATE_TEST_SUITE_P(Characters, ShownCharacter, testing::ValuesIn(shown_cases()), case_name);

// Surrogates and values past U+10FFFF, which no UTF-8 text holds, are replaced all the same.
TEST(ShownCharacter, NoCharacters) {
  // The values are written as numbers because a character literal cannot name them.
  for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}})
    EXPECT_EQ(shown_character(c), U'\uFFFD');
}

// The code points of a UTF-8 string; an empty result when it is not well formed.
std::vector<char32_t> decode_utf8(const std::string& text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: E2 has the top bits 1110 and so starts three bytes. A stray
    // continuation byte or a four-byte lead gives 0 and is refused; code page 437 needs no more
    // than three bytes for a glyph.
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                                                 : 0;
    // Also refuses a sequence cut off by the end of the text, so the loop below cannot read past
    // it.
    if (length == 0 || i + length > text.size()) return {};
    // Strips the length bits and keeps the payload, 5 bits for two bytes and 4 bits for three.
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      // Each further byte adds 6 bits. For E2 98 BA the value goes from 0x02 to 0x98 and then to
      // 0x263A.
      c = (c << 6) | (next & 0x3Fu);
    }
    // Refuses longer forms of small values, such as C1 81 for the letter A, which would otherwise
    // decode as if they were proper text.
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return {};
    out.push_back(c);
    i += length;
  }
  return out;
}

// Every shown byte reaches the terminal as one printable character of its own, never as a control
// character (C0, DEL or C1); only the program's own cursor work uses control bytes.
TEST(DisplayConsoleBytes, NoByteReachesTheTerminalRaw) {
  // Lives across the whole loop, so a glyph is compared with those of the bytes before it.
  std::set<char32_t> seen;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    // A fresh platform and console for each byte, so the output holds this byte alone and the
    // column starts at 0.
    FakePlatform os = terminal(80, true);
    Console console(os);
    // Built with a length of 1, so that the NUL byte is printed as well and does not end the
    // string.
    console.print(std::string(1, static_cast<char>(byte)));
    console.flush();
    const std::string& out = os.out();
    SCOPED_TRACE("byte " + std::to_string(value));
    // The bytes with a meaning of their own are checked against their exact output. Their continue
    // goes on with the next byte of the loop and passes over the glyph checks below, which would
    // not hold for them.
    switch (byte) {
      case 0x0A:
      case 0x0D:
        // Carriage return and line feed each make a complete line end.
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
        // Handled apart because NUL shows the same blank as the space byte 0x20 and would fail the
        // test for distinct glyphs.
        EXPECT_EQ(out, " ");
        continue;
      default:
        break;
    }
    // From here on the byte is one of the 245 that are shown as a glyph, and each must take one
    // column.
    EXPECT_EQ(console.column(), 1);
    const std::vector<char32_t> characters = decode_utf8(out);
    // An assertion and not an expectation, because the next line reads the first element and the
    // list is empty when decoding fails.
    ASSERT_EQ(characters.size(), 1u) << "not one UTF-8 character";
    const char32_t c = characters[0];
    // Byte 0xff, shown as U+00A0, passes just above the C1 range, which ends at 0x9F.
    EXPECT_TRUE(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) << "control character";
    if (byte >= 0x20 && byte <= 0x7E) {
      // Printable ASCII must stay itself; for the other bytes it is enough here that the glyph is
      // printable and distinct.
      EXPECT_EQ(c, char32_t{byte});
    }
    // Insertion reports false when the character was seen before, meaning that two different bytes
    // could not be told apart on the screen.
    EXPECT_TRUE(seen.insert(c).second) << "two bytes share one glyph";
  }
}

}  // namespace
}  // namespace dovrane::test
