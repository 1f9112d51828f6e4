/*
 * Turns shown bytes into screen operations, and those into terminal bytes, in two separate steps.
 * ScreenRenderer appends operations to the caller's list and keeps the cursor column, where
 * column_ equal to width_ means a wrap that is still owed. append_terminal_bytes then renders the
 * list in order and knows nothing of columns. A lone Unicode character has to go through
 * shown_character and character_columns first, since put_character neither filters nor measures
 * it.
 */
#include "run/screen.h"

#include <algorithm>
#include <iterator>

#include "base/cp437.h"
#include "base/utf8.h"

namespace dovrane {

void ScreenRenderer::line_end(std::vector<ScreenOp>& out) {
  out.push_back({ScreenOp::Kind::new_line});
  column_ = 0;
}

void ScreenRenderer::glyph(unsigned char byte, std::vector<ScreenOp>& out) {
  // A full line wraps only when one more glyph comes: 80 glyphs and then a line end on 80 columns
  // give one new_line, not two.
  if (column_ >= width_) line_end(out);
  out.push_back({ScreenOp::Kind::glyph, byte});
  ++column_;
}

void ScreenRenderer::put_character(char32_t character, int columns, std::vector<ScreenOp>& out) {
  // At column 79 of 80 a character of two columns would reach 81 and moves down; at column 0 it
  // stays, since a new line would give it no more room.
  if (column_ > 0 && column_ + columns > width_) line_end(out);
  out.push_back({ScreenOp::Kind::character, 0, character});
  column_ = std::min(column_ + columns, width_);
}

void ScreenRenderer::put(unsigned char byte, std::vector<ScreenOp>& out) {
  using K = ScreenOp::Kind;
  switch (byte) {
    case 0x0D:
    case 0x0A:
      line_end(out);
      return;
    case 0x09: {
      // At least one blank, then blanks up to the next tab stop or the end of the line.
      glyph(' ', out);
      // The column after the first blank, rounded up to a multiple of 8: from 3 that blank leads
      // to 4 and the stop is 8; from 7 it leads to 8, which is itself the stop.
      int stop = std::min((column_ + TAB_STOP - 1) / TAB_STOP * TAB_STOP, width_);
      while (column_ < stop) glyph(' ', out);
      return;
    }
    case 0x07:
      out.push_back({K::bell});
      return;
    case 0x0B:
      out.push_back({K::home});
      column_ = 0;
      return;
    case 0x0C:
      out.push_back({K::clear});
      column_ = 0;
      return;
    case 0x1C:
      out.push_back({K::right});
      column_ = std::min(column_ + 1, width_ - 1);
      return;
    case 0x1D:
      out.push_back({K::left});
      // A waiting cursor still stands in the last column, so it counts as width_ - 1 before the
      // step: from 80 of 80 the move leads to 78.
      column_ = std::max(std::min(column_, width_ - 1) - 1, 0);
      return;
    case 0x1E:
    case 0x1F:
      out.push_back({byte == 0x1E ? K::up : K::down});
      column_ = std::min(column_, width_ - 1);
      return;
    default:
      glyph(byte, out);
      return;
  }
}

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

bool in(const Range* from, const Range* to, char32_t character) {
  return std::any_of(from, to, [&](const Range& range) {
    return character >= range.first && character <= range.last;
  });
}

// The characters that a terminal acts on or shows as nothing: controls, format characters (the
// zero-width and bidirectional controls among them), the separators, the other default-ignorable
// characters, surrogates.
constexpr Range kNotShown[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
    {0x3164, 0x3164},   {0xD800, 0xDFFF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

// The wide characters: East Asian scripts (Hangul, CJK, kana, full-width forms) and the emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t shown_character(char32_t character) {
  // The mask drops the plane, so this finds the last two values of each plane, such as U+FFFE and
  // U+1FFFF.
  const bool noncharacter = (character & 0xFFFE) == 0xFFFE;
  if (character > 0x10FFFF || noncharacter ||
      in(std::begin(kNotShown), std::end(kNotShown), character))
    return kReplacement;
  return character;
}

// Measure what shown_character returned: U+3164 is in both tables and counts 2 here, while the
// U+FFFD shown for it counts 1.
int character_columns(char32_t character) {
  return in(std::begin(kWide), std::end(kWide), character) ? 2 : 1;
}

void append_glyph(unsigned char byte, bool utf8, std::string& out) {
  const char32_t c = cp437_character(byte);
  if (utf8) {
    append_utf8(c, out);
  } else {
    out += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
  }
}

void append_terminal_bytes(const std::vector<ScreenOp>& ops, bool utf8, std::string& out) {
  using K = ScreenOp::Kind;
  for (const ScreenOp& op : ops) {
    switch (op.kind) {
      case K::glyph:
        append_glyph(op.byte, utf8, out);
        break;
      case K::character:
        if (utf8) {
          append_utf8(op.character, out);
        } else {
          out += '?';
        }
        break;
      case K::new_line:
        out += "\r\n";
        break;
      case K::bell:
        out += '\a';
        break;
      case K::home:
        out += "\x1b[H";
        break;
      case K::clear:
        // Erasing leaves the cursor where it is, so the move home has to follow.
        out += "\x1b[2J\x1b[H";
        break;
      case K::right:
        out += "\x1b[C";
        break;
      case K::left:
        out += "\x1b[D";
        break;
      case K::up:
        out += "\x1b[A";
        break;
      case K::down:
        out += "\x1b[B";
        break;
    }
  }
}

}  // namespace dovrane
