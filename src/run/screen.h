// Display mode: how shown bytes become screen operations, and how those reach a terminal.
#pragma once

#include <string>
#include <vector>

namespace dovrane {

// Tab stops stand every eight columns (columns 9, 17, 25, ... counted from 1).
inline constexpr int TAB_STOP = 8;

// One thing done to the screen.
struct ScreenOp {
  enum class Kind {
    glyph,      // `byte` shown as its code page 437 character at the cursor
    character,  // `character` shown as itself at the cursor
    new_line,   // cursor to column 1 of the next line (scrolling at the bottom)
    bell,
    home,   // cursor to the top left corner
    clear,  // text area cleared, cursor to the top left corner
    right,  // the four cursor moves, clamped at the screen edges
    left,
    up,
    down,
  };
  Kind kind;
  unsigned char byte = 0;
  char32_t character = 0;

  friend bool operator==(const ScreenOp&, const ScreenOp&) = default;
};

// Keeps the cursor column of a display `width` columns wide and turns the console's byte rules
// into screen operations. Wrapping is its own: after a glyph in the last column the cursor waits
// past the end of the line, and the next glyph (or a line end) first moves to the next line.
class ScreenRenderer {
 public:
  explicit ScreenRenderer(int width) : width_(width < 1 ? 80 : width) {}

  int width() const { return width_; }
  // Characters on the current line, 0 to width; width means "waiting past the end of the line".
  int column() const { return column_; }

  // Cursor to column 1 of the next line, taking a pending wrap as that move.
  void line_end(std::vector<ScreenOp>& out);
  // One byte of an item, by the display column of the byte rules.
  void put(unsigned char byte, std::vector<ScreenOp>& out);
  // A Unicode character that takes `columns` columns (1 or 2), on the next line when it would not
  // fit in what is left of this one.
  void put_character(char32_t character, int columns, std::vector<ScreenOp>& out);

 private:
  void glyph(unsigned char byte, std::vector<ScreenOp>& out);

  int width_;
  int column_ = 0;
};

// The character that a line of the program's own shows for `character`: U+FFFD for one that a
// terminal would act on or not show (C1 controls, format characters such as the bidirectional
// controls and the zero-width ones, the line and paragraph separators, noncharacters, surrogates
// and values past U+10FFFF), else the character itself.
char32_t shown_character(char32_t character);

// The columns that a terminal gives `character`: 2 for the wide characters of East Asian scripts
// and for emoji, else 1.
int character_columns(char32_t character);

// Appends the terminal bytes of the glyph of `byte`: its code page 437 character in UTF-8 when
// `utf8`, else the character when it is printable ASCII and "?" when it is not.
void append_glyph(unsigned char byte, bool utf8, std::string& out);

// Appends the terminal bytes for `ops`: glyphs and characters in UTF-8 when `utf8`, else printable
// ASCII as it is and "?" for the rest; cursor work as ECMA-48 control sequences.
void append_terminal_bytes(const std::vector<ScreenOp>& ops, bool utf8, std::string& out);

}  // namespace dovrane
