// The bytes that a run leaves in a game directory: the records of messpnt.ext and the blocks of
// dovrane.log; and the game directory as the program is given it.
#pragma once

#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"

namespace dovrane::test {

// The line that ends every block of dovrane.log.
inline const std::string kSeparator = std::string(40, '-') + "\r\n";

// The message that many runs send, the lines AB and C with /NDT /NTS (no title, no stamp): its
// text file, what the run shows of it, its block in dovrane.log and its copy in mess.ext (5
// bytes); and a log that holds one earlier block.
inline const std::string kAbcText = "AB\r\nC\r\n";
inline const std::string kAbcEcho = "\r\nAB\r\nC\r\n\r\n";
inline const std::string kAbcBlock = "AB\r\nC\r\n" + kSeparator;
inline const std::string kAbcCopy = encoded("AB\rC\r");
inline const std::string kEarlierLog = "Earlier\r\n" + kSeparator;

// The typical delivery's text file: 19 lines ("Line 1 of the announcement", then 0 to 6 "!").
inline std::string typical_line(int i) {
  return "Line " + std::to_string(i) + " of the announcement" +
         std::string(static_cast<std::size_t>(i % 7), '!');
}

inline std::string typical_text() {
  std::string text;
  for (int i = 1; i <= 19; ++i) text += typical_line(i) + "\r\n";
  return text;
}

// One record of messpnt.ext: the recipient's slot, the copy's start (from 1) in mess.ext and its
// length.
inline std::string record(int recipient, long start, int length) {
  return le16(recipient) + le32(start) + le16(length);
}

// The block that dovrane.log gets for the message `lines` (each ending in CR): each line then LF,
// then the separator.
inline std::string log_block(const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) block += line + "\n";
  return block + kSeparator;
}

// messpnt.ext of a queue that holds the AB-and-C copy for slot 2 (at 1), and of that queue once a
// run has sent AB and C to slots 1 and 3 as well.
inline const std::string kAbcQueued = le16(1) + record(2, 1, 5);
inline const std::string kAbcDelivered =
    le16(3) + record(2, 1, 5) + record(1, 6, 5) + record(3, 11, 5);

// The turn time stamp that nextturn.hst of the fixtures holds.
inline const std::string kFixtureStamp = "12-22-202610:23:00";

// `relative` in the scratch directory as a DOS path: on POSIX on drive C:, whose root is the file
// system root; on Windows the path names its drive already.
inline std::string dos_path(const ScratchDir& dir, const std::string& relative) {
#ifdef _WIN32
  return dir / relative;
#else
  return "C:" + (dir / relative);
#endif
}

// A game directory "game" in `dir` for the typical delivery: all 11 slots in use, the typical
// text file, a log with one earlier block, and a queue that holds the AB-and-C message for slot 2.
inline void write_typical_game(const ScratchDir& dir) {
  write_game(dir, "game", std::vector<int>(11, 1));
  dir.write("game/dovrane.txt", typical_text());
  dir.write("game/dovrane.log", kEarlierLog);
  dir.write("game/messpnt.ext", kAbcQueued);
  dir.write("game/mess.ext", kAbcCopy);
}

// A game directory "game" in `dir` for the AB-and-C delivery: slots 1 and 3 in use, the stamp, the
// text file, a log with one earlier block, and the queue of kAbcQueued.
inline void write_abc_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, kFixtureStamp);
  dir.write("game/dovrane.txt", kAbcText);
  dir.write("game/dovrane.log", kEarlierLog);
  dir.write("game/messpnt.ext", kAbcQueued);
  dir.write("game/mess.ext", kAbcCopy);
}

}  // namespace dovrane::test
