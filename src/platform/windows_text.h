// Text between the program and the Windows system: the program works in UTF-8, the system in
// UTF-16. The conversions are exact both ways for every UTF-16 string, unpaired surrogates
// included (they take the three-byte form that a code point of theirs would have), so that every
// name that the system can give can be handed back to it. Nothing here calls the system, so the
// rules are the same, and tested, on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace dovrane::windows_text {

// The UTF-8 form of a UTF-16 string.
template <typename Char16>
std::string to_utf8(std::basic_string_view<Char16> wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<std::uint16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(c, out);
  }
  return out;
}

// The UTF-16 form of a UTF-8 string; nullopt when the bytes are not UTF-8 (a stray or missing
// continuation byte, an overlong form, a code point past U+10FFFF).
template <typename Char16>
std::optional<std::basic_string<Char16>> to_utf16(std::string_view utf8) {
  std::basic_string<Char16> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length;
    char32_t c;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > utf8.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
      return std::nullopt;
    if (c < 0x10000) {
      out += static_cast<Char16>(c);
    } else {
      out += static_cast<Char16>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<Char16>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += length;
  }
  return out;
}

// What follows the program name in a command line, skipped as the C runtime skips it: the first
// character always belongs to the name, quote marks switch quoting on and off, and the name ends
// at the first blank (space or TAB) outside quotes. The blank and all after it are the tail.
template <typename Char16>
std::basic_string_view<Char16> after_program_name(std::basic_string_view<Char16> command_line) {
  std::size_t i = 0;
  bool quoted = false;
  while (i < command_line.size()) {
    if (command_line[i] == Char16('"')) quoted = !quoted;
    ++i;
    if (i < command_line.size() && !quoted &&
        (command_line[i] == Char16(' ') || command_line[i] == Char16('\t'))) {
      break;
    }
  }
  return command_line.substr(i);
}

// Whether a path component is one of the names that Windows takes for a device in every directory:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (the digits 1 to 3 also as superscripts), CONIN$
// and CONOUT$, in any letter case, with or without an extension, with blanks after the name.
inline bool is_device_name(std::string_view component) {
  std::string_view name = component.substr(0, component.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  const std::string_view port(upper);
  if (port.substr(0, 3) != "COM" && port.substr(0, 3) != "LPT") return false;
  const std::string_view number = port.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // U+00B9, U+00B2 and U+00B3 in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The form in which the system takes the full path `full` ("C:\a\b", a drive letter, a colon and
// a backslash first) whatever its length: as it is when it is shorter than the system's classic
// limit of 260 characters, else in the "\\?\" form, which has no such limit but is taken
// literally. The short form drops trailing dots and blanks of each name; so that both forms name
// the same file, those are dropped from every component of the long form here.
template <typename Char16>
std::basic_string<Char16> system_path(std::basic_string_view<Char16> full) {
  constexpr std::size_t kClassicLimit = 260;
  if (full.size() < kClassicLimit) return std::basic_string<Char16>(full);
  std::basic_string<Char16> out;
  for (char c : std::string_view("\\\\?\\")) out += static_cast<Char16>(c);
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find(Char16('\\'), start);
    if (end == std::basic_string_view<Char16>::npos) end = full.size();
    std::basic_string_view<Char16> name = full.substr(start, end - start);
    const std::basic_string_view<Char16> whole = name;
    while (!name.empty() && (name.back() == Char16('.') || name.back() == Char16(' ')))
      name.remove_suffix(1);
    // A name of dots and blanks alone is left as it is.
    out += name.empty() ? whole : name;
    if (end == full.size()) break;
    out += Char16('\\');
    start = end + 1;
  }
  return out;
}

}  // namespace dovrane::windows_text
