#include "message/delivery.h"

#include <algorithm>
#include <limits>

#include "gamedir/update_file.h"

namespace dovrane {

namespace {

constexpr unsigned kHighestEncodable = 255 - ENCODING_OFFSET;

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return value;
}

std::int16_t to_int16(std::uint32_t word) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
}

}  // namespace

std::string MessagePointer::encode() const {
  std::string bytes;
  put_le(bytes, static_cast<std::uint16_t>(recipient), 2);
  put_le(bytes, static_cast<std::uint32_t>(start), 4);
  put_le(bytes, static_cast<std::uint16_t>(length), 2);
  return bytes;
}

MessagePointer MessagePointer::decode(std::string_view bytes) {
  return {to_int16(get_le(bytes, 0, 2)), static_cast<std::int32_t>(get_le(bytes, 2, 4)),
          to_int16(get_le(bytes, 6, 2))};
}

void encode_message(Context& context, MessageLines& message, const CallSite& where) {
  for (std::string& line : message.lines) {
    for (char& c : line) {
      const unsigned byte = static_cast<unsigned char>(c);
      if (byte > kHighestEncodable) context.fail(ErrorNumber::illegal_function_call, where);
      c = static_cast<char>(byte + ENCODING_OFFSET);
    }
  }
}

void deliver_message(Context& context, std::string_view gamedir, const MessageLines& message,
                     const PlayerSlots& slots) {
  std::string copy;
  for (const std::string& line : message.lines) copy += line;
  const auto length = static_cast<std::int16_t>(copy.size());

  UpdateFile pointers = open_for_update(context, std::string(gamedir) + "messpnt.ext");
  pointers.lock();
  UpdateFile texts = open_for_update(context, std::string(gamedir) + "mess.ext");

  const std::int16_t old_count = to_int16(get_le(pointers.read_bytes_at(1, 2), 0, 2));
  std::int64_t next = 1;
  if (old_count != 0) {
    const MessagePointer last = MessagePointer::decode(
        pointers.read_bytes_at((old_count - 1) * 8 + 3, MessagePointer::SIZE));
    next = std::int64_t{last.start} + last.length;
  }
  pointers.seek(8 * old_count + 3);
  texts.seek(static_cast<std::int32_t>(
      std::clamp<std::int64_t>(next, std::numeric_limits<std::int32_t>::min(), 0x7FFFFFFF)));

  int recipients = 0;
  for (std::int16_t word : slots) recipients += word != 0;
  // Neither the count (a signed 16-bit number) nor a copy's start (signed 32-bit) may wrap.
  const std::int64_t last_start = next + std::int64_t{length} * (recipients - 1);
  if (old_count + recipients > std::numeric_limits<std::int16_t>::max() ||
      (recipients > 0 && last_start > std::numeric_limits<std::int32_t>::max())) {
    context.fail(ErrorNumber::overflow, CallSite::current());
  }

  std::int16_t count = old_count;
  for (std::size_t slot = 0; slot < PLAYER_SLOT_COUNT; ++slot) {
    if (slots[slot] == 0) continue;
    texts.write_bytes(copy);
    pointers.write_bytes(
        MessagePointer{static_cast<std::int16_t>(slot + 1), static_cast<std::int32_t>(next), length}
            .encode());
    ++count;
    next += length;
  }
  std::string count_bytes;
  put_le(count_bytes, static_cast<std::uint16_t>(count), 2);
  pointers.write_bytes_at(1, count_bytes);
  texts.close();
  pointers.close();
}

}  // namespace dovrane
