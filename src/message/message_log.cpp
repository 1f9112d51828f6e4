#include "message/message_log.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

namespace {

constexpr std::size_t kTailSearched = 128;

// Reads the up to 128 bytes before `size` and `extra` bytes more into `tail`; the bytes read.
std::size_t read_tail(Context& context, const OpenFile& log, std::uint64_t size, std::size_t extra,
                      char* tail, const CallSite& where) {
  const std::uint64_t searched = std::min<std::uint64_t>(size, kTailSearched);
  IoResult read = context.os.read_at(log.handle(), size - searched, tail,
                                     static_cast<std::size_t>(searched) + extra);
  if (read.error) context.fail(*read.error, where);
  return read.count;
}

// Where the existing text of the log ends: at the first Ctrl-Z among its last 128 bytes, else at
// its physical end. It is found under the log's lock, since another run may have appended since
// the open. The tail before the size that the open saw is read with one byte more, so that the
// read itself shows whether that size still holds (it stops at that size); only where it does not
// is the size asked for.
std::uint64_t end_of_text(Context& context, const OpenFile& log, const CallSite& where) {
  char tail[kTailSearched + 1];
  std::uint64_t size = 0;
  std::size_t read = 0;
  const std::optional<std::uint64_t> at_open = log.size_at_open();
  if (at_open) {
    size = *at_open;
    read = read_tail(context, log, size, 1, tail, where);
  }
  if (!at_open || read != std::min<std::uint64_t>(size, kTailSearched)) {
    if (auto failure = context.os.file_size(log.handle(), size)) context.fail(*failure, where);
    read = read_tail(context, log, size, 0, tail, where);
  }
  const std::uint64_t from = size - std::min<std::uint64_t>(size, kTailSearched);
  const char* const begin = tail;
  const char* const end = begin + std::min<std::uint64_t>(read, size - from);
  const char* const ctrl_z = std::find(begin, end, CTRL_Z);
  return ctrl_z == end ? size : from + static_cast<std::uint64_t>(ctrl_z - begin);
}

}  // namespace

LogAppend::LogAppend(Context& context, const GameDirectory& directory)
    : log_(open_file(context, directory, LOG_NAME, OpenIntent::read_write_create)) {
  log_->lock();
  start_ = end_of_text(context, *log_, CallSite::current());
}

void LogAppend::write(std::string block) {
  log_->write_on_close(start_, std::move(block));
  log_->sync();
  log_->close();
}

void append_message_log(Context& context, const GameDirectory& directory,
                        const MessageLines& message, const SlotList& to) {
  context.console.print_line("");
  LogAppend log(context, directory);
  constexpr std::string_view kTo = "To: ";
  std::string block;
  block.reserve(message.bytes() + message.count() + kTo.size() + 3 * to.size() + 2 +
                LOG_SEPARATOR.size());
  for (const std::string& line : message.lines) {
    context.console.print(line);
    block += line;
    block += '\n';
  }
  if (!to.empty()) block.append(kTo).append(slot_numbers_text(to)).append("\r\n");
  block += LOG_SEPARATOR;
  context.console.print_line("");
  // The block is on the disk before any message file is touched: a message is never queued
  // without its record in the log.
  log.write(std::move(block));
}

}  // namespace dovrane
