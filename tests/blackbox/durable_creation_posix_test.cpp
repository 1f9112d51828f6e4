// A file that a run creates has its directory entry on the disk before it is used: each creation
// is followed by a sync of the game directory (seen with strace), or, where the directory may be
// searched but not read (no descriptor of it can be synced), by a sync of the file's file system;
// a run that creates nothing syncs no directory. Where neither sync can be had, the run stops
// before anything is counted.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

struct CreationCase {
  std::string name;
  std::vector<std::string> present;  // the files of the game directory besides gen.hst and the text
  std::vector<std::string> events;   // "create NAME", "sync the directory", "sync the file system"
  bool searchable_only = false;      // the game directory may be searched and written, not read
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
  if (c.searchable_only) {
    // Run as its owner, without root's privilege (which would read it anyway).
    dir.hand_to_unprivileged_user();
    dir.chmod("game", 0300);
    run.unprivileged = true;
  }
  const auto [result, trace] = run_under_strace(
      run, {"-f", "-qq", "-y", "-e", "trace=execve,openat,fsync,syncfs"}, dir / "trace");
  dir.chmod("game", 0755);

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
    if (line.find("syncfs(") != std::string::npos && line.find(") = 0") != std::string::npos)
      events.push_back("sync the file system");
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
                     .events = {}},
        CreationCase{.name = "NewGameInADirectoryThatMayNotBeRead",
                     .present = {},
                     .events = {"create nextturn.hst", "sync the file system", "create dovrane.log",
                                "sync the file system", "create messpnt.ext",
                                "sync the file system", "create mess.ext", "sync the file system"},
                     .searchable_only = true}),
    case_name);

// Where the directory's sync is refused or cannot be had, the file system's sync stands in; where
// that fails too, the run stops at the first creation, before the log, with 57 for a fault of the
// device and 75 otherwise, and the next run queues the message once.
struct FallbackCase {
  std::string name;
  std::vector<std::string> injections;  // strace's -e inject=... arguments
  bool searchable_only;
  int status;
};

class DirectorySyncFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DirectorySyncFallback, NeverSkipsTheSyncInSilence) {
  const FallbackCase& c = GetParam();
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1}, std::nullopt);
  dir.write("game/dovrane.txt", kAbcText);
  Invocation run;
  run.cwd = dir / "game";
  run.args = {"/NDT", "/NTS"};
  if (c.searchable_only) {
    dir.hand_to_unprivileged_user();
    dir.chmod("game", 0300);
    run.unprivileged = true;
  }
  std::vector<std::string> options = {"-f", "-qq"};
  for (const std::string& injection : c.injections)
    options.insert(options.end(), {"-e", injection});
  const auto [result, trace] = run_under_strace(run, options, dir / "trace");
  if (trace.empty() && result.exit_status != c.status)
    GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";
  dir.chmod("game", 0755);

  EXPECT_EQ(result.exit_status, c.status) << result.out;
  if (c.status != 0) {
    // Stopped at nextturn.hst's creation: nothing logged, nothing queued.
    EXPECT_FALSE(dir.exists("game/dovrane.log"));
    EXPECT_FALSE(dir.exists("game/messpnt.ext"));
    EXPECT_EQ(
        masked(result.out),
        kBanner + masked_report(c.status == 57 ? "Device I/O error" : "Path/File access error"));
  }
  Invocation next = run;
  const RunResult again = run_binary(next);
  EXPECT_EQ(again.exit_status, 0) << again.out;
  const int copies = c.status == 0 ? 2 : 1;
  std::string pointers = le16(2 * copies);
  for (int i = 0; i < 2 * copies; ++i) pointers += record(i % 2 == 0 ? 1 : 3, 1 + 5 * i, 5);
  if (c.searchable_only) dir.chmod("game", 0755);
  EXPECT_EQ(dir.read("game/messpnt.ext"), pointers);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DirectorySyncFallback,
    ::testing::Values(FallbackCase{.name = "DirectorySyncRefused",
                                   .injections = {"inject=fsync:error=EINVAL"},
                                   .searchable_only = false,
                                   .status = 0},
                      FallbackCase{
                          .name = "DirectorySyncRefusedAndNoFileSystemSync",
                          .injections = {"inject=fsync:error=EINVAL", "inject=syncfs:error=ENOSYS"},
                          .searchable_only = false,
                          .status = 75},
                      FallbackCase{.name = "DirectoryDeviceFault",
                                   .injections = {"inject=fsync:error=EIO"},
                                   .searchable_only = false,
                                   .status = 57},
                      FallbackCase{.name = "FileSystemSyncDeviceFault",
                                   .injections = {"inject=syncfs:error=EIO"},
                                   .searchable_only = true,
                                   .status = 57},
                      FallbackCase{.name = "NoFileSystemSync",
                                   .injections = {"inject=syncfs:error=ENOSYS"},
                                   .searchable_only = true,
                                   .status = 75}),
    case_name);

}  // namespace
}  // namespace dovrane::test
