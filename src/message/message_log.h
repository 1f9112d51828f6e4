// The host's record of every message sent: the console echo and "dovrane.log".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// How a take-back's block in dovrane.log begins.
inline constexpr std::string_view TAKEN_BACK_HEADING = "Taken back at ";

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
  // The same for a log that exists; nothing, and nothing created, where there is none.
  static std::optional<LogAppend> open_existing(Context& context, const GameDirectory& directory);

  // Which run the log shows to have sent the queue's newest message, whose lines, joined, are
  // `plain` (each ending in CR) and whose recipients are `recipients`: the slots of that run's
  // "To:" line (empty for a run without /TO). The log's blocks are read from the end of its text
  // back, among its last 64 KiB: a take-back's block passes over the blocks of the runs whose
  // messages it took back (one for each of its "From:" lines), unless what it names last is this
  // very message, which is then still queued and was not taken back; the first other block
  // decides, and must be that of a run of this message. Nothing where the log does not show it
  // so. A failure to read ends the run.
  std::optional<SlotList> run_that_sent(std::string_view plain, const SlotList& recipients);

  // Writes `block` where the text ends, waits until it is on the disk, and closes the log. A
  // failure ends the run.
  void write(std::string block);
  // Closes the log, with nothing written. A failure ends the run.
  void close();

 private:
  LogAppend(Context& context, std::unique_ptr<OpenFile> log);

  Context* context_;
  std::unique_ptr<OpenFile> log_;
  std::uint64_t start_ = 0;
};

// Whether `block`, a block of the log without its separator, is the one that a run wrote for the
// message whose lines, joined, are `plain` (each ending in CR); and when so, the slots that its
// "To:" line names (empty for a run without one). A line of the message itself that reads like a
// "To:" line is told from one by the message.
std::optional<SlotList> run_of_log_block(std::string_view block, std::string_view plain);

// Shows the message between two line ends on the console and appends one block to dovrane.log in
// the game directory (by LogAppend): each line then LF; then, when `to` names slots (the slots that
// /TO named), the line "To: " with their numbers ("To: 3, 5") and CR LF; then LOG_SEPARATOR. The
// block is on the disk when this returns. A failure ends the run.
void append_message_log(Context& context, const GameDirectory& directory,
                        const MessageLines& message, const SlotList& to = {});

}  // namespace dovrane
