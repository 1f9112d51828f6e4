// The checks of the game directory, its gen.hst and the message text file, run as a user runs the
// program: real directories, the whole standard output, the exit status, and the game directory
// left as it was.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;

const std::string kInvalidGameDirectory = "Invalid game directory";
const std::string kTitle = "<<< HOST message >>>";
const std::string kStampLine = "Turn time stamp 12-22-2026 10:23:00";  // write_game's default stamp

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

using Snapshot = std::vector<std::pair<std::string, std::string>>;

void make_fifo(const ScratchDir& dir, const std::string& relative) {
  ASSERT_EQ(::mkfifo((dir / relative).c_str(), 0644), 0) << std::strerror(errno);
}

// Leaves a Unix domain socket at `relative`: a name that open(2) refuses with ENXIO.
void make_socket(const ScratchDir& dir, const std::string& relative) {
  const std::string path = dir / relative;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(bound, 0) << path << ": " << std::strerror(error);
}

// Checks the whole output of a failure stop and returns the code position that it shows.
std::string expect_failure_report(const RunResult& result, const std::string& text) {
  const std::string before = kBanner + "\r\n" + text + " in line 0 of module DOVRANE  at address ";
  std::string address = result.out.substr(0, before.size()) == before
                            ? result.out.substr(before.size(), 9)
                            : std::string("(no report)");
  EXPECT_TRUE(std::regex_match(address, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << address;
  EXPECT_EQ(result.out, kBanner + failure_report(text, address));
  return address;
}

// Runs the binary with `args` from `cwd` in the scratch directory (the scratch directory itself
// when empty).
RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args,
                 const std::string& cwd = "") {
  Invocation run;
  run.args = args;
  run.cwd = cwd.empty() ? dir.path() : dir / cwd;
  return run_binary(run);
}

// A game directory holding everything a run needs, with one slot in use and a one-line text.
void write_complete_game(const ScratchDir& dir, const std::string& gamedir,
                         const std::string& text_line = "Hello") {
  write_game(dir, gamedir, {1});
  dir.write(gamedir + "/dovrane.txt", text_line + "\r\n");
}

// A completed run of the game in `gamedir` with the message `text_line`: the whole output, and
// the game directory as it was plus exactly the log and the two message files, one copy queued.
void expect_completed_run(const ScratchDir& dir, const RunResult& result, const Snapshot& before,
                          const std::string& gamedir, const std::string& text_line = "Hello") {
  const std::vector<std::string> lines = {kTitle, kStampLine, text_line};
  std::string shown, logged, plain;
  for (const std::string& line : lines) {
    shown += line + "\r\n";
    logged += line + "\r\n";
    plain += line + "\r";
  }
  EXPECT_EQ(result.out, kBanner + "\r\n" + shown + "\r\n");
  EXPECT_EQ(result.exit_status, 0);
  Snapshot expected = before;
  expected.emplace_back(gamedir + "/dovrane.log", logged + kSeparator);
  expected.emplace_back(gamedir + "/mess.ext", encoded(plain));
  expected.emplace_back(gamedir + "/messpnt.ext",
                        le16(1) + record(1, 1, static_cast<int>(plain.size())));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.snapshot(), expected);
}

// ---------------------------------------------------------------------------------------------
// Runs that end on the error and usage screen, exit status 1, with nothing in the tree changed.

struct UsageCase {
  std::string name;
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> args;
  std::string cwd = {};    // inside the scratch directory; empty: the scratch directory itself
  std::string error_text;  // "@" stands for the scratch directory's path, upper-cased
  bool unprivileged = false;
  std::vector<std::pair<std::string, mode_t>> modes = {};  // set after the tree is handed over
};

class UsageOutcome : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageOutcome, WholeScreenAndNothingChanged) {
  const UsageCase& c = GetParam();
  ScratchDir dir;
  c.setup(dir);
  const Snapshot before = dir.snapshot();
  if (c.unprivileged) dir.hand_to_unprivileged_user();
  for (const auto& [path, mode] : c.modes) dir.chmod(path, mode);

  Invocation run;
  for (std::string arg : c.args) {
    if (auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir.path());
    run.args.push_back(arg);
  }
  run.cwd = c.cwd.empty() ? dir.path() : dir / c.cwd;
  run.unprivileged = c.unprivileged;
  RunResult result = run_binary(run);

  std::string text = c.error_text;
  if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, upper(dir.path()));
  if (text.size() <= 72) {
    EXPECT_EQ(result.out, error_screen(text));
  } else {
    EXPECT_EQ(result.out, error_screen("\r\n" + text));
  }
  EXPECT_EQ(result.exit_status, 1);
  for (const auto& [path, mode] : c.modes) dir.chmod(path, 0755);
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    GameDirectory, UsageOutcome,
    ::testing::Values(
        UsageCase{.name = "missing",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "other"); },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "a file",
                  .setup =
                      [](const ScratchDir& dir) {
                        write_complete_game(dir, "other");
                        dir.write("game", "not a directory");
                      },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "without gen.hst",
                  .setup =
                      [](const ScratchDir& dir) {
                        dir.write("game/nextturn.hst", "12-22-202610:23:00");
                        dir.write("game/dovrane.txt", "Hello\r\n");
                      },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "star in its name",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "g*"); },
                  .args = {"g*"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "question mark in its name",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "g?"); },
                  .args = {"g?"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "bar in its name",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "g|"); },
                  .args = {"g|"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "scratch name is a directory",
                  .setup =
                      [](const ScratchDir& dir) {
                        write_complete_game(dir, "game");
                        dir.mkdir("game/~dovrane.$$$");
                      },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "scratch name is a socket",
                  .setup =
                      [](const ScratchDir& dir) {
                        write_complete_game(dir, "game");
                        make_socket(dir, "game/~dovrane.$$$");
                      },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "absolute on a missing drive",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"q:\\game"},
                  .cwd = "game",
                  .error_text = kInvalidGameDirectory},
        UsageCase{.name = "readable but not searchable",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory,
                  .unprivileged = true,
                  .modes = {{"game", 0600}}},
        UsageCase{.name = "neither readable nor searchable",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"game"},
                  .error_text = kInvalidGameDirectory,
                  .unprivileged = true,
                  .modes = {{"game", 0000}}},
        UsageCase{.name = "below a directory that is not searchable",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "outer/game"); },
                  .args = {"outer/game"},
                  .error_text = kInvalidGameDirectory,
                  .unprivileged = true,
                  .modes = {{"outer", 0600}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    TextFile, UsageOutcome,
    ::testing::Values(
        UsageCase{.name = "default name, no arguments",
                  .setup = [](const ScratchDir& dir) { write_game(dir, "game", {1}); },
                  .args = {},
                  .cwd = "game",
                  .error_text = "File .\\dovrane.txt not found"},
        UsageCase{.name = "typed name is upper-cased",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"game", "msg.txt"},
                  .error_text = "File GAME\\MSG.TXT not found"},
        UsageCase{.name = "typed with a slash, the path as probed",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"game/", "msg.txt"},
                  .error_text = "File GAME/\\MSG.TXT not found"},
        UsageCase{.name = "absolute game directory with drive",
                  .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                  .args = {"c:@/game", "msg.txt"},
                  .cwd = "game",
                  .error_text = "File C:@/GAME\\MSG.TXT not found"}),
    case_name);

// The error line's fit rule: " Error: " takes 8 of the 80 columns, so a text of 73 bytes starts
// on the next line and one of 72 stays on the same line.
TEST(ErrorLineFit, SeventyThreeBytesMoveToTheNextLine) {
  struct FitCase {
    std::size_t name_length;
    std::size_t text_length;
    std::string separator;
  };
  for (const FitCase& c : {FitCase{.name_length = 49, .text_length = 72, .separator = ""},
                           FitCase{.name_length = 50, .text_length = 73, .separator = "\r\n"}}) {
    SCOPED_TRACE(c.text_length);
    ScratchDir dir;
    const std::string gamedir(c.name_length, 'g');
    write_complete_game(dir, gamedir);
    const Snapshot before = dir.snapshot();
    RunResult result = run_in(dir, {gamedir, "msg.txt"});

    const std::string text = "File " + upper(gamedir) + "\\MSG.TXT not found";
    ASSERT_EQ(text.size(), c.text_length);
    EXPECT_EQ(result.out, error_screen(c.separator + text));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.snapshot(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Runs that end in the failure stop: the report alone after the banner, the error number as the
// exit status, nothing changed.

enum class Site { directory_probe, gen_probe, text_probe };

struct StopCase {
  std::string name;
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> args;
  std::string cwd = {};
  int number;
  std::string text;
  Site site;  // the probe whose open failed
  bool unprivileged = false;
  std::vector<std::pair<std::string, mode_t>> modes = {};
};

const StopCase kGenHstDirectory = StopCase{.name = "gen.hst is a directory",
                                           .setup =
                                               [](const ScratchDir& dir) {
                                                 dir.write("game/dovrane.txt", "Hello\r\n");
                                                 dir.mkdir("game/gen.hst");
                                               },
                                           .args = {"game"},
                                           .number = 75,
                                           .text = "Path/File access error",
                                           .site = Site::gen_probe};
const StopCase kTextDirectory = StopCase{.name = "text file is a directory",
                                         .setup =
                                             [](const ScratchDir& dir) {
                                               write_game(dir, "game", {1});
                                               dir.mkdir("game/msg.txt");
                                             },
                                         .args = {"game", "msg.txt"},
                                         .number = 75,
                                         .text = "Path/File access error",
                                         .site = Site::text_probe};
const StopCase kTextFifo = StopCase{.name = "text file is a FIFO",
                                    .setup =
                                        [](const ScratchDir& dir) {
                                          write_game(dir, "game", {1});
                                          make_fifo(dir, "game/msg.txt");
                                        },
                                    .args = {"game", "msg.txt"},
                                    .number = 75,
                                    .text = "Path/File access error",
                                    .site = Site::text_probe};
const StopCase kMissingDrive =
    StopCase{.name = "relative game directory on a missing drive",
             .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
             .args = {"q:game"},
             .number = 68,
             .text = "Device unavailable",
             .site = Site::directory_probe};

// Runs a stop case and checks the output, the exit status and the tree; the position shown.
std::string run_stop_case(const StopCase& c) {
  ScratchDir dir;
  c.setup(dir);
  const Snapshot before = dir.snapshot();
  if (c.unprivileged) dir.hand_to_unprivileged_user();
  for (const auto& [path, mode] : c.modes) dir.chmod(path, mode);
  Invocation run;
  run.args = c.args;
  run.cwd = c.cwd.empty() ? dir.path() : dir / c.cwd;
  run.unprivileged = c.unprivileged;
  run.timeout = std::chrono::milliseconds(5000);  // a FIFO must not make the run wait
  RunResult result = run_binary(run);
  EXPECT_FALSE(result.timed_out);
  const std::string address = expect_failure_report(result, c.text);
  EXPECT_EQ(result.exit_status, c.number);
  for (const auto& [path, mode] : c.modes) dir.chmod(path, 0644);
  EXPECT_EQ(dir.snapshot(), before);
  return address;
}

class StopOutcome : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopOutcome, ReportAloneAndExitStatus) {
  run_stop_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Probes, StopOutcome,
    ::testing::Values(
        kGenHstDirectory, kTextDirectory, kTextFifo, kMissingDrive,
        StopCase{.name = "gen.hst is a socket",
                 .setup =
                     [](const ScratchDir& dir) {
                       dir.write("game/dovrane.txt", "Hello\r\n");
                       make_socket(dir, "game/gen.hst");
                     },
                 .args = {"game"},
                 .number = 75,
                 .text = "Path/File access error",
                 .site = Site::gen_probe},
        StopCase{.name = "text file is a socket",
                 .setup =
                     [](const ScratchDir& dir) {
                       write_game(dir, "game", {1});
                       make_socket(dir, "game/msg.txt");
                     },
                 .args = {"game", "msg.txt"},
                 .number = 75,
                 .text = "Path/File access error",
                 .site = Site::text_probe},
        StopCase{.name = "text file name holding a reserved byte",
                 .setup =
                     [](const ScratchDir& dir) {
                       write_game(dir, "game", {1});
                       dir.write("game/news|1.txt", "Hello\r\n");
                     },
                 .args = {"game", "news|1.txt"},
                 .number = 64,
                 .text = "Bad file name",
                 .site = Site::text_probe},
        StopCase{.name = "text file below a missing directory",
                 .setup = [](const ScratchDir& dir) { write_game(dir, "game", {1}); },
                 .args = {"game", "sub\\msg.txt"},
                 .number = 76,
                 .text = "Path not found",
                 .site = Site::text_probe},
        StopCase{.name = "typed text file not readable",
                 .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                 .args = {"game", "dovrane.txt"},
                 .number = 75,
                 .text = "Path/File access error",
                 .site = Site::text_probe,
                 .unprivileged = true,
                 .modes = {{"game/dovrane.txt", 0200}}},
        StopCase{.name = "default text file not readable",
                 .setup = [](const ScratchDir& dir) { write_complete_game(dir, "game"); },
                 .args = {},
                 .cwd = "game",
                 .number = 75,
                 .text = "Path/File access error",
                 .site = Site::text_probe,
                 .unprivileged = true,
                 .modes = {{"game/dovrane.txt", 0000}}}),
    case_name);

// Each call site shows its own position, and the same one in every run.
TEST(FailurePosition, OnePerCallSite) {
  const std::string gen_probe = run_stop_case(kGenHstDirectory);
  const std::string text_probe = run_stop_case(kTextDirectory);
  const std::string text_probe_again = run_stop_case(kTextFifo);
  const std::string directory_probe = run_stop_case(kMissingDrive);
  EXPECT_NE(gen_probe, text_probe);
  EXPECT_NE(directory_probe, gen_probe);
  EXPECT_NE(directory_probe, text_probe);
  EXPECT_EQ(text_probe_again, text_probe);
}

// ---------------------------------------------------------------------------------------------
// Runs that get past the probes and complete.

timespec modification_time(const std::string& path, off_t& size) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  size = info.st_size;
  return info.st_mtim;
}

TEST(ScratchName, ExistingFileIsOnlyOpened) {
  ScratchDir dir;
  write_complete_game(dir, "game");
  const std::string scratch = std::string("scratch bytes\x1A\0\xFF", 16);
  dir.write("game/~dovrane.$$$", scratch);
  const timespec old_time[2] = {{946684800, 123456789}, {946684800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "game/~dovrane.$$$").c_str(), old_time, 0), 0);
  off_t size_before = 0;
  const timespec mtime_before = modification_time(dir / "game/~dovrane.$$$", size_before);
  const Snapshot before = dir.snapshot();

  RunResult result = run_in(dir, {"game"});

  expect_completed_run(dir, result, before, "game");
  off_t size_after = 0;
  const timespec mtime_after = modification_time(dir / "game/~dovrane.$$$", size_after);
  EXPECT_EQ(dir.read("game/~dovrane.$$$"), scratch);
  EXPECT_EQ(size_after, size_before);
  EXPECT_EQ(mtime_after.tv_sec, mtime_before.tv_sec);
  EXPECT_EQ(mtime_after.tv_nsec, mtime_before.tv_nsec);
}

// Letter case on disk: the spelling given wins when it exists, otherwise the all-lower-case one,
// otherwise the first entry in byte order of those that match without regard to case. The command
// line is taken in upper case, so what is typed is looked up in upper case. The run's own files
// prove which directory was used.
struct CaseLookup {
  std::string name;
  std::vector<std::string> on_disk;  // game directories, each with its own message text
  std::string typed;
  std::string used;
};

class LetterCase : public ::testing::TestWithParam<CaseLookup> {};

TEST_P(LetterCase, FindsTheRightDirectory) {
  const CaseLookup& c = GetParam();
  ScratchDir dir;
  for (const std::string& gamedir : c.on_disk) write_complete_game(dir, gamedir, "in " + gamedir);
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, {c.typed});
  expect_completed_run(dir, result, before, c.used, "in " + c.used);
}

INSTANTIATE_TEST_SUITE_P(Lookup, LetterCase,
                         ::testing::Values(CaseLookup{.name = "exact spelling wins",
                                                      .on_disk = {"game", "GAME"},
                                                      .typed = "game",
                                                      .used = "GAME"},
                                           CaseLookup{.name = "lower case typed in lower case",
                                                      .on_disk = {"Gx", "gx"},
                                                      .typed = "gx",
                                                      .used = "gx"},
                                           CaseLookup{.name = "lower case typed in upper case",
                                                      .on_disk = {"Gx", "gx"},
                                                      .typed = "GX",
                                                      .used = "gx"},
                                           CaseLookup{.name = "lower case before byte order",
                                                      .on_disk = {"gaME", "gAme", "game"},
                                                      .typed = "game",
                                                      .used = "game"},
                                           CaseLookup{.name = "first in byte order",
                                                      .on_disk = {"gaME", "gAme"},
                                                      .typed = "game",
                                                      .used = "gAme"},
                                           CaseLookup{.name = "any case",
                                                      .on_disk = {"Game"},
                                                      .typed = "GaMe",
                                                      .used = "Game"}),
                         case_name);

// `Game` on disk with its files in upper case, given in lower case: every file is found.
TEST(LetterCase, UpperCaseFilesInAMixedCaseDirectory) {
  ScratchDir dir;
  write_game(dir, "Game", {1});
  fs::rename(dir / "Game/gen.hst", dir / "Game/GEN.HST");
  fs::rename(dir / "Game/nextturn.hst", dir / "Game/NEXTTURN.HST");
  dir.write("Game/DOVRANE.TXT", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, {"game"});
  expect_completed_run(dir, result, before, "Game");
}

// The text file's look-up, from inside the game directory and through a game directory that was
// typed in another case (and so found by its listing before the text file is opened). Upper case
// comes first in byte order, so only a name that the program spells in lower case can show that
// the exact spelling beats the byte order: the default text file name.
struct TextLookup {
  std::string name;
  std::vector<std::pair<std::string, std::string>> extra_files;  // besides game/dovrane.txt
  std::vector<std::string> args;
  std::string cwd = {};
  std::string used_line;
};

class TextFileCase : public ::testing::TestWithParam<TextLookup> {};

TEST_P(TextFileCase, FindsTheRightFile) {
  const TextLookup& c = GetParam();
  ScratchDir dir;
  write_complete_game(dir, "game", "lower");
  for (const auto& [path, line] : c.extra_files) dir.write(path, line + "\r\n");
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, c.args, c.cwd);
  expect_completed_run(dir, result, before, "game", c.used_line);
}

INSTANTIATE_TEST_SUITE_P(
    LetterCase, TextFileCase,
    ::testing::Values(
        TextLookup{.name = "default name spelled exactly, from inside",
                   .extra_files = {{"game/DOVRANE.TXT", "upper"}},
                   .args = {},
                   .cwd = "game",
                   .used_line = "lower"},
        TextLookup{.name = "default name spelled exactly, game directory in another case",
                   .extra_files = {{"game/DOVRANE.TXT", "upper"}},
                   .args = {"game"},
                   .used_line = "lower"},
        TextLookup{.name = "below a subdirectory, first in byte order",
                   .extra_files = {{"game/Sub/Msg.txt", "in sub"}, {"game/sUb/msg.txt", "decoy"}},
                   .args = {"game", "sub\\msg.txt"},
                   .used_line = "in sub"}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Directories that may be searched but not listed (mode 0711 and owned by someone else, as home
// directories often are). The command line is upper-cased, so only a name that is found by
// another spelling than the one typed shows that such a directory is searched at all.

struct UnlistableCase {
  std::string name;
  std::string unlistable;  // the directory made unlistable, relative to the scratch directory
  std::string gamedir;
  std::string text_name;  // typed after the game directory; empty: none (dovrane.txt)
  bool text_exists;
};

class Unlistable : public ::testing::TestWithParam<UnlistableCase> {};

TEST_P(Unlistable, SearchedByTheLowerCaseSpelling) {
  const UnlistableCase& c = GetParam();
  if (!running_as_root())
    GTEST_SKIP() << "a directory that its owner may list but this run may not needs root";
  ScratchDir dir;
  write_game(dir, c.gamedir, {1});
  const std::string text = c.text_name.empty() ? "dovrane.txt" : c.text_name;
  if (c.text_exists) dir.write(c.gamedir + "/" + text, "Hello\r\n");
  // The game directory itself may be the unlistable one, where the run can create nothing: the
  // files that it writes are there already, empty.
  const std::vector<std::string> written = {c.gamedir + "/dovrane.log", c.gamedir + "/mess.ext",
                                            c.gamedir + "/messpnt.ext"};
  for (const std::string& file : written) dir.write(file, "");
  const Snapshot before = dir.snapshot();
  dir.hand_to_unprivileged_user();
  ASSERT_EQ(::chown((dir / c.unlistable).c_str(), 0, 0), 0) << std::strerror(errno);
  dir.chmod(c.unlistable, 0711);

  Invocation run;
  run.args = {dos_path(dir, c.gamedir)};  // typed in lower case, taken in upper case
  if (!c.text_name.empty()) run.args.push_back(c.text_name);
  run.cwd = dir.path();
  run.unprivileged = true;
  RunResult result = run_binary(run);

  dir.chmod(c.unlistable, 0755);
  if (c.text_exists) {
    Snapshot untouched;
    for (const auto& file : before) {
      if (std::find(written.begin(), written.end(), file.first) == written.end())
        untouched.push_back(file);
    }
    expect_completed_run(dir, result, untouched, c.gamedir);
  } else {
    const std::string error =
        "File " + upper(dos_path(dir, c.gamedir)) + "\\" + upper(text) + " not found";
    EXPECT_EQ(result.out, error_screen(error.size() <= 72 ? error : "\r\n" + error));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, Unlistable,
    ::testing::Values(
        UnlistableCase{.name = "game directory in an unlistable directory",
                       .unlistable = "priv",
                       .gamedir = "priv/g",
                       .text_name = "",
                       .text_exists = true},
        UnlistableCase{.name = "typed text file in an unlistable game directory",
                       .unlistable = "g",
                       .gamedir = "g",
                       .text_name = "msg.txt",
                       .text_exists = true},
        UnlistableCase{.name = "typed text file missing, game directory in an unlistable directory",
                       .unlistable = "priv",
                       .gamedir = "priv/g",
                       .text_name = "msg.txt",
                       .text_exists = false},
        UnlistableCase{.name = "typed text file missing in an unlistable game directory",
                       .unlistable = "g",
                       .gamedir = "g",
                       .text_name = "msg.txt",
                       .text_exists = false}),
    case_name);

}  // namespace
}  // namespace dovrane::test
