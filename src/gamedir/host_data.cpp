/*
 * Reads two fixed-size records from the game's host files and turns the first into slot numbers.
 * The slot words come from a file that the caller holds open, whereas the stamp's file is opened
 * and closed within one call.
 */
#include "gamedir/host_data.h"

#include <algorithm>
#include <string>

#include "base/little_endian.h"
#include "gamedir/update_file.h"

namespace dovrane {

namespace {

// Slot n's word begins at 46 + 2 * (n - 1), so slot 11 takes bytes 66 and 67.
constexpr std::uint64_t kSlotsOffset = 46;

}  // namespace

PlayerSlots read_player_slots(Context& context, const OpenFile& gen_hst, const CallSite& where) {
  // One read of the 22 bytes gives the same words as 11 reads of 2; what lies beyond the end of
  // the file reads as zeros.
  char bytes[2 * PLAYER_SLOT_COUNT] = {};
  const IoResult read = context.os.read_at(gen_hst.handle(), kSlotsOffset, bytes, sizeof bytes);
  if (read.error) context.fail(*read.error, where);
  PlayerSlots slots{};
  for (std::size_t slot = 0; slot < PLAYER_SLOT_COUNT; ++slot) {
    slots[slot] = little_endian_int16(std::string_view(bytes, sizeof bytes), 2 * slot);
  }
  return slots;
}

SlotList slots_in_use(const PlayerSlots& slots) {
  SlotList in_use;
  // Words 0, 0, 7, 0, -1 with zeros after them give 3 and 5: a negative word counts too.
  for (std::size_t slot = 0; slot < PLAYER_SLOT_COUNT; ++slot)
    if (slots[slot] != 0) in_use.push_back(static_cast<int>(slot + 1));
  return in_use;
}

std::string slot_numbers_text(const SlotList& slots) {
  std::string text;
  for (int slot : slots) {
    if (!text.empty()) text += ", ";
    text += std::to_string(slot);
  }
  return text;
}

TurnStamp read_turn_stamp(Context& context, const GameDirectory& directory) {
  UpdateFile file = open_for_update(context, directory, "nextturn.hst");
  // Position 1 is the file's first byte.
  const std::string bytes = file.read_bytes_at(1, TURN_STAMP_SIZE);
  file.close();
  TurnStamp stamp;
  std::copy(bytes.begin(), bytes.end(), stamp.begin());
  return stamp;
}

}  // namespace dovrane
