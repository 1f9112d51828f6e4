// What the program writes to a redirected standard output around the message: the banner, the
// usage screen, the error and usage screen and the failure report, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dovrane::test {

// The first thing every run shows.
inline const std::string kBanner = "\r\nDovrane 1.2 - Automatic message from host to players\r\n";

// What `dovrane --version` prints, and nothing else: the line that scripts parse.
inline const std::string kVersionLine = "dovrane 1.2\n";

// The usage screen, as it follows the banner (help) or the error line.
inline const std::string kUsage =
    "\r\n"
    " Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]\r\n"
    "        [gamedir] is the directory with the game data files\r\n"
    "        [filename] if not specified defaults to dovrane.txt\r\n"
    "        /NDT do not insert the default title <<< HOST message >>>\r\n"
    "        /NTS do not insert turn time stamp in the message\r\n"
    "\r\n"
    " Write to the author:\r\n"
    "  The Dovrane developers <dovrane@example.org>\r\n"
    "  Please give the version, the command line and what the screen showed\r\n"
    "\r\n";

// The whole error and usage screen for an error text that fits after " Error: " (72 bytes at
// most). A longer text starts on the next line: pass it with "\r\n" in front.
inline std::string error_screen(const std::string& text) {
  return kBanner + "\r\n Error: " + text + "\r\n" + kUsage;
}

// What the console shows of message text on a redirected standard output: every CR and every LF
// as CR LF, NUL as nothing, every other byte as it is.
inline std::string echoed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

// The title line, and the stamp line of the turn stamp that write_game puts in nextturn.hst.
inline const std::string kTitleLine = "<<< HOST message >>>\r";
inline const std::string kStampLine = "Turn time stamp 12-22-2026 10:23:00\r";

// The message `lines` back to back: a copy's plain bytes, as the log and mess.ext hold them.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

// The whole output of a completed run on a redirected standard output: the banner, a line end,
// the message `lines` (each ending in CR) as the console shows them, a line end.
inline std::string message_echo(const std::vector<std::string>& lines) {
  return kBanner + "\r\n" + echoed(joined(lines)) + "\r\n";
}

// The failure stop's report of the error `text`, with the code position shown as `address`.
inline std::string failure_report(const std::string& text, const std::string& address) {
  return "\r\n" + text + " in line 0 of module DOVRANE  at address " + address + "\r\n";
}

// The failure report with its code address masked as masked() leaves it: the address depends on
// where in the source the failing call stands, which no black-box test should pin down.
inline std::string masked_report(const std::string& text) {
  return failure_report(text, "####:####");
}

// `out` with the code address of every failure report in it ("XXXX:XXXX" in upper-case
// hexadecimal) replaced by "####:####".
inline std::string masked(std::string out) {
  const std::string marker = " in line 0 of module DOVRANE  at address ";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    const std::size_t address = at + marker.size();
    if (address + 9 > out.size() || out[address + 4] != ':') continue;
    bool all_hex = true;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u})
      all_hex = all_hex && is_hex(out[address + i]);
    if (all_hex) out.replace(address, 9, "####:####");
  }
  return out;
}

}  // namespace dovrane::test
