// The Windows platform layer on real files: the lock on the byte far past the data, positioned
// reads and writes at and past the end, device names, what counts as a file, sharing, the
// read-only attribute, look-up and drives, and the standard output handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gamedir/path_rules.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "support/blackbox.h"
#include "support/case_name.h"

namespace dovrane {
namespace {

using test::ScratchDir;
using namespace std::chrono_literals;

constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::uint64_t kLockByte = std::uint64_t{1} << 62;

std::wstring wide(const std::string& utf8) {
  return *windows_text::to_utf16<wchar_t>(utf8);
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// A handle of the test's own on `path`, as another program would hold it.
struct OtherHandle {
  HANDLE handle;
  explicit OtherHandle(const std::string& path, DWORD sharing = kFullSharing)
      : handle(::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  // Tries an exclusive lock of `length` bytes at `offset` and releases it at once.
  bool can_lock(std::uint64_t offset, std::uint64_t length) {
    OVERLAPPED position = at(offset);
    const auto low = static_cast<DWORD>(length & 0xFFFFFFFF);
    const auto high = static_cast<DWORD>(length >> 32);
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high,
                      &position)) {
      return false;
    }
    OVERLAPPED again = at(offset);
    ::UnlockFileEx(handle, 0, low, high, &again);
    return true;
  }
};

class Win32Files : public ::testing::Test {
 protected:
  OpenResult open(const std::string& relative, OpenIntent intent) {
    PathResolution resolved = resolve_path(*os_, dir_ / relative);
    EXPECT_EQ(resolved.error, std::nullopt) << relative;
    return open_path(*os_, resolved.path, intent);
  }
  std::string read(FileHandle file, std::uint64_t offset, std::size_t size,
                   std::optional<ErrorNumber>* error = nullptr) {
    std::string bytes(size, '\x55');
    IoResult result = os_->read_at(file, offset, bytes.data(), size);
    if (error) *error = result.error;
    EXPECT_TRUE(error || !result.error);
    bytes.resize(result.count);
    return bytes;
  }

  ScratchDir dir_;
  std::unique_ptr<Platform> os_ = make_system_platform(0, nullptr);
};

// ---------------------------------------------------------------------------------------------
// The lock covers the single byte at 2^62: another handle is kept from that byte only, so the
// game's own programs read and write every byte of the file while a run holds it.

TEST_F(Win32Files, LockHoldsTheSingleByteFarPastTheData) {
  dir_.write("messpnt.ext", "0123456789");
  OpenResult run = open("messpnt.ext", OpenIntent::update);
  ASSERT_EQ(run.error, std::nullopt);
  ASSERT_EQ(os_->lock_exclusive(run.handle, 0ms, {}), std::nullopt);

  OtherHandle game(dir_ / "messpnt.ext");
  ASSERT_NE(game.handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(game.can_lock(kLockByte, 1));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(game.can_lock(0, kLockByte));      // every byte before it
  EXPECT_TRUE(game.can_lock(kLockByte + 1, 1));  // and the one after it
  // The other program writes the data while the lock is held; the run reads what it wrote.
  OVERLAPPED start = at(0);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(game.handle, "AB", 2, &written, &start));
  EXPECT_EQ(read(run.handle, 0, 4), "AB23");

  EXPECT_EQ(os_->close(run.handle), std::nullopt);
  EXPECT_TRUE(game.can_lock(kLockByte, 1));  // released with the close
}

TEST_F(Win32Files, SecondLockGivesUpWithPermissionDeniedAfterItsPatience) {
  dir_.write("dovrane.log", "");
  OpenResult first = open("dovrane.log", OpenIntent::read_write_create);
  OpenResult second = open("dovrane.log", OpenIntent::read_write_create);
  ASSERT_EQ(first.error, std::nullopt);
  ASSERT_EQ(second.error, std::nullopt);
  ASSERT_EQ(os_->lock_exclusive(first.handle, 0ms, {}), std::nullopt);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(os_->lock_exclusive(second.handle, 300ms, {}), ErrorNumber::permission_denied);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  os_->close(first.handle);
  EXPECT_EQ(os_->lock_exclusive(second.handle, 0ms, {}), std::nullopt);
  os_->close(second.handle);
}

// ---------------------------------------------------------------------------------------------
// Positioned reads and writes: a read at or past the end reads nothing and is no failure (the
// system reports ERROR_HANDLE_EOF there); a write past the end extends the file with zeros.

TEST_F(Win32Files, ReadsAndWritesAtAndPastTheEnd) {
  dir_.write("data.bin", "0123456789");
  OpenResult file = open("data.bin", OpenIntent::update);
  ASSERT_EQ(file.error, std::nullopt);
  EXPECT_EQ(file.access, Access::read_write);

  std::optional<ErrorNumber> error;
  EXPECT_EQ(read(file.handle, 0, 4, &error), "0123");
  EXPECT_EQ(read(file.handle, 8, 5, &error), "89");
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(read(file.handle, 10, 5, &error), "");
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(read(file.handle, 1 << 20, 18, &error), "");
  EXPECT_EQ(error, std::nullopt);

  IoResult written = os_->write_at(file.handle, 14, "XY", 2);
  EXPECT_EQ(written.count, 2u);
  EXPECT_EQ(written.error, std::nullopt);
  std::uint64_t size = 0;
  EXPECT_EQ(os_->file_size(file.handle, size), std::nullopt);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(os_->sync(file.handle), std::nullopt);
  EXPECT_EQ(os_->close(file.handle), std::nullopt);
  EXPECT_EQ(dir_.read("data.bin"), std::string("0123456789\0\0\0\0XY", 16));
}

// ---------------------------------------------------------------------------------------------
// Device names, which the system opens as devices in every directory, are refused with 75 before
// the system is asked, whatever the open asks for; nothing is created.

struct DeviceCase {
  const char* name;
  std::string relative;
};

void PrintTo(const DeviceCase& c, std::ostream* out) {
  *out << c.relative;
}

class Win32DeviceNames : public Win32Files, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Win32DeviceNames, AreRefusedWithAccessErrorAndNothingIsCreated) {
  dir_.mkdir("game");
  for (OpenIntent intent : {OpenIntent::read, OpenIntent::update, OpenIntent::read_write_create}) {
    OpenResult result = open(GetParam().relative, intent);
    EXPECT_EQ(result.error, ErrorNumber::path_file_access_error) << static_cast<int>(intent);
    if (!result.error) os_->close(result.handle);
  }
  EXPECT_TRUE(dir_.snapshot().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32DeviceNames,
    ::testing::Values(DeviceCase{.name = "Con", .relative = "game/CON"},
                      DeviceCase{.name = "NulWithExtension", .relative = "game/nul.txt"},
                      DeviceCase{.name = "Aux", .relative = "game/Aux"},
                      DeviceCase{.name = "Printer", .relative = "game/prn .log"},
                      DeviceCase{.name = "SerialPort", .relative = "game/COM1.DAT"},
                      DeviceCase{.name = "ParallelPort", .relative = "game/lpt9"},
                      DeviceCase{.name = "ConsoleInput", .relative = "game/conin$"},
                      DeviceCase{.name = "ConsoleOutput", .relative = "game/CONOUT$"},
                      DeviceCase{.name = "DirectoryOnTheWay", .relative = "NUL/gen.hst"}),
    test::case_name);

// Names that only look like devices are files like any other.
TEST_F(Win32Files, NamesLikeDevicesAreOrdinaryFiles) {
  for (const char* name : {"CONSOLE.TXT", "COM10", "NULL", "LPT0.LOG"}) {
    OpenResult result = open(name, OpenIntent::update);
    ASSERT_EQ(result.error, std::nullopt) << name;
    EXPECT_EQ(result.access, Access::read_write);
    os_->close(result.handle);
    EXPECT_TRUE(dir_.exists(name)) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// What an open meets.

TEST_F(Win32Files, MissingFilesAndDirectories) {
  dir_.write("game/gen.hst", "x");
  EXPECT_EQ(open("game/dovrane.txt", OpenIntent::read).error, ErrorNumber::file_not_found);
  EXPECT_EQ(open("nosuch/gen.hst", OpenIntent::read).error, ErrorNumber::path_not_found);
  EXPECT_EQ(open("nosuch/gen.hst", OpenIntent::update).error, ErrorNumber::path_not_found);
  EXPECT_EQ(open("game/gen.hst/x", OpenIntent::read).error, ErrorNumber::path_not_found);
  // A directory is not a file.
  EXPECT_EQ(open("game", OpenIntent::read).error, ErrorNumber::path_file_access_error);
  EXPECT_EQ(open("game", OpenIntent::update).error, ErrorNumber::path_file_access_error);
  EXPECT_FALSE(dir_.exists("game/dovrane.txt"));
}

TEST_F(Win32Files, MissingFileIsCreatedWithTheSpellingGivenAndFoundWhateverTheCase) {
  dir_.write("GAME/GEN.HST", "gen");
  OpenResult created = open("game/nextturn.hst", OpenIntent::update);
  ASSERT_EQ(created.error, std::nullopt);
  EXPECT_EQ(created.access, Access::read_write);
  os_->close(created.handle);
  OpenResult found = open("Game/Gen.Hst", OpenIntent::read);
  ASSERT_EQ(found.error, std::nullopt);
  EXPECT_EQ(read(found.handle, 0, 8), "gen");
  os_->close(found.handle);

  const std::vector<std::pair<std::string, std::string>> expected = {{"GAME/GEN.HST", "gen"},
                                                                     {"GAME/nextturn.hst", ""}};
  EXPECT_EQ(dir_.snapshot(), expected);
}

// The system drops the trailing dots and blanks of a name, as DOS did.
TEST_F(Win32Files, TrailingDotOfANameIsDropped) {
  dir_.write("game/gen.hst", "gen");
  OpenResult found = open("game./gen.hst", OpenIntent::read);
  ASSERT_EQ(found.error, std::nullopt);
  os_->close(found.handle);
}

// A file that another program holds open without sharing: every access is refused with 70.
TEST_F(Win32Files, FileHeldWithoutSharingIsPermissionDenied) {
  dir_.write("dovrane.txt", "text");
  OtherHandle holder(dir_ / "dovrane.txt", 0);
  ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open("dovrane.txt", OpenIntent::read).error, ErrorNumber::permission_denied);
  EXPECT_EQ(open("dovrane.txt", OpenIntent::update).error, ErrorNumber::permission_denied);
  EXPECT_EQ(open("dovrane.txt", OpenIntent::read_write_create).error,
            ErrorNumber::permission_denied);
}

// A read-only file opens read-only for an update and reads normally; a write to it fails with
// 75. An open that needs write access fails with 75.
TEST_F(Win32Files, ReadOnlyFileOpensReadOnly) {
  dir_.write("mess.ext", "old");
  dir_.chmod("mess.ext", 0444);
  if (OtherHandle(dir_ / "mess.ext").handle != INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "the read-only attribute is not enforced here: wine keeps it as permission "
                    "bits, which root ignores";
  }
  OpenResult file = open("mess.ext", OpenIntent::update);
  ASSERT_EQ(file.error, std::nullopt);
  EXPECT_EQ(file.access, Access::read_only);
  EXPECT_EQ(read(file.handle, 0, 5), "old");
  IoResult written = os_->write_at(file.handle, 3, "new", 3);
  EXPECT_EQ(written.count, 0u);
  EXPECT_EQ(written.error, ErrorNumber::path_file_access_error);
  // A delivery syncs mess.ext even when nothing was written to it: no failure on this handle.
  EXPECT_EQ(os_->sync(file.handle), std::nullopt);
  os_->close(file.handle);
  EXPECT_EQ(open("mess.ext", OpenIntent::read_write_create).error,
            ErrorNumber::path_file_access_error);
  dir_.chmod("mess.ext", 0644);
  EXPECT_EQ(dir_.read("mess.ext"), "old");
}

// Windows refuses to flush a handle without write access; such a file holds nothing to flush, so
// its sync is no failure (a delivery syncs a read-only mess.ext that it did not write to).
TEST_F(Win32Files, SyncOfAReadOnlyHandleIsNoFailure) {
  dir_.write("mess.ext", "old");
  OpenResult file = open("mess.ext", OpenIntent::read);
  ASSERT_EQ(file.error, std::nullopt);
  EXPECT_EQ(os_->sync(file.handle), std::nullopt);
  os_->close(file.handle);
}

// ---------------------------------------------------------------------------------------------
// Drives: the set and the current directories are the system's.

TEST(Win32Drives, AreTheSystemsOwn) {
  auto os = make_system_platform(0, nullptr);
  wchar_t cwd[MAX_PATH + 1];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, cwd), 2u);
  ASSERT_EQ(cwd[1], L':');
  const char current = static_cast<char>(std::towupper(cwd[0]));
  EXPECT_EQ(os->current_drive(), current);

  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const bool exists = (drives >> (letter - 'A')) & 1;
    EXPECT_EQ(os->drive_exists(letter), exists) << letter;
    if (!exists) {
      EXPECT_EQ(os->current_directory(letter), std::nullopt) << letter;
    }
  }
  EXPECT_FALSE(os->drive_exists('a'));
  EXPECT_FALSE(os->drive_exists('@'));

  std::vector<std::string> components;
  std::wstring_view rest = std::wstring_view(cwd).substr(3);
  while (!rest.empty()) {
    const std::size_t slash = std::min(rest.find(L'\\'), rest.size());
    components.push_back(windows_text::to_utf8(rest.substr(0, slash)));
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  EXPECT_EQ(os->current_directory(current), components);
}

// Another drive's current directory is the one that the system keeps for it (in the "=X:"
// variable of the environment, as cmd.exe leaves it).
TEST(Win32Drives, AnotherDriveHasItsOwnCurrentDirectory) {
  auto os = make_system_platform(0, nullptr);
  const char current = os->current_drive();
  char other = 0;
  for (char letter = 'C'; letter <= 'Z' && !other; ++letter)
    if (letter != current && os->drive_exists(letter)) other = letter;
  if (!other) GTEST_SKIP() << "no drive besides the current one";
  const std::wstring variable = {L'=', static_cast<wchar_t>(other), L':'};
  const std::wstring value = {static_cast<wchar_t>(other), L':', L'\\'};
  ASSERT_TRUE(::SetEnvironmentVariableW(variable.c_str(), (value + L"GAMES\\G1").c_str()));
  const std::optional<std::vector<std::string>> expected{{"GAMES", "G1"}};
  EXPECT_EQ(os->current_directory(other), expected);
  ::SetEnvironmentVariableW(variable.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Standard output: only a console is the console (NUL is not, though the C runtime's isatty says
// it is), and redirected bytes go out unchanged (CR LF stays CR LF).

// Puts `handle` in place of standard output for the test's lifetime.
class StdoutReplaced {
 public:
  explicit StdoutReplaced(HANDLE handle) : saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~StdoutReplaced() { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
  StdoutReplaced(const StdoutReplaced&) = delete;
  StdoutReplaced& operator=(const StdoutReplaced&) = delete;

 private:
  HANDLE saved_;
};

TEST(Win32StandardOutput, NullDeviceIsNoConsole) {
  HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, kFullSharing, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  {
    StdoutReplaced replaced(null_device);
    auto os = make_system_platform(0, nullptr);
    EXPECT_FALSE(os->stdout_is_terminal());
    EXPECT_EQ(os->terminal_width(), 80);
    os->write_stdout("lost\r\n");
  }
  ::CloseHandle(null_device);
}

TEST(Win32StandardOutput, RedirectedBytesGoOutUnchanged) {
  ScratchDir dir;
  HANDLE file = ::CreateFileW(wide(dir / "stdout").c_str(), GENERIC_WRITE, kFullSharing, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string bytes = std::string("\r\nline\r\nLF\nCR\r\x1A\0\xFF end", 23);
  {
    StdoutReplaced replaced(file);
    auto os = make_system_platform(0, nullptr);
    EXPECT_FALSE(os->stdout_is_terminal());
    os->write_stdout(bytes);
    os->write_stdout(std::string(100000, 'x'));
  }
  ::CloseHandle(file);
  EXPECT_EQ(dir.read("stdout"), bytes + std::string(100000, 'x'));
}

}  // namespace
}  // namespace dovrane
