// The real binaries in hostile places, one table each:
// - stand-ins: a symbolic link (dangling, to a file outside the game directory, to a directory),
//   a hard link to a file outside, a FIFO, a socket, a character device or a directory in the
//   place of each game file, for dovrane, dovrane-queue --retract and --check, as root and
//   without root's privilege: a file outside is never written, nothing hangs, and a file that is
//   written is refused with 75 unless it is a plain file of its own;
// - limits: RLIMIT_NOFILE, RLIMIT_FSIZE and RLIMIT_AS swept from too small to enough: a clear
//   error number (or the right answer) and a sound queue at every step, never a crash;
// - a full file system (a small tmpfs in a private mount namespace): the run stops, the queue
//   stays sound and unchanged, and the next run after space is freed delivers;
// - bytes that a terminal takes as commands (ESC, CSI, BEL, backspace, a lone CR, 0x80-0x9F) in
//   text files, in file and directory names and in queued messages, with the output on a
//   pseudo-terminal: only the programs' own sequences and whole UTF-8 characters reach it;
// - damaged queues for every mode of dovrane-queue: a clear error or a sound answer, never a
//   crash or a hang, and a queue called damaged is left byte for byte as it was.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/json_check.h"
#include "support/queue_tool.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// The game of most cases is write_abc_game's: AB and C sent with /NDT /NTS (a copy of 5 bytes) to
// slots 1 and 3, one copy for slot 2 queued already.

const std::string kAccessReport = masked_report("Path/File access error");

Invocation sending(const ScratchDir& dir) {
  Invocation run;
  run.args = {dos_path(dir, "game"), "/NDT", "/NTS"};
  run.timeout = 20s;
  return run;
}

Invocation queue_run(const ScratchDir& dir, const std::string& mode,
                     const std::string& locale = "C.UTF-8") {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {dos_path(dir, "game")};
  if (!mode.empty()) run.args.insert(run.args.begin(), mode);
  run.env = {"LC_ALL=" + locale};
  run.timeout = 20s;
  return run;
}

// The queue tool's one-line report about the game directory of `dir`.
std::string tool_report(const ScratchDir& dir, const std::string& what) {
  return "dovrane-queue: " + dos_path(dir, "game") + ": " + what + "\n";
}

// What the game directory holds of the log and the queue; nullopt for a name that is no regular
// file (or none at all).
struct State {
  std::optional<std::string> log, pointers, texts;
  friend bool operator==(const State&, const State&) = default;
};

void PrintTo(const State& s, std::ostream* os) {
  auto show = [&](const char* name, const std::optional<std::string>& bytes) {
    *os << name << " " << (bytes ? ::testing::PrintToString(*bytes) : "(no file)") << "; ";
  };
  show("dovrane.log", s.log);
  show("messpnt.ext", s.pointers);
  show("mess.ext", s.texts);
}

std::optional<std::string> regular_file(const ScratchDir& dir, const std::string& relative) {
  struct stat info;
  if (::stat((dir / relative).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return dir.read(relative);
}

// `log` with the time of each take-back's block masked: "Taken back at ##-##-#### ##:##:##:".
std::string masked_take_back_times(std::string log) {
  const std::string heading = "Taken back at ";
  for (std::size_t at = log.find(heading); at != std::string::npos;
       at = log.find(heading, at + 1)) {
    const std::size_t time = at + heading.size();
    if (time + 19 <= log.size()) log.replace(time, 19, "##-##-#### ##:##:##");
  }
  return log;
}

// The log, the time of each take-back's block masked.
std::optional<std::string> read_log(const ScratchDir& dir) {
  std::optional<std::string> log = regular_file(dir, "game/dovrane.log");
  if (log) log = masked_take_back_times(std::move(*log));
  return log;
}

// The game files, the time of a take-back's block in the log masked.
State read_state(const ScratchDir& dir) {
  return {read_log(dir), regular_file(dir, "game/messpnt.ext"), regular_file(dir, "game/mess.ext")};
}

// Every file of `dir` as ScratchDir::snapshot gives it, with the take-back times of a log masked:
// two take-backs a second apart leave the same files.
std::vector<std::pair<std::string, std::string>> masked_snapshot(const ScratchDir& dir) {
  auto files = dir.snapshot();
  for (auto& [name, bytes] : files)
    if (name.ends_with("dovrane.log")) bytes = masked_take_back_times(std::move(bytes));
  return files;
}

// Every entry below `relative` (its kind, and the bytes of regular files), for "nothing there
// was written or made" checks.
std::vector<std::string> tree(const ScratchDir& dir, const std::string& relative) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir / relative)) {
    std::string line = fs::relative(entry.path(), dir.path()).string();
    const auto status = entry.symlink_status();
    if (fs::is_regular_file(status)) {
      std::ifstream in(entry.path(), std::ios::binary);
      line += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      line += " (" + std::to_string(static_cast<int>(status.type())) + ")";
    }
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

RunResult checked(const ScratchDir& dir) {
  return run_binary(queue_run(dir, "--check"));
}

// The count and the records that it counts: what a failure must leave as it was.
std::string counted_part(const std::string& pointers) {
  if (pointers.size() < 2) return pointers;
  const auto count = static_cast<short>(static_cast<unsigned char>(pointers[0]) |
                                        static_cast<unsigned char>(pointers[1]) << 8);
  if (count <= 0) return pointers.substr(0, 2);
  return pointers.substr(0, std::min(pointers.size(), 2 + 8 * static_cast<std::size_t>(count)));
}

// ---------------------------------------------------------------------------------------------
// Stand-ins for the game files.

enum class Thing {
  dangling_link,
  link_to_file,  // a symbolic link to a file outside the game directory
  link_to_directory,
  hard_link,  // a second name of a file outside the game directory
  fifo,
  socket,
  char_device,  // the null device
  directory,
};

const char* thing_name(Thing thing) {
  switch (thing) {
    case Thing::dangling_link:
      return "DanglingLink";
    case Thing::link_to_file:
      return "LinkToAFileOutside";
    case Thing::link_to_directory:
      return "LinkToADirectory";
    case Thing::hard_link:
      return "HardLinkToAFileOutside";
    case Thing::fifo:
      return "Fifo";
    case Thing::socket:
      return "Socket";
    case Thing::char_device:
      return "CharacterDevice";
    case Thing::directory:
      return "Directory";
  }
  return "";
}

// Puts `thing` in the place of game/`file`. What a link leads to lies in outside/: the file's
// own bytes for a link to a file or a hard link, an empty directory for a link to a directory.
// Why it cannot be made here, if it cannot.
std::optional<std::string> place(const ScratchDir& dir, const std::string& file, Thing thing) {
  const std::string path = dir / ("game/" + file);
  dir.mkdir("outside");
  const std::string bytes = dir.read("game/" + file);
  dir.remove("game/" + file);
  int made = 0;
  switch (thing) {
    case Thing::dangling_link:
      made = ::symlink(("../outside/no-" + file).c_str(), path.c_str());
      break;
    case Thing::link_to_file:
      dir.write("outside/" + file, bytes);
      made = ::symlink(("../outside/" + file).c_str(), path.c_str());
      break;
    case Thing::link_to_directory:
      dir.mkdir("outside/directory");
      made = ::symlink("../outside/directory", path.c_str());
      break;
    case Thing::hard_link:
      dir.write("outside/" + file, bytes);
      made = ::link((dir / ("outside/" + file)).c_str(), path.c_str());
      break;
    case Thing::fifo:
      made = ::mkfifo(path.c_str(), 0666);
      break;
    case Thing::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return "the socket's path is too long";
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      made = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      if (fd >= 0) ::close(fd);
      break;
    }
    case Thing::char_device:
      if (!running_as_root()) return "making a device node needs root";
      made = ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
      if (made != 0 && errno == EPERM) return "this machine lets no one make device nodes";
      break;
    case Thing::directory:
      made = ::mkdir(path.c_str(), 0755);
      break;
  }
  if (made != 0) return std::string("cannot make the stand-in: ") + std::strerror(errno);
  return std::nullopt;
}

enum class Tool { deliver, retract, check };

// What the run must come to.
enum class Outcome {
  delivered,           // dovrane: the message queued, exit 0
  refused_at_start,    // dovrane: 75 before the echo (gen.hst, nextturn.hst, the text file)
  refused_at_log,      // dovrane: 75 at the log, right after the first line end
  refused_at_queue,    // dovrane: 75 at a message file, after the echo and the log's block
  invalid_game,        // dovrane: gen.hst missing, the error and usage screen, exit 1
  text_not_found,      // dovrane: the text file missing, the error and usage screen, exit 1
  taken_back,          // --retract: the one queued record taken back, exit 0
  sound,               // --check: sound, exit 0
  copy_missing,        // --check, --retract: mess.ext missing, so the record's copy is not there
  access_error,        // dovrane-queue: exit 2 with "Path/File access error (error 75)"
  access_error_sound,  // the same, and the queue sound afterwards (what was written is not known)
};

struct StandInCase {
  std::string name;
  std::string file;
  Thing thing;
  Tool tool;
  bool unprivileged;
  Outcome outcome;
};

// The rule for each case. A file that a run writes (dovrane: the log and both message files;
// --retract: messpnt.ext and the log) is used only when it is a regular file with one name that
// is no symbolic link: anything else is refused with 75 before it is written. A file that is
// only read may be a link to a regular file; a dangling link reads as a missing file, except
// nextturn.hst, which a missing file would be created as (never through a link). Anything but a
// regular file is refused with 75.
Outcome rule(const std::string& file, Thing thing, Tool tool) {
  const bool to_a_file = thing == Thing::link_to_file || thing == Thing::hard_link;
  switch (tool) {
    case Tool::deliver:
      // nextturn.hst is opened for update, as every game file that a run may write is.
      if (file == "nextturn.hst") return Outcome::refused_at_start;
      if (file == "dovrane.log") return Outcome::refused_at_log;
      if (file == "messpnt.ext" || file == "mess.ext") return Outcome::refused_at_queue;
      if (to_a_file) return Outcome::delivered;
      if (thing == Thing::dangling_link && file == "gen.hst") return Outcome::invalid_game;
      if (thing == Thing::dangling_link && file == "dovrane.txt") return Outcome::text_not_found;
      return Outcome::refused_at_start;
    case Tool::retract:
      if (file == "messpnt.ext") return Outcome::access_error;
      if (file == "dovrane.log") return Outcome::access_error_sound;
      if (to_a_file) return Outcome::taken_back;
      if (thing == Thing::dangling_link) return Outcome::copy_missing;
      return Outcome::access_error;
    case Tool::check:
      if (to_a_file) return Outcome::sound;
      if (thing == Thing::dangling_link)
        return file == "mess.ext" ? Outcome::copy_missing : Outcome::sound;
      return Outcome::access_error;
  }
  return Outcome::sound;
}

std::vector<StandInCase> stand_in_cases() {
  const std::vector<std::pair<Tool, std::vector<std::string>>> files = {
      {Tool::deliver,
       {"gen.hst", "nextturn.hst", "dovrane.txt", "dovrane.log", "messpnt.ext", "mess.ext"}},
      {Tool::retract, {"messpnt.ext", "mess.ext", "dovrane.log"}},
      {Tool::check, {"messpnt.ext", "mess.ext"}},
  };
  const char* tool_names[] = {"Dovrane", "Retract", "Check"};
  std::vector<StandInCase> cases;
  for (bool unprivileged : {false, true}) {
    for (const auto& [tool, names] : files) {
      for (const std::string& file : names) {
        for (Thing thing :
             {Thing::dangling_link, Thing::link_to_file, Thing::link_to_directory, Thing::hard_link,
              Thing::fifo, Thing::socket, Thing::char_device, Thing::directory}) {
          std::string name = std::string(tool_names[static_cast<int>(tool)]) + "_" + file + "_" +
                             thing_name(thing) + (unprivileged ? "_Unprivileged" : "_Root");
          cases.push_back({name, file, thing, tool, unprivileged, rule(file, thing, tool)});
        }
      }
    }
  }
  return cases;
}

class StandIn : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandIn, NothingOutsideIsWrittenNothingHangsAndAWrittenFileIsAPlainFileOfItsOwn) {
  const StandInCase& c = GetParam();
  if (c.unprivileged && !running_as_root())
    GTEST_SKIP() << "the tests run without root's privilege already";
  ScratchDir dir;
  write_abc_game(dir);
  const State before = read_state(dir);
  if (auto why_not = place(dir, c.file, c.thing)) GTEST_SKIP() << *why_not;
  if (c.unprivileged) dir.hand_to_unprivileged_user();
  const std::vector<std::string> outside = tree(dir, "outside");

  Invocation run = c.tool == Tool::deliver   ? sending(dir)
                   : c.tool == Tool::retract ? queue_run(dir, "--retract")
                                             : queue_run(dir, "--check");
  run.unprivileged = c.unprivileged;
  const RunResult result = run_binary(run);

  ASSERT_FALSE(result.timed_out) << "the run hung";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(tree(dir, "outside"), outside) << "something outside the game directory changed";

  // What the game files hold now, with the stand-in read through where it leads to a file.
  State delivered{kEarlierLog + kAbcBlock, kAbcDelivered, kAbcCopy + kAbcCopy + kAbcCopy};
  State logged{kEarlierLog + kAbcBlock, kAbcQueued, kAbcCopy};
  State taken_back{
      kEarlierLog + "Taken back at ##-##-#### ##:##:##:\r\nAB\r\nC\r\nFrom: 2\r\n" + kSeparator,
      le16(0) + kAbcQueued.substr(2), kAbcCopy};
  int status = 0;
  std::string out, err;
  std::optional<State> after = before;
  switch (c.outcome) {
    case Outcome::delivered:
      out = kBanner + kAbcEcho;
      after = delivered;
      break;
    case Outcome::refused_at_start:
      status = 75;
      out = kBanner + kAccessReport;
      break;
    case Outcome::refused_at_log:
      status = 75;
      out = kBanner + "\r\n" + kAccessReport;
      break;
    case Outcome::refused_at_queue:
      status = 75;
      out = kBanner + kAbcEcho + kAccessReport;
      after = logged;
      break;
    case Outcome::invalid_game:
      status = 1;
      out = error_screen("Invalid game directory");
      break;
    case Outcome::text_not_found: {
      // The game directory as the command line's rules leave it (in upper case), then the name.
      std::string gamedir = dos_path(dir, "game");
      for (char& ch : gamedir) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const std::string text = "File " + gamedir + "\\dovrane.txt not found";
      out = error_screen(text.size() <= 72 ? text : "\r\n" + text);
      status = 1;
      break;
    }
    case Outcome::taken_back:
      out = "count: 0 (was 1)\ntaken back: player 2; record 1\n    | AB\n    | C\n";
      after = taken_back;
      break;
    case Outcome::sound:
      break;
    case Outcome::copy_missing: {
      status = 1;
      const std::string problem =
          "record 1: the copy at positions 1 to 5 passes the end of mess.ext, which holds 0 bytes";
      if (c.tool == Tool::check) {
        out = problem + "\n";
      } else {
        err =
            "dovrane-queue: nothing taken back: the queue has problems (see --check):\n"
            "dovrane-queue: " +
            problem + "\n";
      }
      break;
    }
    case Outcome::access_error:
    case Outcome::access_error_sound:
      status = 2;
      err = tool_report(dir, "Path/File access error (error 75)");
      if (c.outcome == Outcome::access_error_sound) after.reset();
      break;
  }
  EXPECT_EQ(result.exit_status, status);
  EXPECT_EQ(c.tool == Tool::deliver ? masked(result.out) : result.out, out);
  EXPECT_EQ(result.err, err);
  // The stand-in is still what it was: no run replaced it with a file of its own.
  struct stat info;
  ASSERT_EQ(::lstat((dir / ("game/" + c.file)).c_str(), &info), 0);
  const bool link = c.thing == Thing::dangling_link || c.thing == Thing::link_to_file ||
                    c.thing == Thing::link_to_directory;
  EXPECT_EQ(S_ISLNK(info.st_mode), link);
  if (after) {
    State expected = *after;
    // A stand-in that is no file reads as none.
    if (!(c.thing == Thing::link_to_file || c.thing == Thing::hard_link)) {
      if (c.file == "dovrane.log") expected.log.reset();
      if (c.file == "messpnt.ext") expected.pointers.reset();
      if (c.file == "mess.ext") expected.texts.reset();
    }
    EXPECT_EQ(read_state(dir), expected);
  }
  // Where the queue tool can read gen.hst and both message files, the queue is sound.
  if (regular_file(dir, "game/gen.hst") && regular_file(dir, "game/messpnt.ext") &&
      regular_file(dir, "game/mess.ext")) {
    const RunResult check = checked(dir);
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StandIn, ::testing::ValuesIn(stand_in_cases()), case_name);

// ---------------------------------------------------------------------------------------------
// Limits, each swept from too small to enough.

// The sanitizers' runtime needs descriptors and far more address space of its own than the
// programs do (kSanitizerRuntime): the sweeps of those limits would then measure the runtime.

// The text of the error numbers that a run may stop with when a limit is reached.
std::optional<std::string> stop_text(int status) {
  switch (status) {
    case 7:
      return "Out of memory";
    case 53:
      return "File not found";
    case 61:
      return "Disk full";
    case 67:
      return "Too many files";
    case 75:
      return "Path/File access error";
    default:
      return std::nullopt;
  }
}

// A dovrane run on the old game that did not complete: it ended with one of `statuses`, either the
// failure stop of that number (at the start, at the log or at the queue) or, for 1, the usage
// screen with "Invalid game directory". Checks that the count and the records that it counts, and
// mess.ext up to the old end, are as they were, that the log holds the old log first, and that the
// queue is sound.
void expect_stopped_soundly(const ScratchDir& dir, const RunResult& result,
                            const std::vector<int>& statuses) {
  EXPECT_EQ(result.signal, 0) << "killed by a signal";
  EXPECT_FALSE(result.timed_out);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), result.exit_status), statuses.end())
      << "exit status " << result.exit_status << ": " << masked(result.out);
  if (result.exit_status == 1) {
    // A probe that cannot open for want of descriptors finds the file not there: gen.hst (the
    // game directory is no game's) or the text file (whose probe comes with gen.hst's open).
    std::string gamedir = dos_path(dir, "game");
    for (char& ch : gamedir) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string missing_text = "File " + gamedir + "\\dovrane.txt not found";
    EXPECT_TRUE(result.out == error_screen("Invalid game directory") ||
                result.out ==
                    error_screen(missing_text.size() <= 72 ? missing_text : "\r\n" + missing_text))
        << ::testing::PrintToString(result.out);
  } else if (auto text = stop_text(result.exit_status)) {
    const std::string report = masked_report(*text);
    const std::string out = masked(result.out);
    EXPECT_TRUE(out == kBanner + report || out == kBanner + "\r\n" + report ||
                out == kBanner + kAbcEcho + report)
        << ::testing::PrintToString(out);
  }
  const State now = read_state(dir);
  ASSERT_TRUE(now.pointers && now.texts && now.log);
  EXPECT_EQ(counted_part(*now.pointers), counted_part(kAbcQueued));
  EXPECT_EQ(now.texts->substr(0, kAbcCopy.size()), kAbcCopy);
  EXPECT_EQ(now.log->substr(0, kEarlierLog.size()), kEarlierLog);
  const RunResult check = checked(dir);
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

// Whether the program's C and C++ runtime failed for want of memory or descriptors before the
// program could act: the static C library's start-up faults (SIGSEGV) or says so (no room for the
// first thread's thread-local data), the dynamic loader cannot map a library, or the C++ runtime
// could not set aside its emergency memory for exceptions, so that the first failed allocation
// cannot even be thrown and ends in std::terminate.
bool did_not_start(const RunResult& result) {
  const auto said = [&](const char* text) { return result.err.find(text) != std::string::npos; };
  return result.out.empty() &&
         (result.signal == SIGSEGV ||
          (result.exit_status == 127 &&
           (said("error while loading shared libraries") || said("Fatal glibc error") ||
            said("cannot allocate TLS data structures for initial thread") ||
            result.err == "out of memory\n")) ||
          (result.signal == SIGABRT && said("terminate called without an active exception")));
}

TEST(Limits, OpenFilesFromTooFewToEnough) {
  if (kSanitizerRuntime) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  std::string outcomes;
  std::optional<std::uint64_t> first_success;
  bool started = false;
  for (std::uint64_t limit = 3; limit <= 16; ++limit) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    ScratchDir dir;
    write_abc_game(dir);
    Invocation run = sending(dir);
    run.open_files_limit = limit;
    const RunResult result = run_binary(run);
    outcomes += " " + std::to_string(limit) + ":" + std::to_string(result.exit_status);
    // A dynamically linked build (the sanitizers') needs descriptors for its loader first.
    if (did_not_start(result)) {
      EXPECT_FALSE(started) << "the loader failed with more descriptors than a run that started";
      continue;
    }
    started = true;
    if (result.exit_status == 0) {
      EXPECT_EQ(result.out, kBanner + kAbcEcho);
      EXPECT_EQ(read_state(dir),
                (State{kEarlierLog + kAbcBlock, kAbcDelivered, kAbcCopy + kAbcCopy + kAbcCopy}));
      if (!first_success) first_success = limit;
      continue;
    }
    EXPECT_FALSE(first_success) << "it failed with more descriptors than a run that succeeded";
    // A probe that cannot open is a name that is not there; an open for reading that fails for
    // want of descriptors is 53, an open for writing 75.
    expect_stopped_soundly(dir, result, {1, 53, 75});
  }
  std::cout << "exit status by RLIMIT_NOFILE:" << outcomes << "\n";
  EXPECT_TRUE(first_success) << "no run succeeded with 16 descriptors";
}

TEST(Limits, FileSizeFromNothingToEnough) {
  // The old files hold 51 (log), 10 (messpnt.ext) and 5 (mess.ext) bytes; the run makes them
  // 100, 26 and 15 bytes long.
  std::string outcomes;
  for (std::uint64_t limit = 0; limit <= 101; ++limit) {
    SCOPED_TRACE("RLIMIT_FSIZE " + std::to_string(limit));
    ScratchDir dir;
    write_abc_game(dir);
    Invocation run = sending(dir);
    run.file_size_limit = limit;
    // Standard output is a pipe, which the limit does not concern.
    run.stdout_kind = Invocation::Output::pipe;
    const RunResult result = run_binary(run);
    outcomes += " " + std::to_string(limit) + ":" + std::to_string(result.exit_status);
    if (result.exit_status == 0) {
      EXPECT_GE(limit, 100u);
      EXPECT_EQ(result.out, kBanner + kAbcEcho);
    } else {
      EXPECT_LT(limit, 100u);
      expect_stopped_soundly(dir, result, {61});
      EXPECT_EQ(masked(result.out), kBanner + kAbcEcho + masked_report("Disk full"));
    }
    // The next run without the limit delivers over whatever the failed one left past the count.
    run.file_size_limit.reset();
    if (result.exit_status != 0) {
      const RunResult next = run_binary(run);
      EXPECT_EQ(next.exit_status, 0);
    }
    const State now = read_state(dir);
    EXPECT_EQ(now.pointers, kAbcDelivered);
    EXPECT_EQ(now.texts, kAbcCopy + kAbcCopy + kAbcCopy);
    ASSERT_TRUE(now.log);
    EXPECT_TRUE(now.log->starts_with(kEarlierLog) && now.log->ends_with(kAbcBlock));
  }
  std::cout << "exit status by RLIMIT_FSIZE:" << outcomes << "\n";
}

// How a run under an address-space limit ended; for `other`, how.
enum class MemoryOutcome { done, out_of_memory, did_not_start, other };
struct Attempt {
  MemoryOutcome outcome;
  std::string how = "";
};
using Attempter = std::function<Attempt(std::uint64_t limit)>;

// The smallest address-space limit, to 16 KiB, under which `attempt` is done, between 1 MiB and
// 1 GiB; nothing when it is not done even under 1 GiB (a sanitizer's runtime takes far more).
std::optional<std::uint64_t> least_address_space(const Attempter& attempt) {
  std::uint64_t low = 1 << 20, high = 1 << 30;
  if (attempt(high).outcome != MemoryOutcome::done) return std::nullopt;
  while (high - low > 16 << 10) {
    const std::uint64_t middle = low + (high - low) / 2;
    (attempt(middle).outcome == MemoryOutcome::done ? high : low) = middle;
  }
  return high;
}

// Sweeps the limit down from just below the least that suffices, 32 KiB at a time, until the
// program no longer starts: every step must end as done or out of memory, and the steps at which
// the program does not start (its C runtime or loader fails before main) must all lie below
// those at which it ran. At least one step must be out of memory.
void sweep_address_space(const Attempter& attempt) {
  if (kSanitizerRuntime) GTEST_SKIP() << "the sanitizers' runtime reserves terabytes of addresses";
  const auto least = least_address_space(attempt);
  if (!least) GTEST_SKIP() << "the program does not run under 1 GiB of address space (sanitizers?)";
  std::string outcomes;
  int out_of_memory = 0, not_started = 0;
  std::uint64_t lowest_ran = *least;
  for (std::uint64_t limit = *least - (16 << 10); limit > (1 << 20) && not_started < 3;
       limit -= 32 << 10) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
    const Attempt tried = attempt(limit);
    const MemoryOutcome outcome = tried.outcome;
    outcomes +=
        " " + std::to_string(limit >> 10) + "K:" + std::to_string(static_cast<int>(outcome));
    switch (outcome) {
      case MemoryOutcome::done:
      case MemoryOutcome::out_of_memory:
        EXPECT_EQ(not_started, 0) << "it ran with less memory than it needed to start";
        out_of_memory += outcome == MemoryOutcome::out_of_memory;
        lowest_ran = limit;
        break;
      case MemoryOutcome::did_not_start:
        ++not_started;
        break;
      case MemoryOutcome::other:
        ADD_FAILURE() << "neither done nor out of memory: " << tried.how;
        break;
    }
  }
  std::cout << "least address space " << (*least >> 10) << " KiB; outcome (0 done, 1 out of "
            << "memory, 2 did not start) by limit:" << outcomes << "\n";
  EXPECT_GT(out_of_memory, 0) << "no limit between " << (lowest_ran >> 10) << " KiB and "
                              << (*least >> 10) << " KiB ran out of memory";
}

TEST(Limits, AddressSpaceOfDovraneFromTooLittleToEnough) {
  // A command tail of about 120 KiB, which the run holds a few times over while it parses it: a
  // name for the text file that leads through "." 60,000 times.
  std::string name;
  for (int i = 0; i < 60000; ++i) name += "./";
  name += "dovrane.txt";
  sweep_address_space([&](std::uint64_t limit) {
    ScratchDir dir;
    write_abc_game(dir);
    Invocation run = sending(dir);
    run.args.insert(run.args.begin() + 1, name);
    run.address_space_limit = limit;
    const RunResult result = run_binary(run);
    if (did_not_start(result)) return Attempt{MemoryOutcome::did_not_start};
    if (result.exit_status == 0 && result.out == kBanner + kAbcEcho)
      return Attempt{MemoryOutcome::done};
    if (result.exit_status == 7) {
      // Out of memory while it reads its command line: nothing has been written.
      EXPECT_EQ(masked(result.out), kBanner + masked_report("Out of memory"));
      EXPECT_EQ(read_state(dir), (State{kEarlierLog, kAbcQueued, kAbcCopy}));
      return Attempt{MemoryOutcome::out_of_memory};
    }
    return Attempt{MemoryOutcome::other, "exit status " + std::to_string(result.exit_status) +
                                             ", signal " + std::to_string(result.signal) + ": " +
                                             masked(result.out) + result.err};
  });
}

// A queue of 16,390 records, half the most that a count can count and a few more: one copy of 5
// bytes each, for the slots in turn, so that it ends with a whole message to the 11 slots in use;
// the log's newest block is that message's.
void write_large_queue(const ScratchDir& dir) {
  constexpr int kRecords = 16390;
  write_game(dir, "game", std::vector<int>(11, 1), kFixtureStamp);
  std::string pointers = le16(kRecords);
  std::string texts;
  for (int i = 0; i < kRecords; ++i) {
    pointers += record(1 + i % 11, 1 + 5L * i, 5);
    texts += kAbcCopy;
  }
  dir.write("game/messpnt.ext", pointers);
  dir.write("game/mess.ext", texts);
  dir.write("game/dovrane.log", kAbcBlock);
}

// The test name of a mode of dovrane-queue ("--check" is "check", none is "listing").
std::string mode_name(const ::testing::TestParamInfo<const char*>& mode) {
  const std::string text = mode.param;
  return text.empty() ? std::string("listing") : text.substr(2);
}

class QueueToolMemory : public ::testing::TestWithParam<const char*> {};

TEST_P(QueueToolMemory, FromTooLittleToEnough) {
  const std::string mode = GetParam();
  ScratchDir reference_dir;
  write_large_queue(reference_dir);
  const RunResult reference = run_binary(queue_run(reference_dir, mode));
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  const auto reference_files = masked_snapshot(reference_dir);

  sweep_address_space([&](std::uint64_t limit) {
    ScratchDir dir;
    write_large_queue(dir);
    const auto before = dir.snapshot();
    Invocation run = queue_run(dir, mode);
    run.address_space_limit = limit;
    const RunResult result = run_binary(run);
    if (did_not_start(result)) return Attempt{MemoryOutcome::did_not_start};
    if (result.exit_status == 0 && result.out == reference.out && result.err.empty()) {
      EXPECT_TRUE(masked_snapshot(dir) == reference_files) << "the files differ from the reference";
      return Attempt{MemoryOutcome::done};
    }
    if (result.exit_status == 2 && result.err == tool_report(dir, "Out of memory (error 7)")) {
      // What was written of the answer before memory ran out is the start of the answer, and a
      // run that says it failed changed nothing.
      EXPECT_TRUE(reference.out.starts_with(result.out));
      EXPECT_TRUE(dir.snapshot() == before) << "a run that ran out of memory changed files";
      return Attempt{MemoryOutcome::out_of_memory};
    }
    return Attempt{MemoryOutcome::other, "exit status " + std::to_string(result.exit_status) +
                                             ", signal " + std::to_string(result.signal) + ": " +
                                             result.err};
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, QueueToolMemory,
                         ::testing::Values("--check", "--json", "--retract", ""), mode_name);

class QueueToolDescriptors : public ::testing::TestWithParam<const char*> {};

TEST_P(QueueToolDescriptors, FromTooFewToEnough) {
  if (kSanitizerRuntime) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  const std::string mode = GetParam();
  ScratchDir reference_dir;
  two_deliveries(reference_dir);
  const RunResult reference = run_binary(queue_run(reference_dir, mode));
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  const auto reference_files = masked_snapshot(reference_dir);

  std::string outcomes;
  bool started = false;
  for (std::uint64_t limit = 3; limit <= 16; ++limit) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    ScratchDir dir;
    two_deliveries(dir);
    const auto before = dir.snapshot();
    Invocation run = queue_run(dir, mode);
    run.open_files_limit = limit;
    const RunResult result = run_binary(run);
    outcomes += " " + std::to_string(limit) + ":" + std::to_string(result.exit_status);
    if (did_not_start(result)) {
      EXPECT_FALSE(started) << "the loader failed with more descriptors than a run that started";
      continue;
    }
    started = true;
    if (result.exit_status == 0 && result.out == reference.out && result.err.empty()) {
      EXPECT_TRUE(masked_snapshot(dir) == reference_files) << "the files differ from the reference";
      continue;
    }
    // Else a clear error and nothing changed: never a wrong answer about a sound queue. A
    // directory that cannot be opened for want of descriptors is, as for dovrane's own probe, one
    // that cannot be used.
    EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err == tool_report(dir, "Invalid game directory") ||
                result.err == tool_report(dir, "File not found (error 53)") ||
                result.err == tool_report(dir, "Path/File access error (error 75)") ||
                result.err == tool_report(dir, "Too many files (error 67)"))
        << result.err;
    EXPECT_TRUE(dir.snapshot() == before);
  }
  std::cout << "exit status by RLIMIT_NOFILE:" << outcomes << "\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, QueueToolDescriptors,
                         ::testing::Values("--check", "--json", "--retract", ""), mode_name);

// ---------------------------------------------------------------------------------------------
// A full file system: a tmpfs of 256 KiB, in a mount namespace of this process's own.

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

std::optional<std::string> mount_private_tmpfs(const std::string& target,
                                               const std::string& options) {
  if (!running_as_root()) return "mounting a small tmpfs needs root";
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("no private mount namespace: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make / private: ") + std::strerror(errno);
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  return std::nullopt;
}

struct FullCase {
  std::string name;
  State before;        // the log and queue files that stand (nullopt: none)
  bool out_of_inodes;  // else out of space for data
  int status;
  std::string out;  // standard output, the report masked
  State after_fault;
  State after_rerun;  // once there is room again
};

class FullFileSystem : public ::testing::TestWithParam<FullCase> {
 protected:
  void SetUp() override {
    dir_.mkdir("game");
    if (auto why_not = mount_private_tmpfs(dir_ / "game", "size=256k,nr_inodes=64,mode=0755"))
      GTEST_SKIP() << *why_not;
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir_ / "game").c_str(), MNT_DETACH);
  }

  // Takes every page of data, or every inode, that the tmpfs has left.
  void fill(bool inodes) {
    dir_.mkdir("game/filler");
    if (inodes) {
      for (int i = 0;; ++i) {
        const int fd = ::open((dir_ / ("game/filler/" + std::to_string(i))).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
          ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
          return;
        }
        ::close(fd);
      }
    }
    const int fd =
        ::open((dir_ / "game/filler/data").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string chunk(65536, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0 || errno == EINTR) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
  }

  void make_room() { fs::remove_all(dir_ / "game/filler"); }

  ScratchDir dir_;
  bool mounted_ = false;
};

TEST_P(FullFileSystem, StopsLeavingASoundQueueAndTheNextRunDelivers) {
  const FullCase& c = GetParam();
  write_game(dir_, "game", {1, 0, 1}, kFixtureStamp);
  dir_.write("game/dovrane.txt", kAbcText);
  if (c.before.log) dir_.write("game/dovrane.log", *c.before.log);
  if (c.before.pointers) dir_.write("game/messpnt.ext", *c.before.pointers);
  if (c.before.texts) dir_.write("game/mess.ext", *c.before.texts);
  ASSERT_NO_FATAL_FAILURE(fill(c.out_of_inodes));

  const RunResult faulty = run_binary(sending(dir_));
  EXPECT_EQ(faulty.exit_status, c.status);
  EXPECT_EQ(masked(faulty.out), c.out);
  EXPECT_EQ(read_state(dir_), c.after_fault);
  const RunResult sound = checked(dir_);
  EXPECT_EQ(sound.exit_status, 0) << sound.out << sound.err;
  EXPECT_EQ(sound.out, "");

  make_room();
  const RunResult next = run_binary(sending(dir_));
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(read_state(dir_), c.after_rerun);
  EXPECT_EQ(checked(dir_).exit_status, 0);
}

std::vector<FullCase> full_cases() {
  const std::string two_new = record(1, 1, 5) + record(3, 6, 5);
  const auto page = static_cast<int>(kPage);
  // mess.ext a whole page, whose last byte ends the one copy counted: no room in it at all.
  const std::string page_copy = encoded(std::string(kPage - 1, 'q') + "\r");
  const std::string page_pointers = le16(1) + record(2, 1, page);
  return {
      // The log is created (that takes no data), its block does not fit.
      FullCase{.name = "FirstRunOnAFullDisk",
               .before = {},
               .out_of_inodes = false,
               .status = 61,
               .out = kBanner + kAbcEcho + masked_report("Disk full"),
               .after_fault = State{"", std::nullopt, std::nullopt},
               .after_rerun = State{kAbcBlock, le16(2) + two_new, kAbcCopy + kAbcCopy}},
      // The log's block fits in its last page; the first copy finds no room.
      FullCase{.name = "TextStoreWithNoRoomLeft",
               .before = State{kEarlierLog, page_pointers, page_copy},
               .out_of_inodes = false,
               .status = 61,
               .out = kBanner + kAbcEcho + masked_report("Disk full"),
               .after_fault = State{kEarlierLog + kAbcBlock, page_pointers, page_copy},
               .after_rerun = State{kEarlierLog + kAbcBlock + kAbcBlock,
                                    le16(3) + page_pointers.substr(2) + record(1, page + 1, 5) +
                                        record(3, page + 6, 5),
                                    page_copy + kAbcCopy + kAbcCopy}},
      // No inode for messpnt.ext: the create is refused as in a full directory.
      FullCase{.name = "NoInodeForTheQueue",
               .before = State{kEarlierLog, std::nullopt, std::nullopt},
               .out_of_inodes = true,
               .status = 67,
               .out = kBanner + kAbcEcho + masked_report("Too many files"),
               .after_fault = State{kEarlierLog + kAbcBlock, std::nullopt, std::nullopt},
               .after_rerun = State{kEarlierLog + kAbcBlock + kAbcBlock, le16(2) + two_new,
                                    kAbcCopy + kAbcCopy}},
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, FullFileSystem, ::testing::ValuesIn(full_cases()), case_name);

// ---------------------------------------------------------------------------------------------
// Bytes that a terminal takes as commands, with the output on a pseudo-terminal.

struct TerminalRun {
  std::string bytes;  // everything that reached the terminal
  int exit_status = -1;
  int signal = 0;
  bool timed_out = false;
};

// Runs `run` with standard output, and standard error too, on a pseudo-terminal of 80 by 25 in
// raw mode (so that the bytes arrive as written, LF not turned into CR LF), standard input from
// the null device (so that no failure stop waits for a key).
TerminalRun run_on_terminal(const Invocation& run) {
  TerminalRun result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return result;
  }
  const std::string slave = ::ptsname(master);
  const winsize size{25, 80, 0, 0};
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::string program = run.program.empty() ? dovrane_binary() : run.program;
  std::vector<std::string> env = run.env;
  if (std::none_of(env.begin(), env.end(),
                   [](const std::string& e) { return e.starts_with("LC_ALL="); }))
    env.push_back("LC_ALL=C");
  std::vector<std::string> args{program};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    const int null = ::open("/dev/null", O_RDONLY);
    if (terminal < 0 || null < 0) ::_exit(126);
    termios mode;
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    ::dup2(null, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    if (terminal > 2) ::close(terminal);
    if (null > 2) ::close(null);
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool exited = false;
  int status = 0;
  for (;;) {
    pollfd readable{master, POLLIN, 0};
    if (::poll(&readable, 1, 5) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // EIO: no process has the terminal open any more.
      if (exited) break;
    } else if (exited) {
      break;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      exited = true;
    }
    if (!exited) std::this_thread::sleep_for(1ms);
  }
  ::close(master);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The first byte of `bytes` that a terminal would take as a command and that is none of the
// program's own: what may reach the terminal is printable ASCII, the line end (CR LF for dovrane,
// LF for the queue tool), under a UTF-8 locale whole UTF-8 characters from U+00A0 on, and where
// the program does cursor work (dovrane's display mode), BEL, the cursor sequences CSI A, B, C, D
// and H and the clearing CSI 2J. Nothing when all is well.
std::optional<std::string> raw_command_in(const std::string& bytes, const std::string& line_end,
                                          bool utf8, bool cursor_work) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c >= 0x20 && c < 0x7F) {
      ++at;
      continue;
    }
    if (bytes.compare(at, line_end.size(), line_end) == 0) {
      at += line_end.size();
      continue;
    }
    if (cursor_work && c == 0x07) {
      ++at;
      continue;
    }
    bool own_sequence = false;
    for (const char* sequence : {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[2J"}) {
      if (cursor_work && bytes.compare(at, std::strlen(sequence), sequence) == 0) {
        at += std::strlen(sequence);
        own_sequence = true;
        break;
      }
    }
    if (own_sequence) continue;
    if (utf8 && c >= 0xC2 && c <= 0xF4) {
      const std::size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      bool whole = at + size <= bytes.size();
      char32_t code = c & (size == 2 ? 0x1Fu : size == 3 ? 0x0Fu : 0x07u);
      for (std::size_t i = 1; whole && i < size; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        whole = (next & 0xC0) == 0x80;
        code = code << 6 | (next & 0x3Fu);
      }
      if (whole && code >= 0xA0) {
        at += size;
        continue;
      }
    }
    char where[80];
    std::snprintf(where, sizeof where, "byte 0x%02X at offset %zu", c, at);
    return std::string(where) + " in " + ::testing::PrintToString(bytes);
  }
  return std::nullopt;
}

// A text file that holds every such byte: ESC and ESC [, CSI (0x9B), BEL, backspace, a lone CR
// (which ends its line) and 0x80 to 0x9F.
std::string hostile_text() {
  std::string high;
  for (int c = 0x80; c <= 0x9F; ++c) high += static_cast<char>(c);
  return "ESC:\x1b[2J CSI:\x9b"
         "31m\r\n"
         "BEL:\x07 BS:\x08 CR:\rafter\r\n" +
         high + "\r\n";
}

// What a terminal shows of hostile_text()'s lines: glyphs of code page 437 in UTF-8, or "?" for
// each under another codeset; BEL stays BEL.
std::vector<std::string> hostile_lines(bool utf8, bool bell_as_glyph) {
  if (!utf8) {
    return {"ESC:?[2J CSI:?31m", bell_as_glyph ? "BEL:? BS:? CR:" : "BEL:\x07 BS:? CR:", "after",
            std::string(32, '?')};
  }
  return {
      "ESC:\xE2\x86\x90[2J CSI:\xC2\xA2"
      "31m",
      bell_as_glyph ? "BEL:\xE2\x80\xA2 BS:\xE2\x97\x98 CR:" : "BEL:\x07 BS:\xE2\x97\x98 CR:",
      "after",
      "\xC3\x87\xC3\xBC\xC3\xA9\xC3\xA2\xC3\xA4\xC3\xA0\xC3\xA5\xC3\xA7\xC3\xAA\xC3\xAB\xC3\xA8"
      "\xC3\xAF\xC3\xAE\xC3\xAC\xC3\x84\xC3\x85\xC3\x89\xC3\xA6\xC3\x86\xC3\xB4\xC3\xB6\xC3\xB2"
      "\xC3\xBB\xC3\xB9\xC3\xBF\xC3\x96\xC3\x9C\xC2\xA2\xC2\xA3\xC2\xA5\xE2\x82\xA7\xC6\x92"};
}

// The same hostile message queued by a real run, for slots 1 and 3.
void queue_hostile_message(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, kFixtureStamp);
  dir.write("game/hostile.txt", hostile_text());
  Invocation run;
  run.args = {dos_path(dir, "game"), "hostile.txt", "/NDT", "/NTS"};
  ASSERT_EQ(run_binary(run).exit_status, 0);
}

struct TerminalCase {
  std::string name;
  void (*prepare)(const ScratchDir& dir);
  bool queue_tool;
  // The command line; "{dir}" stands for the scratch directory as a DOS path.
  std::vector<std::string> args;
  std::string cwd;  // relative to the scratch directory
  bool utf8;        // LC_ALL=C.UTF-8, else LC_ALL=C
  int status;
  // Everything that reaches the terminal, with "{dir}" for the scratch directory as a DOS path, the
  // failure report's address masked.
  std::string screen;
};

class TerminalBytes : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalBytes, OnlyTheProgramsOwnSequencesReachTheTerminal) {
  const TerminalCase& c = GetParam();
  ScratchDir dir;
  c.prepare(dir);
  const std::string scratch = dos_path(dir, "");
  auto expand = [&](std::string text) {
    constexpr std::string_view kDir = "{dir}";
    for (std::size_t at; (at = text.find(kDir)) != std::string::npos;)
      text.replace(at, kDir.size(), scratch.substr(0, scratch.size() - 1));
    return text;
  };
  Invocation run;
  run.program = c.queue_tool ? dovrane_queue_binary() : "";
  for (const std::string& arg : c.args) run.args.push_back(expand(arg));
  run.cwd = dir / c.cwd;
  run.env = {c.utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};

  const TerminalRun result = run_on_terminal(run);

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, c.status);
  const auto raw =
      raw_command_in(result.bytes, c.queue_tool ? "\n" : "\r\n", c.utf8, !c.queue_tool);
  EXPECT_FALSE(raw) << *raw;
  EXPECT_EQ(masked(result.bytes), expand(c.screen));
}

std::string echo_screen(const std::vector<std::string>& lines) {
  std::string screen = kBanner + "\r\n";
  for (const std::string& line : lines) screen += line + "\r\n";
  return screen + "\r\n";
}

std::string listing_screen(const std::vector<std::string>& lines) {
  std::string screen = "count: 2\nmessage 1: players 1, 3; records 1 to 2\n";
  for (const std::string& line : lines) screen += "    | " + line + "\n";
  return screen;
}

std::string retract_screen(const std::vector<std::string>& lines) {
  std::string screen = "count: 0 (was 2)\ntaken back: players 1, 3; records 1 to 2\n";
  for (const std::string& line : lines) screen += "    | " + line + "\n";
  return screen;
}

void hostile_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, kFixtureStamp);
  dir.write("game/hostile.txt", hostile_text());
}

void plain_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, kFixtureStamp);
}

// A game directory whose name holds C1 bytes (allowed in names), its mess.ext a directory.
void unreadable_game_with_c1_name(const ScratchDir& dir) {
  two_deliveries(dir, "g\x9b\x85");
  dir.remove("g\x9b\x85/mess.ext");
  dir.mkdir("g\x9b\x85/mess.ext");
}

const std::string kEscapedName = "g\x1b]0;title\x07\x08\r\x9b\xc2\x9b-\xc3\xa4";

std::vector<TerminalCase> terminal_cases() {
  const std::string usage = kUsageText;
  std::vector<TerminalCase> cases;
  for (bool utf8 : {true, false}) {
    const std::string locale = utf8 ? "Utf8" : "C";
    const std::string file_glyphs = utf8 ? "X\xC2\xA2\xC3\xA0Y.TXT" : "X??Y.TXT";
    cases.push_back({"MessageEcho" + locale,
                     hostile_game,
                     false,
                     {"{dir}/game", "hostile.txt", "/NDT", "/NTS"},
                     "",
                     utf8,
                     0,
                     echo_screen(hostile_lines(utf8, false))});
    cases.push_back({"ErrorLineNamingAMissingFile" + locale,
                     plain_game,
                     false,
                     {".", "x\x9b\x85y.txt"},
                     "game",
                     utf8,
                     1,
                     kBanner + "\r\n Error: File .\\" + file_glyphs + " not found\r\n" + kUsage});
    cases.push_back({"TextFileNamedWithEscapes" + locale,
                     plain_game,
                     false,
                     {".", "\x1b[2J\x07.txt"},
                     "game",
                     utf8,
                     64,
                     kBanner + masked_report("Bad file name")});
    cases.push_back({"GameDirectoryNamedWithEscapes" + locale,
                     plain_game,
                     false,
                     {"{dir}/" + kEscapedName},
                     "",
                     utf8,
                     1,
                     error_screen("Invalid game directory")});
    cases.push_back({"QueueListing" + locale,
                     queue_hostile_message,
                     true,
                     {"{dir}/game"},
                     "",
                     utf8,
                     0,
                     listing_screen(hostile_lines(utf8, true))});
    cases.push_back({"QueueRetract" + locale,
                     queue_hostile_message,
                     true,
                     {"--retract", "{dir}/game"},
                     "",
                     utf8,
                     0,
                     retract_screen(hostile_lines(utf8, true))});
    cases.push_back({"QueueErrorNamingAGameDirectoryWithEscapes" + locale,
                     plain_game,
                     true,
                     {"{dir}/" + kEscapedName},
                     "",
                     utf8,
                     2,
                     "dovrane-queue: {dir}/g\\x1B]0;title\\x07\\x08\\x0D\\x9B\\xC2\\x9B-" +
                         std::string(utf8 ? "\xC3\xA4" : "\\xC3\\xA4") +
                         ": Invalid game directory\n"});
    cases.push_back({"QueueErrorNamingAnOptionWithEscapes" + locale,
                     plain_game,
                     true,
                     {"--\x1b[2J\x9b"
                      "31m"},
                     "",
                     utf8,
                     2,
                     "dovrane-queue: unknown option --\\x1B[2J\\x9B31m\n" + usage});
    cases.push_back({"QueueErrorNamingAGameDirectoryWithC1Bytes" + locale,
                     unreadable_game_with_c1_name,
                     true,
                     {"--check", "{dir}/g\x9b\x85"},
                     "",
                     utf8,
                     2,
                     "dovrane-queue: {dir}/g\\x9B\\x85: Path/File access error (error 75)\n"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, TerminalBytes, ::testing::ValuesIn(terminal_cases()), case_name);

// The JSON listing of the hostile message, on a terminal: JSON, and no raw command in it.
TEST(TerminalJson, OfAHostileMessageHoldsNoRawCommand) {
  ScratchDir dir;
  queue_hostile_message(dir);
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {"--json", dos_path(dir, "game")};
  run.env = {"LC_ALL=C.UTF-8"};
  const TerminalRun result = run_on_terminal(run);
  EXPECT_EQ(result.exit_status, 0);
  const auto raw = raw_command_in(result.bytes, "\n", true, false);
  EXPECT_FALSE(raw) << *raw;
  EXPECT_TRUE(is_json(result.bytes)) << result.bytes;
}

// ---------------------------------------------------------------------------------------------
// Damaged queues, for every mode of dovrane-queue.

// A file's size and the bytes of its data extents (a sparse file's holes are not read), for
// before-and-after comparisons of large files.
std::string fingerprint(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(none)";
  struct stat info;
  ::fstat(fd, &info);
  std::string print = std::to_string(info.st_size) + ":";
  off_t at = 0;
  while (at < info.st_size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = info.st_size;
    std::string bytes(static_cast<std::size_t>(hole - data), '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), data);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    print += "@" + std::to_string(data) + "=" + bytes;
    at = hole;
  }
  ::close(fd);
  return print;
}

std::vector<std::string> game_fingerprint(const ScratchDir& dir) {
  std::vector<std::string> prints;
  for (const char* name : {"gen.hst", "nextturn.hst", "dovrane.log", "messpnt.ext", "mess.ext"})
    prints.push_back(std::string(name) + " " + fingerprint(dir / ("game/" + std::string(name))));
  return prints;
}

// Makes `relative` `size` bytes long without writing its new bytes (a sparse file).
void extend_sparsely(const ScratchDir& dir, const std::string& relative, off_t size) {
  ASSERT_EQ(::truncate((dir / relative).c_str(), size), 0) << std::strerror(errno);
}

void write_at(const ScratchDir& dir, const std::string& relative, off_t offset,
              const std::string& bytes) {
  const int fd = ::open((dir / relative).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// messpnt.ext with its record count replaced.
void set_count(const ScratchDir& dir, int count) {
  std::string pointers = dir.read("game/messpnt.ext");
  pointers.replace(0, 2, le16(count));
  dir.write("game/messpnt.ext", pointers);
}

struct DamageCase {
  std::string name;
  void (*damage)(const ScratchDir& dir);  // done to the queue of two_deliveries
  // What --check reports, one problem a line ("" for a sound queue); nullopt: some problem, its
  // wording not pinned down here.
  std::optional<std::string> problems;
  // For a sound queue: what --retract shows, the count that it leaves and the slot of the "From:"
  // line of the block that it adds to the log; a retract that finds nothing queued exits 1.
  std::string retracted = "";
  int count_after_retract = 0;
  int taken_from = 0;
};

class DamagedQueue : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedQueue, AClearErrorOrASoundAnswerAndADamagedQueueLeftAsItWas) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  two_deliveries(dir);
  c.damage(dir);
  const std::vector<std::string> before = game_fingerprint(dir);
  // Only the log is read whole: the message files may be gigabytes.
  const std::optional<std::string> log_before = read_log(dir);

  const RunResult check = run_binary(queue_run(dir, "--check"));
  ASSERT_FALSE(check.timed_out);
  EXPECT_EQ(check.signal, 0);
  EXPECT_EQ(check.err, "");
  if (c.problems) {
    EXPECT_EQ(check.out, *c.problems);
  } else {
    EXPECT_NE(check.out, "") << "a damaged queue called sound";
  }
  const bool sound = check.out.empty();
  EXPECT_EQ(check.exit_status, sound ? 0 : 1);
  EXPECT_EQ(game_fingerprint(dir), before);
  std::vector<std::string> problems;
  for (std::size_t at = 0; at < check.out.size();) {
    const std::size_t end = check.out.find('\n', at);
    problems.push_back(check.out.substr(at, end - at));
    at = end + 1;
  }

  // The listing and the JSON object end with the same problems.
  const RunResult listing = run_binary(queue_run(dir, ""));
  ASSERT_FALSE(listing.timed_out);
  EXPECT_EQ(listing.signal, 0);
  EXPECT_EQ(listing.exit_status, 0) << listing.err;
  std::string listed_problems;
  for (const std::string& problem : problems) listed_problems += "problem: " + problem + "\n";
  EXPECT_TRUE(listing.out.ends_with(listed_problems)) << listing.out;
  EXPECT_TRUE(listing.out.starts_with("count: ")) << listing.out;
  const RunResult json = run_binary(queue_run(dir, "--json"));
  ASSERT_FALSE(json.timed_out);
  EXPECT_EQ(json.signal, 0);
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_TRUE(is_json(json.out)) << json.out;
  std::string json_problems = "  \"problems\": [";
  for (std::size_t i = 0; i < problems.size(); ++i)
    json_problems += (i ? ",\n    \"" : "\n    \"") + problems[i] + "\"";
  json_problems += problems.empty() ? "]\n}\n" : "\n  ]\n}\n";
  EXPECT_TRUE(json.out.ends_with(json_problems)) << json.out;
  EXPECT_EQ(game_fingerprint(dir), before);

  // --retract takes back from a sound queue only; only the count changes, and the log gains the
  // block that says what was taken back.
  const RunResult retract = run_binary(queue_run(dir, "--retract"));
  ASSERT_FALSE(retract.timed_out);
  EXPECT_EQ(retract.signal, 0);
  if (!sound) {
    EXPECT_EQ(retract.exit_status, 1);
    EXPECT_EQ(retract.out, "");
    std::string refusal =
        "dovrane-queue: nothing taken back: the queue has problems (see --check):\n";
    for (const std::string& problem : problems) refusal += "dovrane-queue: " + problem + "\n";
    EXPECT_EQ(retract.err, refusal);
    EXPECT_EQ(game_fingerprint(dir), before);
  } else if (c.retracted.empty()) {
    EXPECT_EQ(retract.exit_status, 1);
    EXPECT_EQ(retract.err, "dovrane-queue: nothing taken back: nothing is queued\n");
    EXPECT_EQ(game_fingerprint(dir), before);
  } else {
    EXPECT_EQ(retract.exit_status, 0) << retract.err;
    EXPECT_EQ(retract.out, c.retracted);
    std::vector<std::string> expected = before;
    expected[2] = "dovrane.log " + fingerprint(dir / "game/dovrane.log");
    expected[3] = "messpnt.ext " + fingerprint(dir / "game/messpnt.ext");
    EXPECT_EQ(game_fingerprint(dir), expected);
    EXPECT_EQ(read_log(dir),
              log_before.value_or("") +
                  "Taken back at ##-##-#### ##:##:##:\r\n<<< HOST message >>>\r\n"
                  "Turn time stamp 12-22-2026 10:23:00\r\nTurn 43 is late.\r\nFrom: " +
                  std::to_string(c.taken_from) + "\r\n" + kSeparator);
    std::ifstream pointer_file(dir / "game/messpnt.ext", std::ios::binary);
    std::string head(2, '\0');
    pointer_file.read(head.data(), 2);
    EXPECT_EQ(head, le16(c.count_after_retract));
    EXPECT_EQ(checked(dir).exit_status, 0);
  }
}

const std::string kSecondTaken =
    "    | <<< HOST message >>>\n"
    "    | Turn time stamp 12-22-2026 10:23:00\n"
    "    | Turn 43 is late.\n";

std::vector<DamageCase> damage_cases() {
  return {
      DamageCase{
          .name = "TruncatedInTheCount",
          .damage = [](const ScratchDir& dir) { dir.write("game/messpnt.ext", "\x03"); },
          .problems = "records 1 to 3 lie outside messpnt.ext, which holds 0 whole records\n"},
      DamageCase{.name = "TruncatedInARecord",
                 .damage =
                     [](const ScratchDir& dir) {
                       dir.write("game/messpnt.ext", dir.read("game/messpnt.ext").substr(0, 23));
                     },
                 .problems = "record 3 lies outside messpnt.ext, which holds 2 whole records\n"},
      DamageCase{.name = "CountPastTheFile",
                 .damage = [](const ScratchDir& dir) { set_count(dir, 100); },
                 .problems = "records 4 to 100 lie outside messpnt.ext, which holds 3 whole "
                             "records\n"},
      DamageCase{.name = "CountAtItsMost",
                 .damage = [](const ScratchDir& dir) { set_count(dir, 32767); },
                 .problems = "records 4 to 32767 lie outside messpnt.ext, which holds 3 whole "
                             "records\n"},
      DamageCase{.name = "CountAtItsLeast",
                 .damage = [](const ScratchDir& dir) { set_count(dir, -32768); },
                 .problems = "the record count is -32768, below 0\n"},
      DamageCase{
          .name = "StartAtItsLeast",
          .damage = [](const ScratchDir& dir) { patch_record(dir, 2, 2, le32(-2147483647L - 1)); },
          .problems = "record 2: start -2147483648 is below 1\n"},
      DamageCase{.name = "LengthAtItsLeast",
                 .damage = [](const ScratchDir& dir) { patch_record(dir, 3, 6, le16(-32768)); },
                 .problems = "record 3: length -32768 is below 0\n"},
      DamageCase{.name = "CopyPastTheEndAtTheLastPosition",
                 .damage =
                     [](const ScratchDir& dir) {
                       patch_record(dir, 3, 2, le32(2147483647L) + le16(32767));
                     },
                 .problems = "record 3: the copy at positions 2147483647 to 2147516413 passes the "
                             "end of mess.ext, which holds 174 bytes\n"},
      // Record 2's copy begins inside record 1's.
      DamageCase{.name = "OverlappingCopies",
                 .damage = [](const ScratchDir& dir) { patch_record(dir, 2, 2, le32(40)); },
                 .problems = std::nullopt},
      // A fourth record whose copy lies at 2 GB, in a sparse mess.ext of 2.1 GB: sound.
      DamageCase{.name = "HugeSparseTextStore",
                 .damage =
                     [](const ScratchDir& dir) {
                       const std::string texts = dir.read("game/mess.ext");
                       std::string pointers = dir.read("game/messpnt.ext");
                       pointers.replace(0, 2, le16(4));
                       dir.write("game/messpnt.ext", pointers + record(5, 2147400000L, 74));
                       extend_sparsely(dir, "game/mess.ext", 2200000000L);
                       write_at(dir, "game/mess.ext", 2147400000L - 1, texts.substr(100, 74));
                     },
                 .problems = "",
                 .retracted = "count: 3 (was 4)\ntaken back: player 5; record 4\n" + kSecondTaken,
                 .count_after_retract = 3,
                 .taken_from = 5},
      // messpnt.ext of 3 GB, the three records counted and nothing but zeros behind them.
      DamageCase{
          .name = "HugeSparsePointerFile",
          .damage =
              [](const ScratchDir& dir) { extend_sparsely(dir, "game/messpnt.ext", 3000000000L); },
          .problems = "",
          .retracted = "count: 2 (was 3)\ntaken back: player 2; record 3\n" + kSecondTaken,
          .count_after_retract = 2,
          .taken_from = 2},
      DamageCase{.name = "EmptyPointerFile",
                 .damage = [](const ScratchDir& dir) { dir.write("game/messpnt.ext", ""); },
                 .problems = ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Queues, DamagedQueue, ::testing::ValuesIn(damage_cases()), case_name);

}  // namespace
}  // namespace dovrane::test
