// Runs of dovrane-queue on queues made by real dovrane runs: the tool's invocation, the two
// deliveries that most cases start from and what the listing shows of them, the patches that
// spoil one field of a record, and the blocks that a retraction writes to the log.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/game_files.h"

namespace dovrane::test {

// The time zone of the runs on POSIX, 5 hours 30 minutes ahead of UTC, so that a retraction's
// block shows the local time and not UTC whatever the machine's own zone is. On Windows the runs
// have the system's zone.
#ifndef _WIN32
inline constexpr const char* kRunTimeZone = "TZ=DVT-5:30";
inline constexpr std::time_t kRunTimeZoneOffset = 5 * 3600 + 30 * 60;
#endif

// The tool's usage, as a wrong command line gets it on standard error.
inline const std::string kUsageText =
    "Usage: dovrane-queue [--player N] [--json] [--] [gamedir]\n"
    "       dovrane-queue --check [--] [gamedir]\n"
    "       dovrane-queue --retract [--records K] [--] [gamedir]\n"
    "       dovrane-queue --help | -h | --version\n";

// One run of dovrane-queue with `args`, in `cwd` (the test's own directory when empty), under the
// locale `locale` (which only POSIX heeds).
inline RunResult queue_tool(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::string& locale = "C.UTF-8") {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = args;
  run.cwd = cwd;
  run.env = {"LC_ALL=" + locale};
#ifndef _WIN32
  run.env.push_back(kRunTimeZone);
#endif
  return run_binary(run);
}

// A run of dovrane-queue and the local times that it can have put in a retraction's block: each
// second from just before the run to just after it, as "12-22-2026 14:03:27".
struct TimedRun {
  RunResult result;
  std::vector<std::string> times;
};

inline std::string local_time_text(std::time_t when) {
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &when);
#else
  when += kRunTimeZoneOffset;
  gmtime_r(&when, &t);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

inline TimedRun timed_queue_tool(const std::vector<std::string>& args,
                                 const std::string& cwd = "") {
  const std::time_t before = std::time(nullptr);
  TimedRun run{queue_tool(args, cwd), {}};
  const std::time_t after = std::time(nullptr);
  for (std::time_t t = before; t <= after; ++t) run.times.push_back(local_time_text(t));
  return run;
}

// The block that a retraction at `time` writes to the log for `parts`: each part's lines (each
// ending in CR), then "From: " and its recipients ("1, 3").
struct RetractedPart {
  std::vector<std::string> lines;
  std::string from;
};

inline std::string retraction_block(const std::string& time,
                                    const std::vector<RetractedPart>& parts) {
  std::string block = "Taken back at " + time + ":\r\n";
  for (const RetractedPart& part : parts) {
    for (const std::string& line : part.lines) block += line + "\n";
    block += "From: " + part.from + "\r\n";
  }
  return block + kSeparator;
}

// The log that `before` becomes with the block of a retraction run: of the blocks for each time
// that the run can have written, the one that `log` ends in, else the first, so that a comparison
// of whole logs shows the difference.
inline std::string log_with_retraction(const std::string& before, const TimedRun& run,
                                       const std::vector<RetractedPart>& parts,
                                       const std::string& log) {
  for (const std::string& time : run.times) {
    const std::string candidate = before + retraction_block(time, parts);
    if (candidate == log) return candidate;
  }
  return before + retraction_block(run.times.front(), parts);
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

// mess.ext with `bytes` at `position` (from 1).
inline void patch_text(const ScratchDir& dir, std::size_t position, const std::string& bytes) {
  std::string texts = dir.read("game/mess.ext");
  texts.replace(position - 1, bytes.size(), bytes);
  dir.write("game/mess.ext", texts);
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
