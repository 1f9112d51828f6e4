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
//
// Where the platform says that its text files may end lines in LF, a file that holds no CR before
// its end is read with LF line ends instead: each LF ends a line and is not stored. A file with a
// CR is read by the CR rules above. Bytes before the file's first CR or LF read the same either
// way, so the question is settled only there: a CR settles it at once; at a LF the rest of the
// file is searched for a CR, block by block, and the current block is read again.
class TextLineReader {
 public:
  TextLineReader(Context& context, const OpenFile& file);

  // True when no byte is left before the end of the file; consumes nothing.
  bool at_end(const CallSite& where = CallSite::current());
  // The next line, read to its end, of which only the first `keep` bytes are returned; call it
  // only when at_end() is false.
  std::string read_line(std::size_t keep = MAX_TEXT_LINE_LENGTH,
                        const CallSite& where = CallSite::current());

  // The size of a read: large enough that a long line costs few reads, and a short file is one.
  static constexpr std::size_t kBlock = 64 * 1024;

 private:
  enum class LineEnd {
    cr,         // CR ends a line, LF is data
    lf,         // LF ends a line; the file holds no CR
    undecided,  // LF may end lines, and no CR or LF has been met yet
  };

  // Makes sure that a byte is waiting at the read position; false at the end of the file.
  bool fill(const CallSite& where);
  // Reads the block at `offset` into the buffer. A Ctrl-Z in it is not searched for here: every
  // search that passes over the buffer looks for it too, and ends the file where it meets one.
  void read_block(std::uint64_t offset, const CallSite& where);
  // Ends the file at the Ctrl-Z at `ctrl_z` in the buffer.
  void end_file_at(const char* ctrl_z);
  // Whether a CR stands in the buffer from `from` on, before the end of the file.
  bool cr_in_buffer(std::size_t from);
  // Whether a CR stands anywhere from the read position to the end of the file. Keeps the read
  // position, though it may read the rest of the file and then the current block again.
  bool cr_ahead(const CallSite& where);
  // Settles the line end for the CR or LF at the read position.
  void decide(char line_end_byte, const CallSite& where);

  Context& context_;
  const OpenFile& file_;
  LineEnd line_end_;
  // Bytes in buffer_, as read, up to the end of the file once it has been met there. No Ctrl-Z
  // stands before the read position: a search that meets one ends the file there.
  std::size_t filled_ = 0;
  std::size_t next_ = 0;           // read position in buffer_
  std::uint64_t file_offset_ = 0;  // of the byte after the block in buffer_
  bool last_block_ = false;        // no byte of the file is left after those in buffer_
  // Aligned to a cache line: the kernel copies a read into a misaligned buffer several times
  // more slowly.
  alignas(64) char buffer_[kBlock];
};

}  // namespace dovrane
