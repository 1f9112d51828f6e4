// The host's record of every message sent: the console echo and "dovrane.log".
#pragma once

#include <string_view>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "message/message_lines.h"

namespace dovrane {

inline constexpr std::string_view LOG_NAME = "dovrane.log";

// Shows the message between two line ends on the console and appends one block to dovrane.log in
// the game directory: each line then LF, then 40 "-" and CR LF. The block goes where the existing
// text ends (the first Ctrl-Z among the last 128 bytes, else the physical end), overwriting from
// there; the log is never shortened. Holds an exclusive lock on the log meanwhile. A failure ends
// the run.
void append_message_log(Context& context, const GameDirectory& directory,
                        const MessageLines& message);

}  // namespace dovrane
