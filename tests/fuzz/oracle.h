// What a run must do, worked out here from the rules alone and apart from the program, for the fuzz
// targets to hold the program's results against: the lines of a text file, the composed message,
// the log block and where it goes, and what a delivery adds to the queue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovrane::fuzz {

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

// The messages that the file may give (there is one): read by its CRs, or by its LFs when it holds
// no CR before its end, as the platform here (the fake's default, as POSIX) reads text files.
// Each message is its lines, title and stamp included, each ending in CR.
inline std::vector<std::vector<std::string>> possible_messages(const std::string& file,
                                                               bool no_title, bool no_stamp,
                                                               const std::string& stamp) {
  std::vector<std::vector<std::string>> messages;
  auto compose = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> message;
    std::size_t next = 0;
    for (std::size_t slot = 1; slot <= 21; ++slot) {
      // The end of the file stops the message before every slot, the title's and stamp's too.
      if (next == lines.size()) break;
      if (slot == 1 && !no_title) {
        message.push_back("<<< HOST message >>>\r");
      } else if (slot == 2 && !no_stamp) {
        message.push_back("Turn time stamp " + stamp.substr(0, 10) + " " + stamp.substr(10, 8) +
                          "\r");
      } else {
        message.push_back(lines[next++].substr(0, 40) + "\r");
      }
    }
    messages.push_back(message);
  };
  if (text_of(file).find(kCR) == std::string::npos) {
    compose(lines_by_lf(file));
  } else {
    compose(lines_by_cr(file));
  }
  return messages;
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

inline std::int64_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    value = (value << 8) | (index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u);
  }
  const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

// The queue that messpnt.ext holds: its count and, when the count is not negative, where the next
// copy goes in mess.ext (counted from 1).
struct QueueHead {
  std::int64_t count = 0;
  std::int64_t next = 1;
};

inline QueueHead head_of(const std::string& pointers) {
  QueueHead head;
  head.count = little_endian(pointers, 0, 2);
  if (head.count > 0) {
    const auto last = 2 + 8 * static_cast<std::size_t>(head.count - 1);
    head.next = little_endian(pointers, last + 2, 4) + little_endian(pointers, last + 6, 2);
  }
  return head;
}

// The exit status of a run without faults that delivers `message` to `slots`, once the log is
// written: 5 for a byte that cannot be encoded, 63 for a negative count or a next position below
// 1, 6 for a count or a start that would pass its limit, else 0.
inline int delivery_status(const std::string& pointers, const std::vector<std::string>& message,
                           const std::array<std::int16_t, 11>& slots) {
  std::int64_t length = 0;
  for (const std::string& line : message) {
    for (char c : line)
      if (static_cast<unsigned char>(c) > 242) return 5;
    length += static_cast<std::int64_t>(line.size());
  }
  const QueueHead head = head_of(pointers);
  if (head.count < 0 || head.next < 1) return 63;
  std::int64_t recipients = 0;
  for (std::int16_t word : slots) recipients += word != 0;
  if (head.count + recipients > 32767) return 6;
  if (recipients > 0 && head.next + length * (recipients - 1) > 0x7FFFFFFF) return 6;
  return 0;
}

inline std::string encoded(const std::vector<std::string>& message) {
  std::string copy;
  for (const std::string& line : message)
    for (char c : line) copy += static_cast<char>(static_cast<unsigned char>(c) + 13);
  return copy;
}

}  // namespace dovrane::fuzz
