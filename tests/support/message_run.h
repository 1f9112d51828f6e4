// One completed run on real files, checked in everything the message shows up in.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {

// Runs the binary, with `switches`, on a game directory with slot 1 in use whose dovrane.txt holds
// `text` and whose nextturn.hst holds `stamp_file` (none: missing), and checks the exit status,
// the whole echo, the whole log, the encoded copy and its one record, and the text file unchanged.
inline void expect_message_run(const std::string& text, const std::vector<std::string>& switches,
                               const std::optional<std::string>& stamp_file,
                               const std::vector<std::string>& lines) {
  ScratchDir dir;
  write_game(dir, "", {1}, stamp_file);
  dir.write("dovrane.txt", text);
  Invocation run;
  run.cwd = dir.path();
  run.args = switches;

  const RunResult result = run_binary(run);

  const std::string copy = joined(lines);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, message_echo(lines));
  EXPECT_EQ(dir.read("dovrane.log"), log_block(lines));
  EXPECT_EQ(dir.read("mess.ext"), encoded(copy));
  EXPECT_EQ(dir.read("messpnt.ext"), le16(1) + record(1, 1, static_cast<int>(copy.size())));
  EXPECT_EQ(dir.read("dovrane.txt"), text);
}

}  // namespace dovrane::test
