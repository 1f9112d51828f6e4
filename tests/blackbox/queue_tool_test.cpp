// dovrane-queue, the host's view of a queue: every record with its recipient, start and length,
// and the decoded text.
#include <gtest/gtest.h>

#include "support/blackbox.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

RunResult list_queue(const ScratchDir& dir) {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {dir.path()};
  return run_binary(run);
}

TEST(QueueTool, ListsWhatARunQueued) {
  ScratchDir dir;
  write_game(dir, "", {1, 0, -1});
  dir.write("dovrane.txt", std::string("Hi\r\nESC \x1b!\r\n"));
  Invocation run;
  run.cwd = dir.path();
  run.args = {"/NTS"};
  ASSERT_EQ(run_binary(run).exit_status, 0);

  const RunResult listed = list_queue(dir);
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, "2 record(s) queued in " + dir.path() +
                            "/messpnt.ext\n"
                            "record 1: player 1, start 1, length 31\n"
                            "    | <<< HOST message >>>\n"
                            "    | Hi\n"
                            "    | ESC \\x1B!\n"
                            "record 2: player 3, start 32, length 31\n"
                            "    | <<< HOST message >>>\n"
                            "    | Hi\n"
                            "    | ESC \\x1B!\n");
}

TEST(QueueTool, SaysWhereARecordPointsOutsideTheTexts) {
  ScratchDir dir;
  dir.write("messpnt.ext", le16(2) + record(4, 1, 2) + record(5, 3, 9));
  dir.write("mess.ext", encoded("A\r"));
  const RunResult listed = list_queue(dir);
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, "2 record(s) queued in " + dir.path() +
                            "/messpnt.ext\n"
                            "record 1: player 4, start 1, length 2\n"
                            "    | A\n"
                            "record 2: player 5, start 3, length 9\n"
                            "    (text lies outside mess.ext, which holds 2 bytes)\n");
}

TEST(QueueTool, FailsWithoutTheMessageFiles) {
  ScratchDir dir;
  const RunResult listed = list_queue(dir);
  EXPECT_EQ(listed.exit_status, 2);
  EXPECT_EQ(listed.out, "");
}

}  // namespace
}  // namespace dovrane::test
