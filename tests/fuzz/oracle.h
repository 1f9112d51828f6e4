// What a run must do, worked out here from the rules alone and apart from the program, for the fuzz
// targets to hold the program's results against: the lines of a text file (read as UTF-8 where it
// is UTF-8), the composed message or the refusal of a character, the log block and where it goes,
// and what a delivery adds to the queue. Of the program it uses only the code page 437 table,
// which a unit test holds against the system's own mapping.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "support/bytes.h"

namespace dovrane::fuzz {

using test::le_signed;

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kCtrlZ = 0x1A;

// The text of a text file: everything before its first Ctrl-Z.
inline std::string text_of(const std::string& file) {
  return file.substr(0, file.find(kCtrlZ));
}

// The lines of a text file whose lines end in CR (CR LF counting as one line end): NUL dropped, a
// LF stored, a CR right after a stored LF stored too. Each line whole, not cut.
inline std::vector<std::string> lines_by_cr(const std::string& file) {
  const std::string text = text_of(file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string line;
    char previous = 0;  // the byte taken last in this line, 0 after a NUL or at its start
    for (;;) {
      if (at == text.size()) break;
      const char c = text[at++];
      if (c == '\0') {
        previous = 0;
        continue;
      }
      if (c == kCR && previous != kLF) {
        if (at < text.size() && text[at] == kLF) ++at;
        break;
      }
      line += c;
      previous = c;
    }
    lines.push_back(line);
  }
  return lines;
}

// The lines of a text file that holds no CR: each LF ends a line and is not stored; NUL dropped.
inline std::vector<std::string> lines_by_lf(const std::string& file) {
  const std::string text = text_of(file);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string line;
    while (at < text.size() && text[at] != kLF) {
      if (text[at] != '\0') line += text[at];
      ++at;
    }
    if (at < text.size()) ++at;  // the LF
    lines.push_back(line);
  }
  return lines;
}

// The code points of `text` when it is well-formed UTF-8 (Unicode's Table 3-7: no overlong
// form, no surrogate, nothing above U+10FFFF), else nothing.
inline std::optional<std::vector<char32_t>> utf8_code_points(const std::string& text) {
  std::vector<char32_t> code_points;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto first = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t value = first;
    if (first >= 0xF0) {
      length = 4;
      value = first & 0x07u;
    } else if (first >= 0xE0) {
      length = 3;
      value = first & 0x0Fu;
    } else if (first >= 0xC0) {
      length = 2;
      value = first & 0x1Fu;
    } else if (first >= 0x80) {
      return std::nullopt;  // a continuation byte first
    }
    if (first >= 0xF8 || at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if (next < 0x80 || next > 0xBF) return std::nullopt;
      value = (value << 6) | (next & 0x3Fu);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return std::nullopt;
    code_points.push_back(value);
    at += length;
  }
  return code_points;
}

// What one character of a UTF-8 text becomes: its bytes in the message ("" when it is dropped),
// or nothing when the players' screens cannot show it.
inline std::optional<std::string> cp437_bytes(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  auto one_of = [c](std::initializer_list<char32_t> list) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  if (one_of({0x2018, 0x2019, 0x201A, 0x201B, 0x2032})) return "'";
  if (one_of({0x201C, 0x201D, 0x201E, 0x201F, 0x2033})) return "\"";
  if (one_of({0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2212})) return "-";
  if (c == 0x2026) return "...";
  if (one_of({0x00A0, 0x202F, 0x205F, 0x3000}) || (c >= 0x2000 && c <= 0x200A)) return " ";
  if (one_of({0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF})) return "";
  // The code page's own characters, from 0x80 to 0xF2, looked for one by one.
  for (int byte = 0x80; byte <= 0xF2; ++byte)
    if (cp437_character(static_cast<unsigned char>(byte)) == c)
      return std::string(1, static_cast<char>(byte));
  return std::nullopt;
}

// Stands in a converted text for a character that the screens cannot show: no character becomes
// this byte.
constexpr char kRefused = static_cast<char>(0xFF);

// The text that the reading rules read: before its first Ctrl-Z; when that is UTF-8 and holds a
// byte above 0x7F, converted character by character, with kRefused for each character that has
// no bytes in the message, whose code points go to `refused` in order. A text that is not
// converted holds no refusal, whatever its bytes.
struct Readable {
  std::string text;
  bool converted = false;
  std::vector<char32_t> refused;
};

inline Readable readable_text(const std::string& file) {
  const std::string text = text_of(file);
  const auto code_points = utf8_code_points(text);
  const bool high = std::any_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  if (!code_points || !high) return {text};
  Readable readable{"", true, {}};
  for (const char32_t c : *code_points) {
    if (const auto bytes = cp437_bytes(c)) {
      readable.text += *bytes;
    } else {
      readable.text += kRefused;
      readable.refused.push_back(c);
    }
  }
  return readable;
}

// A character that the message would hold and the screens cannot show: the file line and the
// character.
struct Refusal {
  std::size_t line;
  char32_t character;
};

// What composing the file gives: the message (its lines, title and stamp included, each ending in
// CR), or the refusal that stops the run instead.
struct Composed {
  std::vector<std::string> message;
  std::optional<Refusal> refused;
};

// The lines are read by their CRs, or by their LFs when the text holds no CR, as the platform
// here (the fake's default, as POSIX) reads text files.
inline Composed composed(const std::string& file, bool no_title, bool no_stamp,
                         const std::string& stamp) {
  const Readable readable = readable_text(file);
  const std::string& text = readable.text;
  const std::vector<std::string> lines =
      text.find(kCR) == std::string::npos ? lines_by_lf(text) : lines_by_cr(text);
  Composed result;
  std::size_t next = 0;
  std::size_t refused_before = 0;  // the refused characters in the lines before `next`
  for (std::size_t slot = 1; slot <= 21; ++slot) {
    // The end of the file stops the message before every slot, the title's and stamp's too.
    if (next == lines.size()) break;
    if (slot == 1 && !no_title) {
      result.message.push_back("<<< HOST message >>>\r");
    } else if (slot == 2 && !no_stamp) {
      result.message.push_back("Turn time stamp " + stamp.substr(0, 10) + " " +
                               stamp.substr(10, 8) + "\r");
    } else {
      const std::string& line = lines[next++];
      const std::string kept = line.substr(0, 40);
      const std::size_t at = readable.converted ? kept.find(kRefused) : std::string::npos;
      if (at != std::string::npos && !result.refused) {
        const auto before = static_cast<std::size_t>(
            std::count(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(at), kRefused));
        result.refused = Refusal{next, readable.refused[refused_before + before]};
      }
      refused_before += static_cast<std::size_t>(std::count(line.begin(), line.end(), kRefused));
      result.message.push_back(kept + "\r");
    }
  }
  return result;
}

// The messages that the file may give (there is one; none when it is refused).
inline std::vector<std::vector<std::string>> possible_messages(const std::string& file,
                                                               bool no_title, bool no_stamp,
                                                               const std::string& stamp) {
  Composed result = composed(file, no_title, no_stamp, stamp);
  if (result.refused) return {};
  return {result.message};
}

// The log after a block for `message` was appended to `log`: the block goes where the text ends,
// at the first Ctrl-Z among the last 128 bytes, else at the end, over what stands there.
inline std::string log_after(const std::string& log, const std::vector<std::string>& message) {
  std::string block;
  for (const std::string& line : message) block += line + "\n";
  block += std::string(40, '-') + "\r\n";
  const std::size_t from = log.size() > 128 ? log.size() - 128 : 0;
  std::size_t at = log.find(kCtrlZ, from);
  if (at == std::string::npos) at = log.size();
  std::string after = log;
  if (after.size() < at + block.size()) after.resize(at + block.size());
  after.replace(at, block.size(), block);
  return after;
}

// The queue that messpnt.ext holds: its count and, when the count is not negative, where the next
// copy goes in mess.ext (counted from 1).
struct QueueHead {
  std::int64_t count = 0;
  std::int64_t next = 1;
};

inline QueueHead head_of(const std::string& pointers) {
  QueueHead head;
  head.count = le_signed(pointers, 0, 2);
  if (head.count > 0) {
    const auto last = 2 + 8 * static_cast<std::size_t>(head.count - 1);
    head.next = le_signed(pointers, last + 2, 4) + le_signed(pointers, last + 6, 2);
  }
  return head;
}

// The exit status of a run without faults that delivers `message` to `slots`, once the log is
// written: 5 for a byte that cannot be encoded, 6 for a count or a position that would pass its
// limit (with or without a slot in use), 63 for a negative count or a next position below 1, else
// 0.
inline int delivery_status(const std::string& pointers, const std::vector<std::string>& message,
                           const std::array<std::int16_t, 11>& slots) {
  std::int64_t length = 0;
  for (const std::string& line : message) {
    for (char c : line)
      if (static_cast<unsigned char>(c) > 242) return 5;
    length += static_cast<std::int64_t>(line.size());
  }
  const QueueHead head = head_of(pointers);
  std::int64_t recipients = 0;
  for (std::int16_t word : slots) recipients += word != 0;
  // The limits are checked before the first seek: a count past 32,767 is 6 even where the last
  // record (beyond the file, read as zeros) gives a next free position below 1. Positions are
  // signed 32-bit: the next free position, and the last byte of the last copy.
  if (head.count + recipients > 32767) return 6;
  if (head.next > 0x7FFFFFFF || head.next + length * recipients - 1 > 0x7FFFFFFF) return 6;
  if (head.count < 0 || head.next < 1) return 63;
  return 0;
}

inline std::string encoded(const std::vector<std::string>& message) {
  std::string copy;
  for (const std::string& line : message)
    for (char c : line) copy += static_cast<char>(static_cast<unsigned char>(c) + 13);
  return copy;
}

}  // namespace dovrane::fuzz
