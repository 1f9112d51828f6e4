// The console services of the Windows platform: whether the standard handles are the console,
// its width, output in both modes and the key wait.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace dovrane {

class Win32Console {
 public:
  // Looks at the standard handles once. The console's mode is changed only for Dovrane's screens:
  // at their first write, for ECMA-48 control sequences (or, where that cannot be set, for the
  // console API to stand in for them); the original mode comes back on destruction, through
  // restore(), on Ctrl-C, and before plain text is written.
  Win32Console();
  ~Win32Console();
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  // A handle is the console when GetConsoleMode succeeds on it: the NUL device, a file and a pipe
  // are not.
  bool input_is_console() const { return input_is_console_; }
  bool output_is_console() const { return output_is_console_; }
  // The screen buffer's column count; 80 when it cannot be read or is 0.
  int width() const;

  // Dovrane's screens. On the console: UTF-8 text with CR, LF, BEL and the cursor sequences CSI A,
  // B, C, D, H and 2J, as UTF-16 through WriteConsoleW. Elsewhere: the bytes unchanged through
  // WriteFile. All of it is written before this returns; failures are ignored.
  void write(std::string_view bytes);

  // Plain UTF-8 text with LF line ends to standard output or, with `to_error`, standard error. On
  // the console: as UTF-16 with CR LF line ends, in the console's own mode, which wraps at the end
  // of the line. Elsewhere: the bytes unchanged. Returns the system's description of a failure.
  std::optional<std::string> write_text(bool to_error, std::string_view text);

  // Pauses about 150 ms, discards pending input, then waits for a key press that is not a lone
  // Shift, Ctrl or Alt, and discards what else came in. Ends at once when the input cannot be
  // read.
  void wait_for_key();

  // Puts the console's original output mode back.
  void restore();

 private:
  // Sets the console's mode for the screens, once.
  void enter_screen_mode();
  void write_through_api(std::string_view bytes);
  // UTF-8 text as UTF-16 to the console `console`; false when a write failed.
  bool write_wide(HANDLE console, std::string_view utf8);
  void cursor_sequence(char final_byte, int parameter);

  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE error_ = nullptr;
  bool input_is_console_ = false;
  bool output_is_console_ = false;
  bool error_is_console_ = false;
  bool screen_mode_ = false;  // the mode for the screens is set
  bool sequences_ = false;    // the console interprets ECMA-48 sequences itself
  DWORD original_mode_ = 0;
};

}  // namespace dovrane
