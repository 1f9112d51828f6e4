// Lines of the host's message text file.
#pragma once

#include <cstdint>
#include <string>

#include "gamedir/context.h"
#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

// Reads lines from an open text file. The file ends at its physical end or at its first Ctrl-Z.
// NUL bytes are dropped. A CR ends a line (a LF right after it belongs to the line end) unless it
// directly follows a LF stored in the line; LF is stored and never ends a line.
class TextLineReader {
 public:
  TextLineReader(Context& context, const OpenFile& file) : context_(context), file_(file) {}

  // True when no byte is left before the end of the file; consumes nothing.
  bool at_end(const CallSite& where = CallSite::current());
  // The next line, read to its end, of which only the first `keep` bytes are returned; call it
  // only when at_end() is false.
  std::string read_line(std::size_t keep = MAX_TEXT_LINE_LENGTH,
                        const CallSite& where = CallSite::current());

 private:
  // The byte at the read position, or -1 at the end of the file.
  int peek(const CallSite& where);

  static constexpr std::size_t kChunk = 4096;

  Context& context_;
  const OpenFile& file_;
  char buffer_[kChunk];
  std::size_t filled_ = 0;         // bytes in buffer_
  std::size_t next_ = 0;           // read position in buffer_
  std::uint64_t file_offset_ = 0;  // of the byte after the buffer
  bool ended_ = false;
};

}  // namespace dovrane
