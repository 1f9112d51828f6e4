// A file that a run creates has its directory entry on the disk before it is used: each creation
// is followed by a sync of the game directory (seen with strace), and a run that creates nothing
// syncs no directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

struct CreationCase {
  std::string name;
  std::vector<std::string> present;  // the files of the game directory besides gen.hst and the text
  std::vector<std::string> events;   // "create NAME" and "sync the directory", in order
};

class DurableCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(DurableCreation, EachNewFileIsFollowedByASyncOfItsDirectory) {
  const CreationCase& c = GetParam();
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1}, std::nullopt);
  dir.write("game/dovrane.txt", "Hello\r\n");
  for (const std::string& file : c.present) dir.write("game/" + file, "");

  Invocation run;
  run.cwd = dir / "game";
  const auto [result, trace] =
      run_under_strace(run, {"-f", "-qq", "-y", "-e", "trace=execve,openat,fsync"}, dir / "trace");

  static const std::regex exec(R"(^(\d+ +)?execve\()");
  static const std::regex create(
      R"re(openat\([^,]*, "(?:\./)?([^"]+)", [^)]*O_CREAT[^)]*\) = \d+)re");
  // An fsync of the game directory itself, as strace -y shows its descriptor.
  const std::string directory_sync = "<" + dir / "game" + ">) = 0";
  std::vector<std::string> events;
  bool traced = false;
  for (const std::string& line : trace) {
    traced = traced || std::regex_search(line, exec);
    std::smatch created;
    if (std::regex_search(line, created, create)) events.push_back("create " + created[1].str());
    if (line.find("fsync(") != std::string::npos &&
        line.find(directory_sync) != std::string::npos) {
      events.push_back("sync the directory");
    }
  }
  if (!traced) GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Games, DurableCreation,
    ::testing::Values(
        CreationCase{.name = "NewGame",
                     .present = {},
                     .events = {"create nextturn.hst", "sync the directory", "create dovrane.log",
                                "sync the directory", "create messpnt.ext", "sync the directory",
                                "create mess.ext", "sync the directory"}},
        CreationCase{.name = "OnlyTheQueueIsNew",
                     .present = {"nextturn.hst", "dovrane.log"},
                     .events = {"create messpnt.ext", "sync the directory", "create mess.ext",
                                "sync the directory"}},
        CreationCase{.name = "NothingIsNew",
                     .present = {"nextturn.hst", "dovrane.log", "messpnt.ext", "mess.ext"},
                     .events = {}}),
    case_name);

}  // namespace
}  // namespace dovrane::test
