// The host's record of every message sent: the console echo and "dovrane.log".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/host_data.h"
#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

inline constexpr std::string_view LOG_NAME = "dovrane.log";
// The line that ends every block of the log: 40 "-", then CR LF.
inline constexpr std::string_view LOG_SEPARATOR = "----------------------------------------\r\n";

// dovrane.log in a game directory, open to take one block. The block goes where the existing text
// ends (the first Ctrl-Z among the last 128 bytes, else the physical end), overwriting from there;
// the log is never shortened. Holds an exclusive lock on the log from the open to the close, so
// that the blocks of runs at the same time follow one another whole.
class LogAppend {
 public:
  // Opens dovrane.log in the game directory, creating it when missing, takes its lock (waiting
  // ten seconds at most, else "Permission denied") and finds where its text ends. A failure ends
  // the run.
  LogAppend(Context& context, const GameDirectory& directory);

  // Writes `block` where the text ends, waits until it is on the disk, and closes the log. A
  // failure ends the run.
  void write(std::string block);

 private:
  std::unique_ptr<OpenFile> log_;
  std::uint64_t start_ = 0;
};

// Shows the message between two line ends on the console and appends one block to dovrane.log in
// the game directory (by LogAppend): each line then LF; then, when `to` names slots (the slots that
// /TO named), the line "To: " with their numbers ("To: 3, 5") and CR LF; then LOG_SEPARATOR. The
// block is on the disk when this returns. A failure ends the run.
void append_message_log(Context& context, const GameDirectory& directory,
                        const MessageLines& message, const SlotList& to = {});

}  // namespace dovrane
