/*
 * Builds the message's lines from a text file, each ending in CR. The reader is told how many file
 * lines fit beside the title and stamp, and is asked for a refused character before any slot is
 * filled; if there is one, the console names it and the run fails.
 */
#include "message/composer.h"

#include <cstdio>
#include <string>

#include "gamedir/open_file.h"
#include "message/text_reader.h"

namespace dovrane {

namespace {

std::string stamp_line(const TurnStamp& stamp) {
  std::string line(STAMP_LINE_PREFIX);
  // Takes characters 0 to 9, then 10 to 17, with a space between, so the stamp must hold at least
  // 18.
  line.append(stamp.data(), 10);
  line += ' ';
  line.append(stamp.data() + 10, 8);
  line += '\r';
  return line;
}

// The line that names a refused character: its ASCII parts by the console rules, the character as
// Unicode; one item, after an empty line.
void show_refused_character(ConsoleOutput& console, std::string_view file_name, std::size_t line,
                            char32_t character) {
  char code_point[16];
  std::snprintf(code_point, sizeof code_point, "U+%04X", static_cast<unsigned>(character));
  const std::string before =
      "Line " + std::to_string(line) + " of " + std::string(file_name) + " holds \"";
  const std::string after =
      "\" (" + std::string(code_point) + "), which the players' screens cannot show.";
  console.print("\n");
  console.print_line_with_character(before, character, after);
}

}  // namespace

MessageLines compose_message(Context& context, const OpenFile& text, std::string_view file_name,
                             bool no_title, bool no_stamp, const TurnStamp& stamp) {
  // The file lines that the slots leave room for.
  const std::size_t lines_taken = MAX_MESSAGE_LINES - (no_title ? 0 : 1) - (no_stamp ? 0 : 1);
  // With both title and stamp, 21 - 2 leaves room for 19 file lines.
  TextLineReader reader(context, text, lines_taken);
  if (const std::optional<RefusedCharacter> refused = reader.refused_character()) {
    show_refused_character(context.console, file_name, refused->line, refused->character);
    context.fail(ErrorNumber::illegal_function_call, CallSite::current());
  }
  MessageLines message;
  for (std::size_t slot = 1; slot <= MAX_MESSAGE_LINES; ++slot) {
    if (reader.at_end()) break;
    // Slot numbers stay fixed: with no title but a stamp, the first file line takes slot 1 and the
    // stamp follows it in slot 2.
    if (slot == 1 && !no_title) {
      message.lines.emplace_back(TITLE_LINE);
    } else if (slot == 2 && !no_stamp) {
      message.lines.push_back(stamp_line(stamp));
    } else {
      message.lines.push_back(reader.read_line() + '\r');
    }
  }
  return message;
}

}  // namespace dovrane
