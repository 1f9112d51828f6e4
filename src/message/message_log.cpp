#include "message/message_log.h"

#include <algorithm>
#include <cstdint>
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

// `text` with every LF that directly follows a CR left out: a log line's CR LF and a message line's
// CR then read the same.
std::string without_lf_after_cr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r')) out += text[i];
  return out;
}

// The slots of a "To:" line's text ("3, 5"), or nothing where it is no such list.
std::optional<SlotList> to_slots(std::string_view list) {
  SlotList slots;
  while (!list.empty()) {
    std::size_t digits = 0;
    int slot = 0;
    while (digits < list.size() && digits < 3 && list[digits] >= '0' && list[digits] <= '9')
      slot = slot * 10 + (list[digits++] - '0');
    if (digits == 0 || slot < 1 || slot > static_cast<int>(PLAYER_SLOT_COUNT) ||
        (!slots.empty() && slot <= slots.back()))
      return std::nullopt;
    slots.push_back(slot);
    list.remove_prefix(digits);
    if (list.empty()) break;
    if (!list.starts_with(", ") || list.size() == 2) return std::nullopt;
    list.remove_prefix(2);
  }
  if (slots.empty()) return std::nullopt;
  return slots;
}

}  // namespace

namespace {

// The last message of a take-back's block: its lines as the block holds them and the slots of its
// "From:" line; nothing where the block holds none.
struct TakenBack {
  std::string_view lines;
  std::optional<SlotList> from;
};

TakenBack last_taken_back(std::string_view block) {
  constexpr std::string_view kFrom = "\r\nFrom: ";
  if (!block.ends_with("\r\n")) return {};
  const std::string_view body = block.substr(0, block.size() - 2);
  const std::size_t from = body.rfind(kFrom);
  if (from == std::string_view::npos) return {};
  // The message's lines start after the heading's line or the "From:" line before them.
  const std::size_t previous = body.rfind(kFrom, from == 0 ? 0 : from - 1);
  std::size_t start = body.find("\r\n") + 2;
  if (previous != std::string_view::npos && previous < from)
    start = body.find("\r\n", previous + kFrom.size()) + 2;
  return {body.substr(start, from + 2 - start), to_slots(body.substr(from + kFrom.size()))};
}

}  // namespace

std::optional<SlotList> LogAppend::run_that_sent(std::string_view plain,
                                                 const SlotList& recipients) {
  const CallSite here = CallSite::current();
  // The newest blocks: enough for a run's block behind several take-backs.
  constexpr std::uint64_t kTailRead = 64 * 1024;
  const std::uint64_t from = start_ - std::min(start_, kTailRead);
  std::string tail(static_cast<std::size_t>(start_ - from), '\0');
  const IoResult read = context_->os.read_at(log_->handle(), from, tail.data(), tail.size());
  if (read.error) context_->fail(*read.error, here);
  tail.resize(read.count);

  // From the newest block back. A take-back's block stands for the blocks of the runs whose
  // messages it took back, one for each of its "From:" lines, which are passed over; unless what
  // it names last is this very message, still queued: that take-back did not come about (its
  // count could not be lowered), and it stands for nothing.
  const std::string message = without_lf_after_cr(plain);
  std::string_view rest = tail;
  int passed_over = 0;
  while (rest.ends_with(LOG_SEPARATOR)) {
    rest.remove_suffix(LOG_SEPARATOR.size());
    const std::size_t before = rest.rfind(LOG_SEPARATOR);
    // The oldest block read is whole only where the read began at the start of the log.
    if (before == std::string_view::npos && from != 0) return std::nullopt;
    const std::size_t start = before == std::string_view::npos ? 0 : before + LOG_SEPARATOR.size();
    const std::string_view block = rest.substr(start);
    rest = rest.substr(0, start);
    if (block.starts_with(TAKEN_BACK_HEADING)) {
      const TakenBack last = last_taken_back(block);
      if (passed_over == 0 && last.from == recipients && without_lf_after_cr(last.lines) == message)
        continue;
      for (std::size_t at = block.find("\r\nFrom: "); at != std::string_view::npos;
           at = block.find("\r\nFrom: ", at + 1))
        ++passed_over;
    } else if (passed_over > 0) {
      --passed_over;
    } else {
      return run_of_log_block(block, plain);
    }
  }
  return std::nullopt;
}

std::optional<SlotList> run_of_log_block(std::string_view block, std::string_view plain) {
  const std::string message = without_lf_after_cr(plain);
  if (without_lf_after_cr(block) == message) return SlotList{};
  // The last line may be the "To:" line of a run with /TO.
  constexpr std::string_view kTo = "To: ";
  if (!block.ends_with("\r\n")) return std::nullopt;
  const std::string_view lines = block.substr(0, block.size() - 2);
  const std::size_t end_of_previous = lines.rfind("\r\n");
  const std::size_t start = end_of_previous == std::string_view::npos ? 0 : end_of_previous + 2;
  const std::string_view last = lines.substr(start);
  if (!last.starts_with(kTo) || without_lf_after_cr(block.substr(0, start)) != message)
    return std::nullopt;
  return to_slots(last.substr(kTo.size()));
}

LogAppend::LogAppend(Context& context, std::unique_ptr<OpenFile> log)
    : context_(&context), log_(std::move(log)) {
  log_->lock();
  start_ = end_of_text(context, *log_, CallSite::current());
}

LogAppend::LogAppend(Context& context, const GameDirectory& directory)
    : LogAppend(context, open_file(context, directory, LOG_NAME, OpenIntent::read_write_create)) {}

std::optional<LogAppend> LogAppend::open_existing(Context& context,
                                                  const GameDirectory& directory) {
  const CallSite here = CallSite::current();
  OpenAttempt attempt = try_open(context, directory, LOG_NAME, OpenIntent::read_write, here);
  if (!attempt.file) {
    if (attempt.missing) return std::nullopt;
    context.fail(*attempt.error, here);
  }
  return LogAppend(context, std::move(attempt.file));
}

void LogAppend::write(std::string block) {
  log_->write_on_close(start_, std::move(block));
  log_->sync();
  log_->close();
}

void LogAppend::close() {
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
