// Faults on real files: refused access, a disk that fills, a write-protected medium, a lock held by
// another process. After each fault the game directory is checked byte for byte, and a following
// run on the same directory must deliver correctly.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;

// Every game below is sent the same message, AB and C with /NDT /NTS: a copy of 5 bytes.
const std::string kStamp = "12-22-202610:23:00";

// What stands in the game directory: dovrane.log, messpnt.ext (nullopt: missing) and mess.ext.
struct State {
  std::string log;
  std::optional<std::string> pointers;
  std::string texts;
};

bool operator==(const State& a, const State& b) {
  return a.log == b.log && a.pointers == b.pointers && a.texts == b.texts;
}

void PrintTo(const State& s, std::ostream* os) {
  *os << "log " << ::testing::PrintToString(s.log) << ", messpnt.ext "
      << (s.pointers ? ::testing::PrintToString(*s.pointers) : "missing") << ", mess.ext "
      << ::testing::PrintToString(s.texts);
}

// Earlier runs left one message for slot 2; this run sends one to slots 1 and 3.
const State kBefore =
    State{.log = kEarlierLog, .pointers = le16(1) + record(2, 1, 5), .texts = kAbcCopy};
const State kLogged =
    State{.log = kEarlierLog + kAbcBlock, .pointers = kBefore.pointers, .texts = kAbcCopy};
const State kDelivered =
    State{.log = kEarlierLog + kAbcBlock,
          .pointers = le16(3) + record(2, 1, 5) + record(1, 6, 5) + record(3, 11, 5),
          .texts = kAbcCopy + kAbcCopy + kAbcCopy};

State with_log(State state, const std::string& more) {
  state.log += more;
  return state;
}

void write_state(const ScratchDir& dir, const std::string& game, const State& state) {
  dir.write(game + "/dovrane.log", state.log);
  if (state.pointers) dir.write(game + "/messpnt.ext", *state.pointers);
  dir.write(game + "/mess.ext", state.texts);
}

State read_state(const ScratchDir& dir, const std::string& game) {
  std::optional<std::string> pointers;
  if (dir.exists(game + "/messpnt.ext")) pointers = dir.read(game + "/messpnt.ext");
  return {dir.read(game + "/dovrane.log"), pointers, dir.read(game + "/mess.ext")};
}

void write_game_with(const ScratchDir& dir, const std::string& game, std::vector<int> slots,
                     const State& state) {
  write_game(dir, game, slots, kStamp);
  dir.write(game + "/dovrane.txt", kAbcText);
  write_state(dir, game, state);
}

Invocation sending(const ScratchDir& dir, const std::string& game) {
  Invocation run;
  run.args = {dos_path(dir, game), "/NDT", "/NTS"};
  return run;
}

void expect_host_files_unchanged(const ScratchDir& dir, const std::string& game,
                                 const std::string& gen) {
  EXPECT_EQ(dir.read(game + "/gen.hst"), gen);
  EXPECT_EQ(dir.read(game + "/nextturn.hst"), kStamp);
}

// ---- Refused access, without root's privilege ----

struct AccessCase {
  std::string name;
  std::string refused;  // the path whose mode shuts this run out, relative to the scratch dir
  mode_t mode;
  std::vector<int> slots = {1, 0, 1};
  State before = kBefore;
  bool echo_shown;  // whether the failure comes after the console echo
  State after_fault;
  State after_rerun;  // once the mode is given back
};

class RefusedAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RefusedAccess, StopsWith75AndTheNextRunDelivers) {
  const AccessCase& c = GetParam();
  ScratchDir dir;
  write_game_with(dir, "game", c.slots, c.before);
  const std::string gen = dir.read("game/gen.hst");
  dir.hand_to_unprivileged_user();
  dir.chmod(c.refused, c.mode);
  Invocation run = sending(dir, "game");
  run.unprivileged = true;

  RunResult faulty = run_binary(run);

  dir.chmod(c.refused, c.refused == "game" ? 0755 : 0644);  // so that the test can read it

  EXPECT_EQ(faulty.exit_status, 75);
  EXPECT_EQ(masked(faulty.out),
            kBanner + (c.echo_shown ? kAbcEcho : "\r\n") + masked_report("Path/File access error"));
  EXPECT_EQ(read_state(dir, "game"), c.after_fault);
  expect_host_files_unchanged(dir, "game", gen);

  RunResult next = run_binary(run);

  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(read_state(dir, "game"), c.after_rerun);
  expect_host_files_unchanged(dir, "game", gen);
}

const State kNoPointers = State{.log = kEarlierLog, .pointers = std::nullopt, .texts = kAbcCopy};

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedAccess,
    ::testing::Values(
        // Refused right after the console's first line end: nothing is appended or touched.
        AccessCase{.name = "ReadOnlyLog",
                   .refused = "game/dovrane.log",
                   .mode = 0444,
                   .echo_shown = false,
                   .after_fault = kBefore,
                   .after_rerun = kDelivered},
        AccessCase{.name = "WriteOnlyLog",
                   .refused = "game/dovrane.log",
                   .mode = 0222,
                   .echo_shown = false,
                   .after_fault = kBefore,
                   .after_rerun = kDelivered},
        // The first text write fails: neither message file changes.
        AccessCase{.name = "ReadOnlyTextStore",
                   .refused = "game/mess.ext",
                   .mode = 0444,
                   .echo_shown = true,
                   .after_fault = kLogged,
                   .after_rerun = with_log(kDelivered, kAbcBlock)},
        // The first record write fails, after slot 1's copy went into mess.ext.
        AccessCase{.name = "ReadOnlyPointerFile",
                   .refused = "game/messpnt.ext",
                   .mode = 0444,
                   .echo_shown = true,
                   .after_fault = State{.log = kLogged.log,
                                        .pointers = kBefore.pointers,
                                        .texts = kAbcCopy + kAbcCopy},
                   .after_rerun = with_log(kDelivered, kAbcBlock)},
        // With no slot in use the count written back is the write that fails.
        AccessCase{.name = "ReadOnlyPointerFileAndNoSlotInUse",
                   .refused = "game/messpnt.ext",
                   .mode = 0444,
                   .slots = {},
                   .echo_shown = true,
                   .after_fault = kLogged,
                   .after_rerun = with_log(kLogged, kAbcBlock)},
        // Opened for writing only, the record count cannot be read.
        AccessCase{.name = "WriteOnlyPointerFile",
                   .refused = "game/messpnt.ext",
                   .mode = 0222,
                   .echo_shown = true,
                   .after_fault = kLogged,
                   .after_rerun = with_log(kDelivered, kAbcBlock)},
        // messpnt.ext is missing and the directory takes no new file.
        AccessCase{.name = "PointerFileCannotBeCreated",
                   .refused = "game",
                   .mode = 0555,
                   .before = kNoPointers,
                   .echo_shown = true,
                   .after_fault = State{.log = kEarlierLog + kAbcBlock,
                                        .pointers = std::nullopt,
                                        .texts = kAbcCopy},
                   .after_rerun = State{.log = kEarlierLog + kAbcBlock + kAbcBlock,
                                        .pointers = le16(2) + record(1, 1, 5) + record(3, 6, 5),
                                        .texts = kAbcCopy + kAbcCopy}}),
    case_name);

// ---- A disk that fills, on a small tmpfs in a private mount namespace ----

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Mounts a tmpfs of 256 KiB on `target`, in a mount namespace of this process's own so that
// nobody else sees it; why not, when it cannot be done.
std::optional<std::string> mount_private_tmpfs(const std::string& target) {
  if (!running_as_root()) return "mounting a small tmpfs needs root";
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("no private mount namespace: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make / private: ") + std::strerror(errno);
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  return std::nullopt;
}

struct DiskCase {
  std::string name;
  State before;
  State after_fault;
  State after_rerun;  // once there is room again
};

class FullDisk : public ::testing::TestWithParam<DiskCase> {
 protected:
  void SetUp() override {
    // The cases give a file's text in one record, whose length is a signed 16-bit number.
    if (kPage > 16384) GTEST_SKIP() << "the cases are laid out for pages of at most 16 KiB";
    dir_.mkdir("game");
    if (auto why_not = mount_private_tmpfs(dir_ / "game")) GTEST_SKIP() << *why_not;
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) ::umount2((dir_ / "game").c_str(), MNT_DETACH);
  }

  // Takes every free page of the tmpfs, so that only the slack in the last page of each file
  // can still be written.
  void fill() {
    int fd = ::open((dir_ / "game/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string chunk(65536, 'f');
    for (;;) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
  }

  void make_room() { ASSERT_EQ(::unlink((dir_ / "game/filler").c_str()), 0); }

  ScratchDir dir_;
  bool mounted_ = false;
};

TEST_P(FullDisk, StopsWith61KeepingWhatFittedAndTheNextRunDelivers) {
  const DiskCase& c = GetParam();
  write_game_with(dir_, "game", {1, 0, 1}, c.before);
  const std::string gen = dir_.read("game/gen.hst");
  fill();
  Invocation run = sending(dir_, "game");

  RunResult faulty = run_binary(run);

  EXPECT_EQ(faulty.exit_status, 61);
  EXPECT_EQ(masked(faulty.out), kBanner + kAbcEcho + masked_report("Disk full"));
  EXPECT_EQ(read_state(dir_, "game"), c.after_fault);
  expect_host_files_unchanged(dir_, "game", gen);

  make_room();
  RunResult next = run_binary(run);

  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(read_state(dir_, "game"), c.after_rerun);
  expect_host_files_unchanged(dir_, "game", gen);
}

// Each case leaves a few bytes of slack in the last page of the file that fills.
std::vector<DiskCase> disk_cases() {
  const auto page = static_cast<long>(kPage);
  const std::string copy = kAbcCopy;
  std::vector<DiskCase> cases;

  // mess.ext has room for 3 bytes of the first copy.
  {
    const std::string old(kPage - 3, 'q');
    const std::string pointers = le16(1) + record(2, 1, static_cast<int>(page - 3));
    cases.push_back(
        DiskCase{.name = "TextStoreFillsDuringTheFirstCopy",
                 .before = State{.log = kEarlierLog, .pointers = pointers, .texts = old},
                 .after_fault = State{.log = kEarlierLog + kAbcBlock,
                                      .pointers = pointers,
                                      .texts = old + copy.substr(0, 3)},
                 .after_rerun = State{.log = kEarlierLog + kAbcBlock + kAbcBlock,
                                      .pointers = le16(3) + pointers.substr(2) +
                                                  record(1, page - 2, 5) + record(3, page + 3, 5),
                                      .texts = old + copy + copy}});
  }
  // mess.ext has room for the first copy and 2 bytes of the second; the first record is
  // written behind the count, which still counts only the old record.
  {
    const std::string old(kPage - 7, 'q');
    const std::string pointers = le16(1) + record(2, 1, static_cast<int>(page - 7));
    cases.push_back(
        DiskCase{.name = "TextStoreFillsDuringTheSecondCopy",
                 .before = State{.log = kEarlierLog, .pointers = pointers, .texts = old},
                 .after_fault = State{.log = kEarlierLog + kAbcBlock,
                                      .pointers = pointers + record(1, page - 6, 5),
                                      .texts = old + copy + copy.substr(0, 2)},
                 .after_rerun = State{.log = kEarlierLog + kAbcBlock + kAbcBlock,
                                      .pointers = le16(3) + pointers.substr(2) +
                                                  record(1, page - 6, 5) + record(3, page - 1, 5),
                                      .texts = old + copy + copy}});
  }
  // messpnt.ext has room for 6 bytes of the first record, after the first copy.
  {
    const long count = (page - 8) / 8;
    std::string records;
    for (long i = 1; i <= count; ++i) records += record(2, i, 1);
    const std::string old(static_cast<std::size_t>(count), 'q');
    const std::string pointers = le16(static_cast<int>(count)) + records;
    cases.push_back(
        DiskCase{.name = "PointerFileFillsDuringARecord",
                 .before = State{.log = kEarlierLog, .pointers = pointers, .texts = old},
                 .after_fault = State{.log = kEarlierLog + kAbcBlock,
                                      .pointers = pointers + record(1, count + 1, 5).substr(0, 6),
                                      .texts = old + copy},
                 .after_rerun = State{.log = kEarlierLog + kAbcBlock + kAbcBlock,
                                      .pointers = le16(static_cast<int>(count + 2)) + records +
                                                  record(1, count + 1, 5) + record(3, count + 6, 5),
                                      .texts = old + copy + copy}});
  }
  // dovrane.log has room for 10 bytes of the block; no message file is touched.
  {
    std::string old;
    while (old.size() < kPage - 10) old += kEarlierLog;
    old.resize(kPage - 10);
    const State before = State{.log = old, .pointers = kBefore.pointers, .texts = kBefore.texts};
    const State rerun = State{.log = old + kAbcBlock.substr(0, 10) + kAbcBlock,
                              .pointers = kDelivered.pointers,
                              .texts = kDelivered.texts};
    cases.push_back(DiskCase{.name = "LogFills",
                             .before = before,
                             .after_fault = with_log(before, kAbcBlock.substr(0, 10)),
                             .after_rerun = rerun});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, ::testing::ValuesIn(disk_cases()), case_name);

// ---- A write-protected medium: a tmpfs remounted read-only ----

struct ProtectedCase {
  std::string name;
  bool log_elsewhere;  // dovrane.log is a writable file of another medium, bound over the log
  std::vector<int> slots = {1, 0, 1};
  bool echo_shown;  // whether the failure comes after the console echo
  State after_fault;
  State after_rerun;  // once the medium is writable again
};

class WriteProtected : public ::testing::TestWithParam<ProtectedCase> {
 protected:
  void SetUp() override {
    dir_.mkdir("game");
    if (auto why_not = mount_private_tmpfs(dir_ / "game")) GTEST_SKIP() << *why_not;
    mounted_ = true;
  }

  void TearDown() override {
    if (log_bound_) ::umount2((dir_ / "game/dovrane.log").c_str(), MNT_DETACH);
    if (mounted_) ::umount2((dir_ / "game").c_str(), MNT_DETACH);
  }

  // Puts a writable file of the scratch directory's own medium in the place of the log.
  void bind_log_elsewhere() {
    dir_.write("elsewhere.log", dir_.read("game/dovrane.log"));
    ASSERT_EQ(::mount((dir_ / "elsewhere.log").c_str(), (dir_ / "game/dovrane.log").c_str(),
                      nullptr, MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    log_bound_ = true;
  }

  void set_read_only(bool read_only) {
    const unsigned long flags = read_only ? MS_REMOUNT | MS_RDONLY : MS_REMOUNT;
    ASSERT_EQ(::mount(nullptr, (dir_ / "game").c_str(), nullptr, flags, nullptr), 0)
        << std::strerror(errno);
  }

  ScratchDir dir_;
  bool mounted_ = false;
  bool log_bound_ = false;
};

TEST_P(WriteProtected, StopsWith70AndTheNextRunDelivers) {
  const ProtectedCase& c = GetParam();
  write_game_with(dir_, "game", c.slots, kBefore);
  const std::string gen = dir_.read("game/gen.hst");
  if (c.log_elsewhere) {
    ASSERT_NO_FATAL_FAILURE(bind_log_elsewhere());
  }
  ASSERT_NO_FATAL_FAILURE(set_read_only(true));
  const int probe = ::open((dir_ / "game/mess.ext").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(probe < 0 ? errno : 0, EROFS) << "the medium is not write-protected";
  Invocation run = sending(dir_, "game");

  RunResult faulty = run_binary(run);

  EXPECT_EQ(faulty.exit_status, 70);
  EXPECT_EQ(masked(faulty.out),
            kBanner + (c.echo_shown ? kAbcEcho : "\r\n") + masked_report("Permission denied"));
  EXPECT_EQ(read_state(dir_, "game"), c.after_fault);
  expect_host_files_unchanged(dir_, "game", gen);

  ASSERT_NO_FATAL_FAILURE(set_read_only(false));
  RunResult next = run_binary(run);

  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(read_state(dir_, "game"), c.after_rerun);
  expect_host_files_unchanged(dir_, "game", gen);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteProtected,
    ::testing::Values(
        // The log cannot be opened for writing: nothing is appended or touched.
        ProtectedCase{.name = "LogOnTheMedium",
                      .log_elsewhere = false,
                      .echo_shown = false,
                      .after_fault = kBefore,
                      .after_rerun = kDelivered},
        // Both message files open for reading only; the first text write is refused.
        ProtectedCase{.name = "MessageFilesOnTheMedium",
                      .log_elsewhere = true,
                      .echo_shown = true,
                      .after_fault = kLogged,
                      .after_rerun = with_log(kDelivered, kAbcBlock)},
        // With no slot in use the count written back is the first write, to messpnt.ext.
        ProtectedCase{.name = "MessageFilesOnTheMediumAndNoSlotInUse",
                      .log_elsewhere = true,
                      .slots = {},
                      .echo_shown = true,
                      .after_fault = kLogged,
                      .after_rerun = with_log(kLogged, kAbcBlock)}),
    case_name);

// ---- A lock held by another process ----

// Takes an exclusive advisory lock as another program would; the descriptor is not inherited
// by the runs, so closing it releases the lock.
int hold_lock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
  }
  return fd;
}

TEST(SlowLock, HeldLongerThanTenSecondsStopsWith70BeforeWriting) {
  ScratchDir dir;
  write_game_with(dir, "log_locked", {1, 0, 1}, kBefore);
  write_game_with(dir, "pointers_locked", {1, 0, 1}, kBefore);
  const std::string gen = dir.read("log_locked/gen.hst");
  const int log_lock = hold_lock(dir / "log_locked/dovrane.log");
  const int pointers_lock = hold_lock(dir / "pointers_locked/messpnt.ext");

  const auto started = std::chrono::steady_clock::now();
  pid_t log_run = start_binary(sending(dir, "log_locked"), dir / "log_locked.out");
  pid_t pointers_run = start_binary(sending(dir, "pointers_locked"), dir / "pointers_locked.out");
  const int log_status = wait_binary(log_run);
  const int pointers_status = wait_binary(pointers_run);
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(log_lock);
  ::close(pointers_lock);

  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 20s);
  EXPECT_EQ(log_status, 70);
  EXPECT_EQ(masked(dir.read("log_locked.out")),
            kBanner + "\r\n" + masked_report("Permission denied"));
  EXPECT_EQ(read_state(dir, "log_locked"), kBefore);
  EXPECT_EQ(pointers_status, 70);
  EXPECT_EQ(masked(dir.read("pointers_locked.out")),
            kBanner + kAbcEcho + masked_report("Permission denied"));
  EXPECT_EQ(read_state(dir, "pointers_locked"), kLogged);
  expect_host_files_unchanged(dir, "log_locked", gen);
  expect_host_files_unchanged(dir, "pointers_locked", gen);
}

struct LockedFile {
  std::string name;
  std::string file;  // the game's file whose lock another program holds
};

class LockReleased : public ::testing::TestWithParam<LockedFile> {};

TEST_P(LockReleased, RunWaitsForItThenDelivers) {
  const std::string& locked = GetParam().file;
  ScratchDir dir;
  write_game_with(dir, "game", {1, 0, 1}, kBefore);
  const int lock = hold_lock(dir / ("game/" + locked));

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = start_binary(sending(dir, "game"), dir / "run.out");
  std::this_thread::sleep_for(1s);
  // Whatever the run has done by now, it cannot have passed the lock.
  const State meanwhile = read_state(dir, "game");
  ::close(lock);
  const int status = wait_binary(pid);
  const auto waited = std::chrono::steady_clock::now() - started;

  if (locked == "dovrane.log") {
    EXPECT_EQ(meanwhile, kBefore);
  } else {
    EXPECT_EQ(meanwhile.pointers, kBefore.pointers);
    EXPECT_EQ(meanwhile.texts, kBefore.texts);
  }
  EXPECT_GE(waited, 1s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.read("run.out"), kBanner + kAbcEcho);
  EXPECT_EQ(read_state(dir, "game"), kDelivered);
}

INSTANTIATE_TEST_SUITE_P(Faults, LockReleased,
                         ::testing::Values(LockedFile{.name = "Log", .file = "dovrane.log"},
                                           LockedFile{.name = "PointerFile",
                                                      .file = "messpnt.ext"}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
