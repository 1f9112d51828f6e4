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

namespace {

// Where the queue ends: its record count, and the position in mess.ext of the next free byte,
// which the last record gives (its start plus its length; 1 for an empty queue).
struct QueueEnd {
  std::int16_t count = 0;
  std::int64_t next = 1;
};

// The count and the last record of messpnt.ext. Unless the queue is long, both lie in the file's
// first bytes and one read takes them; what lies beyond the end reads as zeros, as a read of each
// would give. A count below 0 names a record before the file's start: "Bad record number".
QueueEnd read_queue_end(UpdateFile& pointers) {
  const std::string head = pointers.read_bytes_at(1, kHeadRead);
  QueueEnd end;
  end.count = little_endian_int16(head, 0);
  if (end.count == 0) return end;
  const std::int32_t last_at = (end.count - 1) * 8 + 3;
  const auto offset = static_cast<std::size_t>(last_at - 1);
  const bool in_head = last_at > 0 && offset + MessagePointer::SIZE <= head.size();
  const MessagePointer last =
      MessagePointer::decode(in_head ? head.substr(offset, MessagePointer::SIZE)
                                     : pointers.read_bytes_at(last_at, MessagePointer::SIZE));
  end.next = std::int64_t{last.start} + last.length;
  return end;
}

// Stops the run with "Overflow" where `copies` copies of `length` bytes behind `end` would take the
// count (a signed 16-bit number) past 32,767 or a position (signed 32-bit) past 2,147,483,647: the
// next free position, or the last byte of a copy that this run writes.
void check_room(Context& context, const QueueEnd& end, std::int16_t length, std::size_t copies,
                const CallSite& where = CallSite::current()) {
  constexpr std::int64_t kLastPosition = std::numeric_limits<std::int32_t>::max();
  const auto count = static_cast<std::int64_t>(copies);
  const std::int64_t end_of_copies = end.next + std::int64_t{length} * count;
  if (end.count + count > std::numeric_limits<std::int16_t>::max() || end.next > kLastPosition ||
      end_of_copies - 1 > kLastPosition) {
    context.fail(ErrorNumber::overflow, where);
  }
}

// Appends one copy and one record per recipient, in order, each copy before its record, behind
// `end`; the count that counts them. The first recipient's copy and record are written alone, so
// that a file that takes no write fails where it would with one write each (a read-only
// messpnt.ext after the first copy is in mess.ext); the other copies follow in one write and their
// records in another, which leaves the same bytes.
std::int16_t append_copies(UpdateFile& pointers, UpdateFile& texts, const QueueEnd& end,
                           const std::string& copy, const SlotList& recipients) {
  pointers.seek(8 * end.count + 3);
  texts.seek(static_cast<std::int32_t>(
      std::max<std::int64_t>(end.next, std::numeric_limits<std::int32_t>::min())));
  const auto length = static_cast<std::int16_t>(copy.size());
  std::int16_t count = end.count;
  std::int64_t next = end.next;
  std::string copies, records;
  copies.reserve(copy.size() * recipients.size());
  records.reserve(MessagePointer::SIZE * recipients.size());
  for (int slot : recipients) {
    copies += copy;
    records +=
        MessagePointer{static_cast<std::int16_t>(slot), static_cast<std::int32_t>(next), length}
            .encode();
    if (count == end.count) {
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
  return count;
}

}  // namespace

void deliver_message(Context& context, const GameDirectory& directory, const MessageLines& message,
                     const SlotList& recipients) {
  std::string copy;
  copy.reserve(message.bytes());
  for (const std::string& line : message.lines) copy += line;

  // Open and lock: messpnt.ext first, under the lock that runs of Dovrane take, then mess.ext.
  UpdateFile pointers = open_for_update(context, directory, POINTER_FILE_NAME);
  pointers.lock();
  UpdateFile texts = open_for_update(context, directory, TEXT_FILE_NAME);

  const QueueEnd end = read_queue_end(pointers);
  check_room(context, end, static_cast<std::int16_t>(copy.size()), recipients.size());
  const std::int16_t count = append_copies(pointers, texts, end, copy, recipients);

  // Everything that the new count counts is on the disk before the count is written, so that not
  // even a power loss can leave a count whose copies or records are missing: the copies first
  // (mess.ext synced and closed), then the records. Up to the count's write a failure leaves the
  // old count in place, and with it the queue as it was.
  texts.sync();
  texts.close();
  pointers.sync();
  commit_record_count(context, pointers, end.count, count);
}

}  // namespace dovrane
