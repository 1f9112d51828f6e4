#include "run/screen.h"

#include <algorithm>

namespace dovrane {

void ScreenRenderer::line_end(std::vector<ScreenOp>& out) {
  out.push_back({ScreenOp::Kind::new_line});
  column_ = 0;
}

void ScreenRenderer::glyph(unsigned char byte, std::vector<ScreenOp>& out) {
  if (column_ >= width_) line_end(out);
  out.push_back({ScreenOp::Kind::glyph, byte});
  ++column_;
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

char32_t cp437_character(unsigned char byte) {
  static constexpr char32_t low[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static constexpr char32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  if (byte < 0x20) return low[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte >= 0x80) return high[byte - 0x80];
  return byte;
}

namespace {

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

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
