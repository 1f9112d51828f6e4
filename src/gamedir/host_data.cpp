#include "gamedir/host_data.h"

#include <algorithm>
#include <string>

#include "base/little_endian.h"
#include "gamedir/update_file.h"

namespace dovrane {

namespace {

constexpr std::int32_t kSlotsPosition = 47;  // byte offset 46

}  // namespace

PlayerSlots read_player_slots(Context& context, std::string_view gamedir) {
  UpdateFile file = open_for_update(context, std::string(gamedir).append(GEN_HST_NAME));
  // One read of the 22 bytes gives the same words as 11 reads of 2.
  const std::string bytes = file.read_bytes_at(kSlotsPosition, 2 * PLAYER_SLOT_COUNT);
  file.close();
  PlayerSlots slots{};
  for (std::size_t slot = 0; slot < PLAYER_SLOT_COUNT; ++slot) {
    slots[slot] = little_endian_int16(bytes, 2 * slot);
  }
  return slots;
}

TurnStamp read_turn_stamp(Context& context, std::string_view gamedir) {
  UpdateFile file = open_for_update(context, std::string(gamedir) + "nextturn.hst");
  const std::string bytes = file.read_bytes_at(1, TURN_STAMP_SIZE);
  file.close();
  TurnStamp stamp;
  std::copy(bytes.begin(), bytes.end(), stamp.begin());
  return stamp;
}

}  // namespace dovrane
