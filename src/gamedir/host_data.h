// The two facts taken from the game's host data files: the slots in use and the turn time stamp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/open_file.h"

namespace dovrane {

inline constexpr std::size_t PLAYER_SLOT_COUNT = 11;
inline constexpr std::size_t TURN_STAMP_SIZE = 18;

// The host data file that says which slots are in use; a game directory always holds it.
inline constexpr std::string_view GEN_HST_NAME = "gen.hst";

// Slot 1 at index 0. A nonzero word means that the slot's player receives the message.
using PlayerSlots = std::array<std::int16_t, PLAYER_SLOT_COUNT>;
// The first 18 bytes of nextturn.hst, raw.
using TurnStamp = std::array<char, TURN_STAMP_SIZE>;

// Slot numbers, 1 to 11, in rising order, each at most once: the players that get a message.
using SlotList = std::vector<int>;

// The slots whose word in `slots` is nonzero, in rising order.
SlotList slots_in_use(const PlayerSlots& slots);

// The slot numbers as the host reads them: "3, 5"; empty for an empty list.
std::string slot_numbers_text(const SlotList& slots);

// The 11 little-endian signed words at byte offset 46 of gen.hst, open as the probe left it; what
// the file does not reach reads as 0. Never writes to the file. A failure ends the run.
PlayerSlots read_player_slots(Context& context, const OpenFile& gen_hst,
                              const CallSite& where = CallSite::current());

// The first 18 bytes of nextturn.hst in the game directory, zeros where the file is shorter; a
// missing file is created empty. Never writes to the file. A failure ends the run.
TurnStamp read_turn_stamp(Context& context, const GameDirectory& directory);

}  // namespace dovrane
