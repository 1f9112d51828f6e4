#include "run/console.h"

#include <array>
#include <vector>

#include "base/utf8.h"

namespace dovrane {

namespace {

constexpr std::size_t kNeverFits = 256;

// The bytes that the redirected mode does not pass on unchanged, or that move the column otherwise
// than by one: CR, LF, NUL, TAB, VT and FF.
constexpr auto kRedirectedSpecial = [] {
  constexpr unsigned char kBytes[] = {0x0D, 0x0A, 0x00, 0x09, 0x0B, 0x0C};
  std::array<bool, 256> special{};
  for (unsigned char byte : kBytes) special[byte] = true;
  return special;
}();

}  // namespace

Console::Console(Platform& os) : os_(os) {
  // A run's screens and message echo fit, so that gathering them costs one allocation.
  gathered_.reserve(4096);
  if (os_.stdout_is_terminal()) {
    display_.emplace(os_.terminal_width());
    utf8_ = os_.terminal_takes_utf8();
  }
}

void Console::print(std::string_view item) {
  show(item, false);
}

void Console::print_line(std::string_view item) {
  show(item, true);
}

void Console::redirected_byte(unsigned char byte) {
  switch (byte) {
    case 0x0D:
    case 0x0A:
      gathered_ += "\r\n";
      column_ = 0;
      return;
    case 0x00:
      return;
    case 0x09:
      column_ = (column_ / TAB_STOP + 1) * TAB_STOP;
      break;
    case 0x0B:
    case 0x0C:
      column_ = 0;
      break;
    default:
      ++column_;
      break;
  }
  gathered_ += static_cast<char>(byte);
}

void Console::fit(std::size_t columns) {
  // In redirected mode the column may pass the width: nothing fits then.
  const long room = static_cast<long>(width()) - column();
  const bool fits = columns < kNeverFits && static_cast<long>(columns) <= room;
  if (fits || column() == 0) return;
  if (display_) {
    std::vector<ScreenOp> ops;
    display_->line_end(ops);
    append_terminal_bytes(ops, utf8_, gathered_);
  } else {
    redirected_byte(0x0D);
  }
}

void Console::show_bytes(std::string_view bytes, std::vector<ScreenOp>& ops) {
  if (display_) {
    for (char c : bytes) display_->put(static_cast<unsigned char>(c), ops);
    return;
  }
  while (!bytes.empty()) {
    // The bytes up to the next special one go out unchanged, one column each.
    std::size_t plain = 0;
    while (plain < bytes.size() && !kRedirectedSpecial[static_cast<unsigned char>(bytes[plain])])
      ++plain;
    gathered_.append(bytes.substr(0, plain));
    column_ += static_cast<int>(plain);
    bytes.remove_prefix(plain);
    if (bytes.empty()) break;
    redirected_byte(static_cast<unsigned char>(bytes.front()));
    bytes.remove_prefix(1);
  }
}

void Console::show(std::string_view item, bool line_end) {
  fit(item.size());
  std::vector<ScreenOp> ops;
  show_bytes(item, ops);
  if (line_end) {
    if (display_) {
      display_->line_end(ops);
    } else {
      redirected_byte(0x0D);
    }
  }
  append_terminal_bytes(ops, utf8_, gathered_);
}

void Console::print_line_with_character(std::string_view before, char32_t character,
                                        std::string_view after) {
  const char32_t shown = shown_character(character);
  // A terminal that does not take UTF-8 gets "?", one column.
  const int columns = display_ && !utf8_ ? 1 : character_columns(shown);
  fit(before.size() + static_cast<std::size_t>(columns) + after.size());
  std::vector<ScreenOp> ops;
  show_bytes(before, ops);
  if (display_) {
    display_->put_character(shown, columns, ops);
  } else {
    append_utf8(shown, gathered_);
    column_ += columns;
  }
  show_bytes(after, ops);
  if (display_) {
    display_->line_end(ops);
  } else {
    redirected_byte(0x0D);
  }
  append_terminal_bytes(ops, utf8_, gathered_);
}

void Console::flush() {
  if (gathered_.empty()) return;
  os_.write_stdout(gathered_);
  gathered_.clear();
}

}  // namespace dovrane
