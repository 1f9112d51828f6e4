// The delivery: one encoded copy of the message and one record per player slot in use, appended to
// the game's message files messpnt.ext (a count, then 8-byte records) and mess.ext (the texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/host_data.h"
#include "gamedir/update_file.h"
#include "message/message_lines.h"

namespace dovrane {

inline constexpr int ENCODING_OFFSET = 13;

// The game's message files in the game directory, spelled as a delivery creates them.
inline constexpr std::string_view POINTER_FILE_NAME = "messpnt.ext";
inline constexpr std::string_view TEXT_FILE_NAME = "mess.ext";

// One record of messpnt.ext: the player slot, the position in mess.ext of the copy's first byte
// (counted from 1) and the copy's length. Little-endian and packed on disk: 2 + 4 + 2 bytes.
struct MessagePointer {
  std::int16_t recipient = 0;
  std::int32_t start = 0;
  std::int16_t length = 0;

  static constexpr std::size_t SIZE = 8;
  std::string encode() const;
  static MessagePointer decode(std::string_view bytes);  // the first 8 bytes
};

// Writes `count` as the record count at the head of messpnt.ext and waits until it is on the disk,
// then closes the file: from then on what the count counts is queued. When the write or the sync
// fails, `old_count` is put back (and synced), so that a run that reports a failure has changed
// nothing; only when that fails as well can the new count stay behind a failure. Once the count is
// on the disk the change is done: a failure to close the file after that loses nothing and is no
// failure (reporting one would have the host do it again: a message queued twice, or a second
// delivery taken back).
void commit_record_count(Context& context, UpdateFile& pointers, std::int16_t old_count,
                         std::int16_t count);

// Raises every byte of every line by ENCODING_OFFSET in place. A byte of 243 or more cannot be
// encoded: "Illegal function call" ends the run, before any message file is opened.
void encode_message(Context& context, MessageLines& message,
                    const CallSite& where = CallSite::current());

// Appends one copy and its record for every slot of `recipients` (rising, each once), in that
// order, then writes the new record count once the copies and records are on the disk, and syncs
// it too; holds an exclusive lock on messpnt.ext meanwhile. A count that would pass 32,767, or a
// position that would pass 2,147,483,647, is "Overflow" before anything is written. A failure ends
// the run with the old count in place, so nothing is queued; once the new count is on the disk
// nothing fails any more.
void deliver_message(Context& context, const GameDirectory& directory, const MessageLines& message,
                     const SlotList& recipients);

}  // namespace dovrane
