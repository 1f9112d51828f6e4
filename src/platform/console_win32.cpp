#include "platform/console_win32.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/windows_text.h"

namespace dovrane {

namespace {

// What the Ctrl-C handler needs to put the console back: set while the output mode is changed.
std::atomic<HANDLE> g_changed_output{nullptr};
std::atomic<DWORD> g_original_mode{0};

// Ctrl-C, Ctrl-Break or the console closing: the original mode first, then the system's own
// handling, which ends the process.
BOOL WINAPI restore_on_break(DWORD) {
  if (HANDLE output = g_changed_output.load()) ::SetConsoleMode(output, g_original_mode.load());
  return FALSE;
}

bool usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool is_lone_modifier(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

// Bytes that are not UTF-8 (none of the program's own are) show as "?" rather than not at all.
std::wstring wide_text(std::string_view utf8) {
  if (auto wide = windows_text::to_utf16<wchar_t>(utf8)) return *wide;
  std::wstring wide;
  for (char c : utf8) wide += static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'?';
  return wide;
}

}  // namespace

Win32Console::Win32Console() {
  input_ = ::GetStdHandle(STD_INPUT_HANDLE);
  output_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  error_ = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  input_is_console_ = usable(input_) && ::GetConsoleMode(input_, &mode);
  error_is_console_ = usable(error_) && ::GetConsoleMode(error_, &mode);
  output_is_console_ = usable(output_) && ::GetConsoleMode(output_, &original_mode_);
}

void Win32Console::enter_screen_mode() {
  if (screen_mode_ || !output_is_console_) return;
  screen_mode_ = true;
  g_original_mode = original_mode_;
  g_changed_output = output_;
  ::SetConsoleCtrlHandler(restore_on_break, TRUE);
  // The console keeps a glyph written in the last column waiting there until the next one, and a
  // LF moves down only: the program's own line ends (CR LF) and wrapping then hold exactly.
  const DWORD with_sequences = original_mode_ | ENABLE_PROCESSED_OUTPUT |
                               ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
  sequences_ = ::SetConsoleMode(output_, with_sequences) != 0;
  if (!sequences_) {
    // An older console: a glyph in the last column must not move the cursor on by itself, so that
    // the program's own wrapping does not make an empty line.
    ::SetConsoleMode(
        output_, (original_mode_ | ENABLE_PROCESSED_OUTPUT) & ~DWORD{ENABLE_WRAP_AT_EOL_OUTPUT});
  }
}

Win32Console::~Win32Console() {
  restore();
}

void Win32Console::restore() {
  if (!screen_mode_) return;
  ::SetConsoleMode(output_, original_mode_);
  g_changed_output = nullptr;
  screen_mode_ = false;
}

int Win32Console::width() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output_is_console_ && ::GetConsoleScreenBufferInfo(output_, &info) && info.dwSize.X > 0)
    return info.dwSize.X;
  return 80;
}

void Win32Console::write(std::string_view bytes) {
  if (!output_is_console_) {
    // A file, a pipe or a device: the bytes as they are, never through the C runtime's text mode.
    while (!bytes.empty() && usable(output_)) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!::WriteFile(output_, bytes.data(), chunk, &written, nullptr) || written == 0) return;
      bytes.remove_prefix(written);
    }
    return;
  }
  enter_screen_mode();
  if (sequences_) {
    write_wide(output_, bytes);
  } else {
    write_through_api(bytes);
  }
}

std::optional<std::string> Win32Console::write_text(bool to_error, std::string_view text) {
  const HANDLE handle = to_error ? error_ : output_;
  if (!(to_error ? error_is_console_ : output_is_console_)) {
    while (!text.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
      if (!usable(handle) || !::WriteFile(handle, text.data(), chunk, &written, nullptr) ||
          written == 0)
        return "the text could not be written (error " + std::to_string(::GetLastError()) + ")";
      text.remove_prefix(written);
    }
    return std::nullopt;
  }
  // The console's own mode, in which a line wraps at its end; each line starts at the left edge.
  if (handle == output_) restore();
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  if (!write_wide(handle, lines))
    return "the console took no more text (error " + std::to_string(::GetLastError()) + ")";
  return std::nullopt;
}

bool Win32Console::write_wide(HANDLE console, std::string_view utf8) {
  const std::wstring wide = wide_text(utf8);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t chunk = std::min<std::size_t>(rest.size(), 8192);
    // A surrogate pair stays in one piece.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// The console API standing in for the control sequences that the console cannot interpret; text,
// CR, LF and BEL go out as text, which the console's processed output handles.
void Win32Console::write_through_api(std::string_view bytes) {
  std::size_t text_start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ++i;
      continue;
    }
    write_wide(output_, bytes.substr(text_start, i - text_start));
    std::size_t end = i + 2;
    int parameter = -1;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
      parameter = std::max(parameter, 0) * 10 + (bytes[end] - '0');
      ++end;
    }
    if (end < bytes.size()) cursor_sequence(bytes[end], parameter);
    i = end + 1;
    text_start = i;
  }
  if (text_start < bytes.size()) write_wide(output_, bytes.substr(text_start));
}

void Win32Console::cursor_sequence(char final_byte, int parameter) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(output_, &info)) return;
  const SMALL_RECT window = info.srWindow;
  COORD cursor = info.dwCursorPosition;
  switch (final_byte) {
    case 'A':
      cursor.Y = std::max<SHORT>(static_cast<SHORT>(cursor.Y - 1), window.Top);
      break;
    case 'B':
      cursor.Y = std::min<SHORT>(static_cast<SHORT>(cursor.Y + 1), window.Bottom);
      break;
    case 'C':
      cursor.X =
          std::min<SHORT>(static_cast<SHORT>(cursor.X + 1), static_cast<SHORT>(info.dwSize.X - 1));
      break;
    case 'D':
      cursor.X = std::max<SHORT>(static_cast<SHORT>(cursor.X - 1), 0);
      break;
    case 'H':
      cursor = {window.Left, window.Top};
      break;
    case 'J':
      if (parameter == 2) {
        // The visible part of the screen buffer becomes blanks in the current colours; the
        // cursor stays (CSI H follows).
        const auto columns = static_cast<DWORD>(window.Right - window.Left + 1);
        for (SHORT row = window.Top; row <= window.Bottom; ++row) {
          DWORD done = 0;
          ::FillConsoleOutputCharacterW(output_, L' ', columns, {window.Left, row}, &done);
          ::FillConsoleOutputAttribute(output_, info.wAttributes, columns, {window.Left, row},
                                       &done);
        }
      }
      return;
    default:
      return;
  }
  ::SetConsoleCursorPosition(output_, cursor);
}

void Win32Console::wait_for_key() {
  ::Sleep(150);
  if (!input_is_console_) return;
  ::FlushConsoleInputBuffer(input_);
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!::ReadConsoleInputW(input_, &record, 1, &read) || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !is_lone_modifier(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  ::FlushConsoleInputBuffer(input_);
}

}  // namespace dovrane
