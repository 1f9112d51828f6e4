// The game directory as a Linux host gives it: a bare absolute path (as the shell expands
// ~/.games/g1), with the words that stay switches; and a run acts on the one directory that it
// found, whatever happens to the path while it waits for a lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/lock_waiters_posix.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct AbsoluteCase {
  std::string name;
  std::string gamedir;                   // inside the scratch directory
  std::vector<std::string> after;        // the words after the game directory's absolute path
  std::string textfile = "dovrane.txt";  // inside the game directory
  std::string out;                       // the whole of standard output
  int copy_length = 5;                   // of each of the two copies, for slots 1 and 3
};

class AbsolutePath : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsolutePath, IsTheGameDirectory) {
  const AbsoluteCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, c.gamedir, {1, 0, 1});
  dir.write(c.gamedir + "/" + c.textfile, kAbcText);

  Invocation run;
  run.args = {fs::canonical(dir / c.gamedir).string()};
  run.args.insert(run.args.end(), c.after.begin(), c.after.end());
  const RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(dir.read(c.gamedir + "/messpnt.ext"),
            le16(2) + record(1, 1, c.copy_length) + record(3, 1 + c.copy_length, c.copy_length));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AbsolutePath,
    ::testing::Values(AbsoluteCase{.name = "Bare",
                                   .gamedir = "games/g1",
                                   .after = {"/NDT", "/NTS"},
                                   .out = kBanner + kAbcEcho},
                      AbsoluteCase{.name = "HiddenDirectoryWithFileAndSwitch",
                                   .gamedir = ".games/g1",
                                   .after = {"news.txt", "/nts"},
                                   .textfile = "news.txt",
                                   .out = kBanner + "\r\n<<< HOST message >>>\r\nAB\r\nC\r\n\r\n",
                                   .copy_length = 21 + 3 + 2},
                      AbsoluteCase{.name = "SwitchesFirst",
                                   .gamedir = "g1",
                                   .after = {"/ndt", "/NTS"},
                                   .out = kBanner + kAbcEcho}),
    case_name);

// A word that begins with "/" and whose first component is no directory of the root stays what the
// parser makes of it: "Invalid parameter", nothing read or written.
class SlashWord : public ::testing::TestWithParam<std::string> {};

TEST_P(SlashWord, StaysAnInvalidParameter) {
  const std::string& word = GetParam();
  const std::string first = word.substr(1, word.find('/', 1) - 1);
  for (const char* spelling : {"x", "X", "ndtx", "NDTX", "ndt", "NDT"})
    if (first.size() > 0 && fs::exists(fs::path("/") / spelling))
      GTEST_SKIP() << "the root holds /" << spelling;
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", kAbcText);
  const auto before = dir.snapshot();
  Invocation run;
  run.cwd = dir / "game";
  run.args = {word};
  const RunResult result = run_binary(run);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, error_screen("Invalid parameter"));
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Words, SlashWord, ::testing::Values("/X", "/NDTX", "/ndt/nts", "//", "/"));

// While the run waits for messpnt.ext's lock, its game directory is renamed and another one put in
// its place: the log, the copies, the records and the count all go to the directory that the run
// found, and the new one gets none of them.
TEST(OneDirectory, WhateverHappensToItsPathMeanwhile) {
  if (::access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "/proc/locks cannot be read";
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", kAbcText);
  dir.write("game/messpnt.ext", le16(0));
  const std::string pointers = dir / "game/messpnt.ext";
  const int held = ::open(pointers.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(held >= 0 && ::flock(held, LOCK_EX) == 0) << std::strerror(errno);

  Invocation run;
  run.args = {dos_path(dir, "game"), "/NDT", "/NTS"};
  const pid_t pid = start_binary(run, dir / "run.out");
  const bool waited = await_lock_wait(pid, 8s);
  dir.rename("game", "found");
  write_game(dir, "game", {1, 1, 1});
  dir.write("game/dovrane.txt", "another\r\n");
  const auto replacement = dir.snapshot();
  ::close(held);
  const int status = wait_binary(pid);

  ASSERT_TRUE(waited) << "the run did not wait for messpnt.ext's lock";
  EXPECT_EQ(status, 0) << dir.read("run.out");
  EXPECT_EQ(dir.read("found/dovrane.log"), kAbcBlock);
  EXPECT_EQ(dir.read("found/messpnt.ext"), le16(2) + record(1, 1, 5) + record(3, 6, 5));
  EXPECT_EQ(dir.read("found/mess.ext"), kAbcCopy + kAbcCopy);
  EXPECT_FALSE(dir.exists("game/dovrane.log"));
  EXPECT_FALSE(dir.exists("game/messpnt.ext"));
  EXPECT_FALSE(dir.exists("game/mess.ext"));
}

}  // namespace
}  // namespace dovrane::test
