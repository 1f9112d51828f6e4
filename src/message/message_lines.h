// The composed message: up to 21 lines, each ending in one CR.
#pragma once

#include <string>
#include <vector>

namespace dovrane {

inline constexpr std::size_t MAX_MESSAGE_LINES = 21;
inline constexpr std::size_t MAX_TEXT_LINE_LENGTH = 40;
// Where the text of a text file (the message file, the log) ends, when it comes before the end.
inline constexpr char CTRL_Z = 0x1A;

struct MessageLines {
  // Slot 1 first; at most MAX_MESSAGE_LINES, each a byte string ending in CR (0x0D).
  std::vector<std::string> lines;

  std::size_t count() const { return lines.size(); }
  // The bytes of all the lines together.
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    return total;
  }
};

}  // namespace dovrane
