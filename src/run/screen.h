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
    glyph,     // `byte` shown as its code page 437 character at the cursor
    new_line,  // cursor to column 1 of the next line (scrolling at the bottom)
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

 private:
  void glyph(unsigned char byte, std::vector<ScreenOp>& out);

  int width_;
  int column_ = 0;
};

// The Unicode character that code page 437 shows for `byte` (NUL shows as a blank).
char32_t cp437_character(unsigned char byte);

// Appends the terminal bytes of the glyph of `byte`: its code page 437 character in UTF-8 when
// `utf8`, else the character when it is printable ASCII and "?" when it is not.
void append_glyph(unsigned char byte, bool utf8, std::string& out);

// Appends the terminal bytes for `ops`: glyphs in UTF-8 when `utf8`, else printable ASCII as it is
// and "?" for the rest; cursor work as ECMA-48 control sequences.
void append_terminal_bytes(const std::vector<ScreenOp>& ops, bool utf8, std::string& out);

}  // namespace dovrane
