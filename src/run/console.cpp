#include "run/console.h"

#include <vector>

namespace dovrane {

namespace {

constexpr std::size_t kNeverFits = 256;

}  // namespace

Console::Console(Platform& os) : os_(os) {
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

void Console::redirected_byte(unsigned char byte, std::string& out) {
  switch (byte) {
    case 0x0D:
    case 0x0A:
      out += "\r\n";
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
  out += static_cast<char>(byte);
}

void Console::show(std::string_view item, bool line_end) {
  // In redirected mode the column may pass the width: nothing fits then.
  const long room = static_cast<long>(width()) - column();
  const bool fits = item.size() < kNeverFits && static_cast<long>(item.size()) <= room;
  const bool new_line_first = !fits && column() != 0;
  std::string out;
  if (display_) {
    std::vector<ScreenOp> ops;
    if (new_line_first) display_->line_end(ops);
    for (char c : item) display_->put(static_cast<unsigned char>(c), ops);
    if (line_end) display_->line_end(ops);
    append_terminal_bytes(ops, utf8_, out);
  } else {
    if (new_line_first) redirected_byte(0x0D, out);
    for (char c : item) redirected_byte(static_cast<unsigned char>(c), out);
    if (line_end) redirected_byte(0x0D, out);
  }
  os_.write_stdout(out);
}

}  // namespace dovrane
