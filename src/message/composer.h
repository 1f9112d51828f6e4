// The message: title, turn time stamp and the lines of the host's text file.
#pragma once

#include <string_view>

#include "gamedir/context.h"
#include "gamedir/host_data.h"
#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

inline constexpr std::string_view TITLE_LINE = "<<< HOST message >>>\r";
inline constexpr std::string_view STAMP_LINE_PREFIX = "Turn time stamp ";

// Reads the text file `text` (open for reading, as its probe left it) and fills the slots in
// order: before each slot the end of the file stops the message; slot 1 is the title unless
// `no_title`, slot 2 the stamp line unless `no_stamp`, every other slot the first 40 bytes of the
// next file line. Each line gets a CR. A failure ends the run.
//
// A text file read as UTF-8 whose message would hold a character that code page 437 cannot carry
// is refused: after an empty line, one line names the character, its line and `file_name` (the
// name as the command line gave it), as in `Line 3 of dovrane.txt holds "€" (U+20AC), which the
// players' screens cannot show.`; then the run ends with "Illegal function call".
MessageLines compose_message(Context& context, const OpenFile& text, std::string_view file_name,
                             bool no_title, bool no_stamp, const TurnStamp& stamp);

}  // namespace dovrane
