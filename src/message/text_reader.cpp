#include "message/text_reader.h"

#include <algorithm>
#include <cstring>

#include "base/byte_search.h"

namespace dovrane {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;

// The first `byte` in [from, to), or null.
const char* find(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

}  // namespace

TextLineReader::TextLineReader(Context& context, const OpenFile& file)
    : context_(context),
      file_(file),
      line_end_(context.os.text_files_may_end_lines_in_lf() ? LineEnd::undecided : LineEnd::cr) {}

void TextLineReader::read_block(std::uint64_t offset, const CallSite& where) {
  // The file is read as it was when it was opened: where its size is known, no read goes past it,
  // and its end costs no read of its own.
  std::size_t wanted = kBlock;
  if (const auto size = file_.size_at_open())
    wanted = *size <= offset
                 ? 0
                 : static_cast<std::size_t>(std::min<std::uint64_t>(*size - offset, kBlock));
  IoResult read{0, std::nullopt};
  if (wanted > 0) read = context_.os.read_at(file_.handle(), offset, buffer_, wanted);
  if (read.error) context_.fail(*read.error, where);
  file_offset_ = offset + read.count;
  filled_ = read.count;
  next_ = 0;
  last_block_ = read.count < kBlock;  // a read stops short only at the end of the file
}

void TextLineReader::end_file_at(const char* ctrl_z) {
  filled_ = static_cast<std::size_t>(ctrl_z - buffer_);
  last_block_ = true;
}

bool TextLineReader::fill(const CallSite& where) {
  if (next_ == filled_ && !last_block_) read_block(file_offset_, where);
  if (next_ < filled_ && buffer_[next_] == CTRL_Z) end_file_at(buffer_ + next_);
  return next_ < filled_;
}

bool TextLineReader::cr_in_buffer(std::size_t from) {
  const char* const end = buffer_ + filled_;
  const char* const stop = find_first_of_bytes<CTRL_Z, kCR>(buffer_ + from, end);
  if (stop == end) return false;
  if (*stop == kCR) return true;
  end_file_at(stop);
  return false;
}

bool TextLineReader::cr_ahead(const CallSite& where) {
  if (cr_in_buffer(next_)) return true;
  if (last_block_) return false;
  // The buffer is a whole block here, so the read position is this far into the file.
  const std::uint64_t resume = file_offset_ - filled_ + next_;
  bool found = false;
  do {
    read_block(file_offset_, where);
    found = cr_in_buffer(0);
  } while (!found && !last_block_);
  read_block(resume, where);
  return found;
}

void TextLineReader::decide(char line_end_byte, const CallSite& where) {
  line_end_ = line_end_byte == kLF && !cr_ahead(where) ? LineEnd::lf : LineEnd::cr;
}

bool TextLineReader::at_end(const CallSite& where) {
  return !fill(where);
}

std::string TextLineReader::read_line(std::size_t keep, const CallSite& where) {
  std::string line;
  line.reserve(keep + 1);  // room for the CR that the composer adds
  bool after_lf = false;   // the last byte taken belongs to this line and is a LF
  while (fill(where)) {
    // The bytes up to the next one that may end the line are taken as a run: NULs are dropped,
    // the others stored while there is room; the rest of a long line is only searched. One
    // search finds the end of the run, and a Ctrl-Z before it ends the file there.
    const char* const from = buffer_ + next_;
    const char* stop = buffer_ + filled_;
    switch (line_end_) {
      case LineEnd::cr:
        stop = find_first_of_bytes<CTRL_Z, kCR>(from, stop);
        break;
      case LineEnd::lf:
        stop = find_first_of_bytes<CTRL_Z, kLF>(from, stop);
        break;
      case LineEnd::undecided:
        stop = find_first_of_bytes<CTRL_Z, kCR, kLF>(from, stop);
        break;
    }
    if (stop != buffer_ + filled_ && *stop == CTRL_Z) end_file_at(stop);
    const char* const end = buffer_ + filled_;
    for (const char* byte = from; byte < stop && line.size() < keep;) {
      const char* run_end = std::min(stop, byte + (keep - line.size()));
      const char* nul = find(byte, run_end, '\0');
      if (nul) run_end = nul;
      line.append(byte, run_end);
      byte = nul ? nul + 1 : run_end;
    }
    if (stop > from) after_lf = stop[-1] == kLF;  // a NUL in between breaks the link
    next_ = static_cast<std::size_t>(stop - buffer_);
    if (stop == end) continue;

    const char line_end_byte = *stop;
    if (line_end_ == LineEnd::undecided) {
      decide(line_end_byte, where);  // may read the buffer again: start over from the read position
      continue;
    }
    ++next_;
    if (line_end_ == LineEnd::lf) return line;
    if (after_lf) {  // a CR directly after a LF is data
      if (line.size() < keep) line += kCR;
      after_lf = false;
      continue;
    }
    if (fill(where) && buffer_[next_] == kLF) ++next_;
    return line;
  }
  return line;
}

}  // namespace dovrane
