// dovrane-queue.exe where Windows differs: a delivery's lock is the single byte at 2^62 of
// messpnt.ext, which --retract waits for as dovrane does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/windows_text.h"
#include "support/blackbox.h"
#include "support/game_files.h"
#include "support/queue_tool.h"

namespace dovrane::test {
namespace {

constexpr std::uint64_t kLockByte = std::uint64_t{1} << 62;

// The lock that a run of dovrane holds on a file while it delivers, held here by the test.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : handle_(::CreateFileW(windows_text::to_utf16<wchar_t>(path).value().c_str(),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED position{};
    position.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    locked_ = ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &position) != 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool locked() const { return locked_; }
  // Closing the handle gives the lock up.
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  bool locked_ = false;
};

TEST(QueueToolOnWindows, RetractWaitsForTheLockThatADeliveryHolds) {
  ScratchDir dir;
  two_deliveries(dir);
  const std::string pointers = dir.read("game/messpnt.ext");
  HeldLock held(dir / "game/messpnt.ext");
  ASSERT_TRUE(held.locked());

  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {"--retract", dos_path(dir, "game")};
  const pid_t pid = start_binary(run, dir / "retract.out");
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(::WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the retraction did not wait for the lock";
  ::CloseHandle(process);
  EXPECT_EQ(dir.read("game/messpnt.ext"), pointers);
  EXPECT_EQ(dir.read("retract.out"), "");

  held.release();
  EXPECT_EQ(wait_binary(pid), 0);
  EXPECT_EQ(dir.read("game/messpnt.ext"), count_bytes(2) + pointers.substr(2));
  EXPECT_EQ(dir.read("retract.out"),
            "count: 2 (was 3)\n"
            "taken back: player 2; record 3\n"
            "    | <<< HOST message >>>\n"
            "    | Turn time stamp 12-22-2026 10:23:00\n"
            "    | Turn 43 is late.\n");
}

}  // namespace
}  // namespace dovrane::test
