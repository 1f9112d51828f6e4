#include "message/composer.h"

#include <string>

#include "gamedir/open_file.h"
#include "message/text_reader.h"

namespace dovrane {

namespace {

std::string stamp_line(const TurnStamp& stamp) {
  std::string line(STAMP_LINE_PREFIX);
  line.append(stamp.data(), 10);
  line += ' ';
  line.append(stamp.data() + 10, 8);
  line += '\r';
  return line;
}

}  // namespace

MessageLines compose_message(Context& context, const OpenFile& text, bool no_title, bool no_stamp,
                             const TurnStamp& stamp) {
  TextLineReader reader(context, text);
  MessageLines message;
  for (std::size_t slot = 1; slot <= MAX_MESSAGE_LINES; ++slot) {
    if (reader.at_end()) break;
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
