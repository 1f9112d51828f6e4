#include "message/message_log.h"

#include <algorithm>
#include <string>

#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

namespace {

constexpr std::size_t kTailSearched = 128;

// Where the existing text of the log ends: at the first Ctrl-Z among its last 128 bytes, else at
// its physical end.
std::uint64_t end_of_text(Context& context, const OpenFile& log, const CallSite& where) {
  std::uint64_t size = 0;
  if (auto failure = context.os.file_size(log.handle(), size)) context.fail(*failure, where);
  if (size == 0) return 0;
  const std::uint64_t from = size - std::min<std::uint64_t>(size, kTailSearched);
  char tail[kTailSearched];
  IoResult read = context.os.read_at(log.handle(), from, tail, kTailSearched);
  if (read.error) context.fail(*read.error, where);
  const char* ctrl_z = std::find(tail, tail + read.count, CTRL_Z);
  return ctrl_z == tail + read.count ? size : from + static_cast<std::uint64_t>(ctrl_z - tail);
}

}  // namespace

void append_message_log(Context& context, std::string_view gamedir, const MessageLines& message) {
  context.console.print_line("");
  auto log =
      open_file(context, std::string(gamedir).append(LOG_NAME), OpenIntent::read_write_create);
  log->lock();
  const std::uint64_t start = end_of_text(context, *log, CallSite::current());
  std::string block;
  for (const std::string& line : message.lines) {
    context.console.print(line);
    block += line;
    block += '\n';
  }
  block.append(40, '-');
  block += "\r\n";
  log->write_on_close(start, std::move(block));
  context.console.print_line("");
  // The block is on the disk before any message file is touched: a message is never queued
  // without its record in the log.
  log->sync();
  log->close();
}

}  // namespace dovrane
