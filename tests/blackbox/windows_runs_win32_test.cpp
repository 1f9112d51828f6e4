// Runs of dovrane.exe where Windows differs from POSIX: the text file's DOS line rules, device
// names, the null device as standard output, the lock on the byte far past the data, other
// programs' sharing restrictions, real drives, the system's own look-up, and the command line
// taken raw after the program name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/windows_text.h"
#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;
using Snapshot = std::vector<std::pair<std::string, std::string>>;

const std::string kTitle = "<<< HOST message >>>\r";
const std::string kStamp = "12-22-202610:23:00";

std::wstring wide(const std::string& utf8) {
  return *windows_text::to_utf16<wchar_t>(utf8);
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

// What a completed run with one slot in use leaves: the whole standard output, and the game
// directory as it was plus the log and the two message files.
void expect_delivered(const ScratchDir& dir, const RunResult& result, const Snapshot& before,
                      const std::string& gamedir, const std::vector<std::string>& lines) {
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + "\r\n" + echoed(joined(lines)) + "\r\n");
  Snapshot expected = before;
  expected.emplace_back(gamedir + "/dovrane.log", log_block(lines));
  expected.emplace_back(gamedir + "/mess.ext", encoded(joined(lines)));
  expected.emplace_back(gamedir + "/messpnt.ext",
                        le16(1) + record(1, 1, static_cast<int>(joined(lines).size())));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.snapshot(), expected);
}

RunResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
  Invocation run;
  run.cwd = dir.path();
  run.args = args;
  return run_binary(run);
}

// ---------------------------------------------------------------------------------------------
// The message text file is read by the DOS line rules: a file whose lines end in LF alone is one
// single line, LFs and all, cut to 40 bytes.

struct LfCase {
  const char* name;
  std::string text;
  std::string line;  // the one message line after the title
};

class LfOnlyText : public ::testing::TestWithParam<LfCase> {};

TEST_P(LfOnlyText, IsOneLine) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", GetParam().text);
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, {"game", "/NTS"});
  expect_delivered(dir, result, before, "game", {kTitle, GetParam().line + "\r"});
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(10 + i) + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(Windows, LfOnlyText,
                         ::testing::Values(LfCase{.name = "TwoLines",
                                                  .text = "first\nsecond\n",
                                                  .line = "first\nsecond\n"},
                                           LfCase{.name = "CutAtFortyBytes",
                                                  .text = numbered_lines(30),
                                                  .line = numbered_lines(30).substr(0, 40)}),
                         case_name);

// ---------------------------------------------------------------------------------------------
// Device names are refused with 75: as the game directory it is not usable, as the text file the
// run stops; nothing is written and nothing waits for a device.

struct DeviceCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // with the code address masked
};

class DeviceName : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceName, IsRefusedWithAccessError) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  Invocation run;
  run.cwd = dir.path();
  run.args = GetParam().args;
  run.timeout = 10s;
  RunResult result = run_binary(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, GetParam().status);
  EXPECT_EQ(masked(result.out), GetParam().out);
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DeviceName,
    ::testing::Values(DeviceCase{.name = "ConsoleAsTextFile",
                                 .args = {"game", "CON"},
                                 .status = 75,
                                 .out = kBanner + masked_report("Path/File access error")},
                      DeviceCase{.name = "NullDeviceWithExtensionAsTextFile",
                                 .args = {"game", "nul.txt"},
                                 .status = 75,
                                 .out = kBanner + masked_report("Path/File access error")},
                      DeviceCase{.name = "SerialPortAsTextFile",
                                 .args = {"game", "com1"},
                                 .status = 75,
                                 .out = kBanner + masked_report("Path/File access error")},
                      DeviceCase{.name = "NullDeviceAsGameDirectory",
                                 .args = {"NUL"},
                                 .status = 1,
                                 .out = error_screen("Invalid game directory")},
                      DeviceCase{.name = "PrinterInsideTheGameDirectory",
                                 .args = {"game\\prn"},
                                 .status = 1,
                                 .out = error_screen("Invalid game directory")}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Standard output to the null device is no console: a failure stop writes its report there and
// ends without a prompt or a key wait.

TEST(NullDeviceOutput, FailureStopNeverWaits) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Not \xF3 fine\r\n");
  Invocation run;
  run.cwd = dir.path();
  run.args = {"game", "/NDT", "/NTS"};
  run.stdout_kind = Invocation::Output::null_device;
  run.timeout = 10s;
  RunResult result = run_binary(run);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(dir.read("game/dovrane.log"), log_block({"Not \xF3 fine\r"}));
  EXPECT_FALSE(dir.exists("game/messpnt.ext"));
}

// ---------------------------------------------------------------------------------------------
// Other programs: a lock on the byte at 2^62 is a run's lock and makes the run give up with 70
// after ten seconds, before it writes to that file; a file held without sharing is refused with
// 70 at once.

constexpr std::uint64_t kLockByte = std::uint64_t{1} << 62;

// A handle of the test's own on `path`, optionally holding the byte that runs lock.
struct Holder {
  HANDLE handle;
  Holder(const std::string& path, DWORD sharing, bool lock)
      : handle(::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    if (!lock) return;
    OVERLAPPED position{};
    position.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    EXPECT_TRUE(::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                             &position))
        << path;
  }
  ~Holder() { ::CloseHandle(handle); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
};

const std::string kOldLog = "Earlier\r\n" + kSeparator;
const std::string kOldPointers = le16(1) + record(2, 1, 5);
const std::string kOldTexts = encoded("AB\rC\r");

void write_queued_game(const ScratchDir& dir, const std::string& gamedir) {
  write_game(dir, gamedir, {1});
  dir.write(gamedir + "/dovrane.txt", "Hi\r\n");
  dir.write(gamedir + "/dovrane.log", kOldLog);
  dir.write(gamedir + "/messpnt.ext", kOldPointers);
  dir.write(gamedir + "/mess.ext", kOldTexts);
}

Invocation sending(const ScratchDir& dir, const std::string& gamedir) {
  Invocation run;
  run.cwd = dir.path();
  run.args = {gamedir, "/NDT", "/NTS"};
  run.timeout = 30s;
  return run;
}

TEST(LockOfAnotherRun, HeldLongerThanTenSecondsStopsWith70BeforeWriting) {
  ScratchDir dir;
  write_queued_game(dir, "log_locked");
  write_queued_game(dir, "pointers_locked");
  const auto started = std::chrono::steady_clock::now();
  int log_status = -1, pointers_status = -1;
  {
    Holder log(dir / "log_locked/dovrane.log", FILE_SHARE_READ | FILE_SHARE_WRITE, true);
    Holder pointers(dir / "pointers_locked/messpnt.ext", FILE_SHARE_READ | FILE_SHARE_WRITE, true);
    const pid_t log_run = start_binary(sending(dir, "log_locked"), dir / "log_locked.out");
    const pid_t pointers_run =
        start_binary(sending(dir, "pointers_locked"), dir / "pointers_locked.out");
    log_status = wait_binary(log_run);
    pointers_status = wait_binary(pointers_run);
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 20s);

  EXPECT_EQ(log_status, 70);
  EXPECT_EQ(masked(dir.read("log_locked.out")),
            kBanner + "\r\n" + masked_report("Permission denied"));
  EXPECT_EQ(dir.read("log_locked/dovrane.log"), kOldLog);
  EXPECT_EQ(dir.read("log_locked/messpnt.ext"), kOldPointers);
  EXPECT_EQ(dir.read("log_locked/mess.ext"), kOldTexts);

  EXPECT_EQ(pointers_status, 70);
  EXPECT_EQ(masked(dir.read("pointers_locked.out")),
            kBanner + "\r\nHi\r\n\r\n" + masked_report("Permission denied"));
  EXPECT_EQ(dir.read("pointers_locked/dovrane.log"), kOldLog + log_block({"Hi\r"}));
  EXPECT_EQ(dir.read("pointers_locked/messpnt.ext"), kOldPointers);
  EXPECT_EQ(dir.read("pointers_locked/mess.ext"), kOldTexts);
}

TEST(LockOfAnotherRun, ReleasedWithinTenSecondsLetsTheRunDeliver) {
  ScratchDir dir;
  write_queued_game(dir, "game");
  std::optional<Holder> pointers;
  pointers.emplace(dir / "game/messpnt.ext", FILE_SHARE_READ | FILE_SHARE_WRITE, true);
  const auto started = std::chrono::steady_clock::now();
  const pid_t run = start_binary(sending(dir, "game"), dir / "run.out");
  std::this_thread::sleep_for(1s);
  // Whatever the run has done by now, it cannot have passed the lock.
  EXPECT_EQ(dir.read("game/messpnt.ext"), kOldPointers);
  EXPECT_EQ(dir.read("game/mess.ext"), kOldTexts);
  pointers.reset();
  const int status = wait_binary(run);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.read("run.out"), kBanner + "\r\nHi\r\n\r\n");
  EXPECT_EQ(dir.read("game/messpnt.ext"), le16(2) + record(2, 1, 5) + record(1, 6, 3));
  EXPECT_EQ(dir.read("game/mess.ext"), kOldTexts + encoded("Hi\r"));
}

TEST(SharingOfAnotherProgram, TextFileHeldWithoutSharingStopsWith70) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  RunResult result;
  {
    Holder text(dir / "game/dovrane.txt", 0, false);
    result = run_in(dir, {"game"});
  }
  EXPECT_EQ(result.exit_status, 70);
  EXPECT_EQ(masked(result.out), kBanner + masked_report("Permission denied"));
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// Drives are the system's: one that does not exist is 68 for a relative path and makes an
// absolute one an invalid game directory.

char missing_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if (!((drives >> (letter - 'A')) & 1)) return letter;
  return 0;
}

TEST(Drives, MissingDriveIsDeviceUnavailableOrInvalidGameDirectory) {
  const char drive = missing_drive();
  if (!drive) GTEST_SKIP() << "every drive letter from D: to Z: is in use";
  ScratchDir dir;
  const std::string letter(1, drive);

  RunResult relative = run_in(dir, {letter + ":GAME"});
  EXPECT_EQ(relative.exit_status, 68);
  EXPECT_EQ(masked(relative.out), kBanner + masked_report("Device unavailable"));

  RunResult absolute = run_in(dir, {letter + ":\\GAME"});
  EXPECT_EQ(absolute.exit_status, 1);
  EXPECT_EQ(absolute.out, error_screen("Invalid game directory"));
  EXPECT_TRUE(dir.snapshot().empty());
}

// ---------------------------------------------------------------------------------------------
// Look-up is the system's own: names are found whatever their letter case, trailing dots go, and
// the files that a run creates get the program's lower-case names.

TEST(LookUp, FindsNamesWhateverTheCaseAndCreatesLowerCaseNames) {
  ScratchDir dir;
  dir.write("Game/GEN.HST", gen_hst({1}));
  dir.write("Game/NEXTTURN.HST", kStamp);
  dir.write("Game/Dovrane.Txt", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, {"game.", "/NTS"});
  expect_delivered(dir, result, before, "Game", {kTitle, "Hello\r"});
}

// A game directory given by its absolute path, drive letter and all, in any case.
TEST(LookUp, AbsolutePathWithDriveLetter) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  Invocation run;
  run.args = {upper(dos_path(dir, "game")), "/NTS"};
  RunResult result = run_binary(run);
  expect_delivered(dir, result, before, "game", {kTitle, "Hello\r"});
}

// A game directory whose full path is longer than the system's classic limit of 260 characters,
// given relative to the working directory and as an absolute path: the run reads and writes its
// files there like anywhere else.
TEST(LookUp, GameDirectoryPathOfMoreThan300Characters) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    ScratchDir dir;
    std::string game;
    while (game.size() < 300) game += (game.empty() ? "" : "/") + std::string(60, 'g');
    write_game(dir, game, {1});
    dir.write(game + "/dovrane.txt", "Hello\r\n");
    ASSERT_GT((dir / game).size(), 300u);
    const Snapshot before = dir.snapshot();
    std::string typed = absolute ? dos_path(dir, game) : game;
    std::replace(typed.begin(), typed.end(), '/', '\\');
    const RunResult result = run_in(dir, {typed, "/NTS"});
    expect_delivered(dir, result, before, game, {kTitle, "Hello\r"});
  }
}

// ---------------------------------------------------------------------------------------------
// The command line: the program name is skipped as the C runtime skips it, quotes and all; what
// follows it is the tail as typed, quote marks included, as on DOS.

TEST(CommandLine, QuotedProgramPathWithBlanksIsSkipped) {
  ScratchDir dir;
  dir.mkdir("my tools");
  const std::string program = dir / "my tools/dovrane.exe";
  std::filesystem::copy_file(std::filesystem::path(wide(dovrane_binary())),
                             std::filesystem::path(wide(program)));
  for (const auto& [args, out, status] :
       {std::tuple{std::vector<std::string>{"?"}, kBanner + kUsage, 0},
        std::tuple{std::vector<std::string>{"/X"}, error_screen("Invalid parameter"), 1},
        std::tuple{std::vector<std::string>{}, error_screen("Invalid game directory"), 1}}) {
    Invocation run;
    run.program = program;
    run.cwd = dir.path();
    run.args = args;
    RunResult result = run_binary(run);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.exit_status, status);
  }
}

TEST(CommandLine, QuoteMarksStayInTheTail) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Hello\r\n");
  const Snapshot before = dir.snapshot();
  RunResult result = run_in(dir, {"\"game\""});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, error_screen("Invalid game directory"));
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// A read-only messpnt.ext opens read-only; the delivery's first write to it fails with 75 after
// the log is written.

TEST(ReadOnlyAttribute, PointerFileStopsTheDeliveryWith75) {
  ScratchDir dir;
  write_queued_game(dir, "game");
  dir.chmod("game/messpnt.ext", 0444);
  if (HANDLE probe =
          ::CreateFileW(wide(dir / "game/messpnt.ext").c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    GTEST_SKIP() << "the read-only attribute is not enforced here: wine keeps it as permission "
                    "bits, which root ignores";
  }
  RunResult result = run_in(dir, {"game", "/NDT", "/NTS"});
  EXPECT_EQ(result.exit_status, 75);
  EXPECT_EQ(masked(result.out),
            kBanner + "\r\nHi\r\n\r\n" + masked_report("Path/File access error"));
  EXPECT_EQ(dir.read("game/dovrane.log"), kOldLog + log_block({"Hi\r"}));
  EXPECT_EQ(dir.read("game/messpnt.ext"), kOldPointers);
  EXPECT_EQ(dir.read("game/mess.ext"), kOldTexts + encoded("Hi\r"));
}

}  // namespace
}  // namespace dovrane::test
