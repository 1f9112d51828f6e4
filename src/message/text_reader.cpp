#include "message/text_reader.h"

namespace dovrane {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;

}  // namespace

int TextLineReader::peek(const CallSite& where) {
  if (ended_) return -1;
  if (next_ == filled_) {
    IoResult read = context_.os.read_at(file_.handle(), file_offset_, buffer_, kChunk);
    if (read.error) context_.fail(*read.error, where);
    file_offset_ += read.count;
    filled_ = read.count;
    next_ = 0;
  }
  if (filled_ == 0 || buffer_[next_] == CTRL_Z) {
    ended_ = true;
    return -1;
  }
  return static_cast<unsigned char>(buffer_[next_]);
}

bool TextLineReader::at_end(const CallSite& where) {
  return peek(where) < 0;
}

std::string TextLineReader::read_line(std::size_t keep, const CallSite& where) {
  std::string line;
  bool after_lf = false;  // the last byte taken was a LF stored in this line
  auto store = [&](char byte) {
    if (line.size() < keep) line += byte;
  };
  for (int byte; (byte = peek(where)) >= 0;) {
    ++next_;
    const char c = static_cast<char>(byte);
    if (c == '\0') {
      after_lf = false;
      continue;
    }
    if (c == kCR && !after_lf) {
      if (peek(where) == kLF) ++next_;
      return line;
    }
    store(c);
    after_lf = c == kLF;
  }
  return line;
}

}  // namespace dovrane
