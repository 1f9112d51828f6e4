// Runs of dovrane-queue on queues made by real dovrane runs: the tool's invocation, the two
// deliveries that most cases start from and what the listing shows of them, and the patches that
// spoil one field of a record.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/game_files.h"

namespace dovrane::test {

// One run of dovrane-queue with `args`, in `cwd` (the test's own directory when empty), under the
// locale `locale` (which only POSIX heeds).
inline RunResult queue_tool(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::string& locale = "C.UTF-8") {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = args;
  run.cwd = cwd;
  run.env = {"LC_ALL=" + locale};
  return run_binary(run);
}

// One dovrane run on the game directory `gamedir` of `dir`: gen.hst for `slots`, the message text
// file `text`, the switches given.
inline void deliver(const ScratchDir& dir, const std::vector<int>& slots, const std::string& text,
                    const std::vector<std::string>& switches, const std::string& gamedir = "game") {
  dir.write(gamedir + "/gen.hst", gen_hst(slots));
  dir.write(gamedir + "/message.txt", text);
  Invocation run;
  run.args = {dos_path(dir, gamedir), "message.txt"};
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  ASSERT_EQ(run_binary(run).exit_status, 0);
}

// Text with a quotation mark, a backslash, a code page 437 letter (0x82, e acute) and a TAB.
inline const std::string kFirstText = "Dock at \"Port\\Nine\"\r\ncaf\x82\tbar\r\n";
inline const std::string kSecondText = "Turn 43 is late.\r\n";

// Two deliveries by real runs: the first text without the stamp to slots 1 and 3 (records 1 and
// 2, a copy of 21 + 20 + 9 = 50 bytes each), then the second text with title and stamp to slot 2
// alone (record 3 at position 101, 21 + 36 + 17 = 74 bytes; mess.ext then holds 174 bytes).
inline void two_deliveries(const ScratchDir& dir, const std::string& gamedir = "game") {
  write_game(dir, gamedir, {1, 0, 1});
  deliver(dir, {1, 0, 1}, kFirstText, {"/NTS"}, gamedir);
  deliver(dir, {0, 1}, kSecondText, {}, gamedir);
}

// The listing of two_deliveries, its glyphs in UTF-8.
inline const std::string kListed =
    "count: 3\n"
    "message 1: players 1, 3; records 1 to 2\n"
    "    | <<< HOST message >>>\n"
    "    | Dock at \"Port\\Nine\"\n"
    "    | caf\xC3\xA9    bar\n"
    "message 2: player 2; record 3\n"
    "    | <<< HOST message >>>\n"
    "    | Turn time stamp 12-22-2026 10:23:00\n"
    "    | Turn 43 is late.\n";

inline std::string count_bytes(int count) {
  return le16(count);
}

// messpnt.ext with one field of one record replaced: `offset` within record `number` (from 1).
inline void patch_record(const ScratchDir& dir, int number, std::size_t offset,
                         const std::string& bytes) {
  std::string pointers = dir.read("game/messpnt.ext");
  pointers.replace(2 + 8 * static_cast<std::size_t>(number - 1) + offset, bytes.size(), bytes);
  dir.write("game/messpnt.ext", pointers);
}

// A queue whose files cannot be read: after `spoil` has been done to two_deliveries, --check,
// --json and --retract each exit with 2, write nothing to standard output, report the game
// directory and `error` on standard error, and change nothing.
template <typename Spoil>
void expect_unreadable(Spoil spoil, bool unprivileged, const std::string& error) {
  ScratchDir dir;
  two_deliveries(dir);
  spoil(dir);
  dir.hand_to_unprivileged_user();
  const auto before = dir.snapshot();
  for (const std::string mode : {"--check", "--json", "--retract"}) {
    SCOPED_TRACE(mode);
    Invocation run;
    run.program = dovrane_queue_binary();
    run.args = {mode, dos_path(dir, "game")};
    run.unprivileged = unprivileged;
    const RunResult result = run_binary(run);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "dovrane-queue: " + dos_path(dir, "game") + ": " + error);
  }
  EXPECT_EQ(dir.snapshot(), before);
}

}  // namespace dovrane::test
