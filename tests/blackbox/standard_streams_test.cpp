// Runs whose standard streams are not there to take the console's bytes: closed before the
// program started, or a standard output pipe whose reader has gone. The console's bytes are lost,
// and nothing else may change: the log and the message files must be exactly what a run with a
// redirected standard output leaves, and the exit status must be the run's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using Snapshot = std::vector<std::pair<std::string, std::string>>;

// The message AB, C with /NDT /NTS (kAbcText): a copy of 5 bytes, for slots 1 and 3, into a log
// that holds one earlier block.
const std::string kOldLog = "Earlier message\r\n" + kSeparator;

// An earlier run left one copy for slot 2.
// A last record whose copy ends before the first byte of mess.ext: the next free position is 0,
// and the delivery stops with "Bad record number" before it writes anything.
const std::string kBadPointers = le16(1) + record(2, 0, 0) + std::string(16, '\x55');

enum class Streams { redirected, broken_pipe, closed };

struct StreamCase {
  std::string name;
  Streams streams;
  std::vector<int> closed = {};  // the standard streams closed, for Streams::closed
  bool bad_pointers;             // messpnt.ext is kBadPointers instead of kAbcQueued
};

// `files` with the bytes of `relative` replaced by `bytes`.
Snapshot with_file(Snapshot files, const std::string& relative, const std::string& bytes) {
  for (auto& [name, content] : files) {
    if (name == relative) content = bytes;
  }
  return files;
}

class LostStandardStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LostStandardStreams, GameFilesAsARedirectedRunLeavesThem) {
  const StreamCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", kAbcText);
  dir.write("game/dovrane.log", kOldLog);
  dir.write("game/messpnt.ext", c.bad_pointers ? kBadPointers : kAbcQueued);
  dir.write("game/mess.ext", kAbcCopy);
  const Snapshot before = dir.snapshot();
  const std::vector<std::string> args = {dos_path(dir, "game"), "/NDT", "/NTS"};

  Invocation run;
  run.args = args;
  run.stdout_kind = c.streams == Streams::broken_pipe ? Invocation::Output::broken_pipe
                                                      : Invocation::Output::file;
  run.closed_streams = c.closed;
  run.timeout = std::chrono::milliseconds(5000);
  RunResult result = run_binary(run);
  EXPECT_FALSE(result.timed_out);
  const int exit_status = result.exit_status;
  const int signal_number = result.signal;
  // Only the redirected run has a standard output to look at: it shows what the others lose.
  if (c.streams == Streams::redirected) {
    EXPECT_EQ(masked(result.out),
              kBanner + kAbcEcho + (c.bad_pointers ? masked_report("Bad record number") : ""));
  } else if (std::count(c.closed.begin(), c.closed.end(), 1) != 0) {
    EXPECT_EQ(result.out, "");  // nothing reached the file that a standard output would have had
  }

  EXPECT_EQ(signal_number, 0);
  Snapshot expected = with_file(before, "game/dovrane.log", kOldLog + kAbcBlock);
  if (c.bad_pointers) {
    EXPECT_EQ(exit_status, 63);
  } else {
    EXPECT_EQ(exit_status, 0);
    expected = with_file(expected, "game/messpnt.ext", kAbcDelivered);
    expected = with_file(expected, "game/mess.ext", kAbcCopy + kAbcCopy + kAbcCopy);
  }
  EXPECT_EQ(dir.snapshot(), expected);
}

// The console's echo is written while the log is open, the failure report while both message
// files are: a file that took the number of a closed stream would receive those bytes. A broken
// pipe fails the first write, the banner's; the run must go on after it.
INSTANTIATE_TEST_SUITE_P(Runs, LostStandardStreams,
                         ::testing::Values(StreamCase{.name = "redirected, completed",
                                                      .streams = Streams::redirected,
                                                      .bad_pointers = false},
                                           StreamCase{.name = "redirected, failure stop",
                                                      .streams = Streams::redirected,
                                                      .bad_pointers = true},
                                           StreamCase{.name = "stdout closed, completed",
                                                      .streams = Streams::closed,
                                                      .closed = {1},
                                                      .bad_pointers = false},
                                           StreamCase{.name = "stdout closed, failure stop",
                                                      .streams = Streams::closed,
                                                      .closed = {1},
                                                      .bad_pointers = true},
                                           StreamCase{.name = "stdin closed, completed",
                                                      .streams = Streams::closed,
                                                      .closed = {0},
                                                      .bad_pointers = false},
                                           StreamCase{
                                               .name = "stdin and stdout closed, failure stop",
                                               .streams = Streams::closed,
                                               .closed = {0, 1},
                                               .bad_pointers = true},
                                           StreamCase{.name = "all three closed, completed",
                                                      .streams = Streams::closed,
                                                      .closed = {0, 1, 2},
                                                      .bad_pointers = false},
                                           StreamCase{.name = "all three closed, failure stop",
                                                      .streams = Streams::closed,
                                                      .closed = {0, 1, 2},
                                                      .bad_pointers = true},
                                           StreamCase{.name = "broken pipe, completed",
                                                      .streams = Streams::broken_pipe,
                                                      .bad_pointers = false},
                                           StreamCase{.name = "broken pipe, failure stop",
                                                      .streams = Streams::broken_pipe,
                                                      .bad_pointers = true}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
