#include "run/console.h"

#include <array>
#include <vector>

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

void Console::show(std::string_view item, bool line_end) {
  // In redirected mode the column may pass the width: nothing fits then.
  const long room = static_cast<long>(width()) - column();
  const bool fits = item.size() < kNeverFits && static_cast<long>(item.size()) <= room;
  const bool new_line_first = !fits && column() != 0;
  if (display_) {
    std::vector<ScreenOp> ops;
    if (new_line_first) display_->line_end(ops);
    for (char c : item) display_->put(static_cast<unsigned char>(c), ops);
    if (line_end) display_->line_end(ops);
    append_terminal_bytes(ops, utf8_, gathered_);
    return;
  }
  if (new_line_first) redirected_byte(0x0D);
  while (!item.empty()) {
    // The bytes up to the next special one go out unchanged, one column each.
    std::size_t plain = 0;
    while (plain < item.size() && !kRedirectedSpecial[static_cast<unsigned char>(item[plain])])
      ++plain;
    gathered_.append(item.substr(0, plain));
    column_ += static_cast<int>(plain);
    item.remove_prefix(plain);
    if (item.empty()) break;
    redirected_byte(static_cast<unsigned char>(item.front()));
    item.remove_prefix(1);
  }
  if (line_end) redirected_byte(0x0D);
}

void Console::flush() {
  if (gathered_.empty()) return;
  os_.write_stdout(gathered_);
  gathered_.clear();
}

}  // namespace dovrane
