#include "message/delivery.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/little_endian.h"
#include "gamedir/update_file.h"

namespace dovrane {

namespace {

constexpr unsigned kHighestEncodable = 255 - ENCODING_OFFSET;
// The bytes of messpnt.ext read at once for its count: its first 127 records come with it.
constexpr std::size_t kHeadRead = 2 + 127 * MessagePointer::SIZE;

std::string count_bytes(std::int16_t count) {
  std::string bytes;
  append_little_endian(bytes, static_cast<std::uint16_t>(count), 2);
  return bytes;
}

}  // namespace

void commit_record_count(Context& context, UpdateFile& pointers, std::int16_t old_count,
                         std::int16_t count) {
  std::optional<ErrorNumber> failure = pointers.try_write_bytes_at(1, count_bytes(count));
  CallSite where = CallSite::current();
  if (!failure) {
    failure = pointers.try_sync();
    where = CallSite::current();
  }
  if (failure) {
    pointers.try_write_bytes_at(1, count_bytes(old_count));
    pointers.try_sync();
    context.fail(*failure, where);
  }
  pointers.try_close();
}

std::string MessagePointer::encode() const {
  std::string bytes;
  append_little_endian(bytes, static_cast<std::uint16_t>(recipient), 2);
  append_little_endian(bytes, static_cast<std::uint32_t>(start), 4);
  append_little_endian(bytes, static_cast<std::uint16_t>(length), 2);
  return bytes;
}

MessagePointer MessagePointer::decode(std::string_view bytes) {
  return {little_endian_int16(bytes, 0), static_cast<std::int32_t>(little_endian(bytes, 2, 4)),
          little_endian_int16(bytes, 6)};
}

void encode_message(Context& context, MessageLines& message, const CallSite& where) {
  // Every byte is checked before any is changed: the run stops with the message as it was.
  for (const std::string& line : message.lines) {
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) > kHighestEncodable; }))
      context.fail(ErrorNumber::illegal_function_call, where);
  }
  for (std::string& line : message.lines) {
    for (char& c : line) c = static_cast<char>(static_cast<unsigned char>(c) + ENCODING_OFFSET);
  }
}

void deliver_message(Context& context, const GameDirectory& directory, const MessageLines& message,
                     const SlotList& recipients) {
  std::string copy;
  copy.reserve(message.bytes());
  for (const std::string& line : message.lines) copy += line;
  const auto length = static_cast<std::int16_t>(copy.size());

  UpdateFile pointers = open_for_update(context, directory, POINTER_FILE_NAME);
  pointers.lock();
  UpdateFile texts = open_for_update(context, directory, TEXT_FILE_NAME);

  // The count and, unless the queue is long, the last record lie in the file's first bytes: one
  // read takes both. What lies beyond the end reads as zeros, as a read of each would give.
  const std::string head = pointers.read_bytes_at(1, kHeadRead);
  const std::int16_t old_count = little_endian_int16(head, 0);
  std::int64_t next = 1;
  if (old_count != 0) {
    const std::int32_t last_at = (old_count - 1) * 8 + 3;
    const auto offset = static_cast<std::size_t>(last_at - 1);
    const bool in_head = last_at > 0 && offset + MessagePointer::SIZE <= head.size();
    const MessagePointer last =
        MessagePointer::decode(in_head ? head.substr(offset, MessagePointer::SIZE)
                                       : pointers.read_bytes_at(last_at, MessagePointer::SIZE));
    next = std::int64_t{last.start} + last.length;
  }
  const auto copy_count = static_cast<std::int64_t>(recipients.size());
  // Neither the count (a signed 16-bit number) nor a position (signed 32-bit) may wrap: not the
  // next free position, not the last byte of a copy that this run writes.
  constexpr std::int64_t kLastPosition = std::numeric_limits<std::int32_t>::max();
  const std::int64_t end_of_copies = next + std::int64_t{length} * copy_count;
  if (old_count + copy_count > std::numeric_limits<std::int16_t>::max() || next > kLastPosition ||
      end_of_copies - 1 > kLastPosition) {
    context.fail(ErrorNumber::overflow, CallSite::current());
  }
  pointers.seek(8 * old_count + 3);
  texts.seek(static_cast<std::int32_t>(
      std::max<std::int64_t>(next, std::numeric_limits<std::int32_t>::min())));

  // One copy and one record per recipient, in order, each copy before its record. The first
  // recipient's copy and record are written alone, so that a file that takes no write fails where
  // it would with one write each (a read-only messpnt.ext after the first copy is in mess.ext); the
  // other copies follow in one write and their records in another, which leaves the same bytes.
  std::int16_t count = old_count;
  std::string copies, records;
  copies.reserve(copy.size() * recipients.size());
  records.reserve(MessagePointer::SIZE * recipients.size());
  for (int slot : recipients) {
    copies += copy;
    records +=
        MessagePointer{static_cast<std::int16_t>(slot), static_cast<std::int32_t>(next), length}
            .encode();
    if (count == old_count) {
      texts.write_bytes(copies);
      pointers.write_bytes(records);
      copies.clear();
      records.clear();
    }
    ++count;
    next += length;
  }
  texts.write_bytes(copies);
  pointers.write_bytes(records);
  // Everything that the new count counts is on the disk before the count is written, so that not
  // even a power loss can leave a count whose copies or records are missing: the copies first
  // (mess.ext synced and closed), then the records. Up to the count's write a failure leaves the
  // old count in place, and with it the queue as it was.
  texts.sync();
  texts.close();
  pointers.sync();
  commit_record_count(context, pointers, old_count, count);
}

}  // namespace dovrane
