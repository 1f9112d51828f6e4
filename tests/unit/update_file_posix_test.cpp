// UpdateFile on real files with the real POSIX platform: positions from 1, reads past the end,
// writes that overwrite and extend, the access granted, and the failures that end the run.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/update_file.h"
#include "platform/platform.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_directory.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// The platform, console, failure stop and context as a run builds them.
struct RealRun {
  std::unique_ptr<Platform> os = make_system_platform(0, nullptr);
  Console console{*os};
  FailureStop failures{*os, console};
  Context context{*os, console, failures};

  // The scratch directory, open as a run opens its game directory.
  GameDirectory directory(const ScratchDir& dir) {
    return open_game_directory(context, dir.path() + "/");
  }
};

std::string file_names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + "\n";
  return joined;
}

// What the failure stop writes to a redirected standard output for the error `text` at `where`.
std::string report(const std::string& text, const CallSite& where) {
  return failure_report(text, CodePosition::from(where).to_string());
}

// Sends standard output of the current (death test) process to `path`.
void stdout_to(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(120);
  ::close(fd);
}

// Drops root's privilege in the current (death test) process, so that permission bits count.
void become_unprivileged() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
      ::setresuid(65534, 65534, 65534) != 0) {
    std::_Exit(121);
  }
}

// ---------------------------------------------------------------------------------------------
// Positions, reads and writes: each case starts from a file, works on it, and states what the
// reads gave, where the position ended and what the file holds afterwards.

struct PositionCase {
  const char* name;
  std::string before;
  std::function<std::string(UpdateFile&)> work;  // returns the bytes read, joined
  std::string reads;
  std::int64_t position;
  std::string after;
};

class UpdateFilePositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(UpdateFilePositions, ReadsPositionAndFile) {
  const PositionCase& c = GetParam();
  ScratchDir dir;
  dir.write("data.bin", c.before);
  RealRun run;
  UpdateFile file = open_for_update(run.context, run.directory(dir), "data.bin");
  EXPECT_EQ(file.access(), Access::read_write);
  EXPECT_EQ(file.position(), 1);
  const std::string reads = c.work(file);
  const std::int64_t position = file.position();
  file.close();
  EXPECT_EQ(reads, c.reads);
  EXPECT_EQ(position, c.position);
  EXPECT_EQ(dir.read("data.bin"), c.after);
}

const std::string kTen = "0123456789";
std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, UpdateFilePositions,
    ::testing::Values(PositionCase{.name = "ReadFromFirstPosition",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         std::string r = f.read_bytes(4);
                                         return r + f.read_bytes(3);
                                       },
                                   .reads = "0123456",
                                   .position = 8,
                                   .after = kTen},
                      // Two of five bytes lie in the file: zeros for the rest, the position moves
                      // by 2 only, so the write that follows lands right behind the old end.
                      PositionCase{.name = "ReadAcrossTheEndAdvancesByWhatWasRead",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         std::string r = f.read_bytes_at(9, 5);
                                         r += f.read_bytes(3);
                                         f.write_bytes("AB");
                                         return r;
                                       },
                                   .reads = std::string("89") + zeros(3) + zeros(3),
                                   .position = 13,
                                   .after = kTen + "AB"},
                      PositionCase{.name = "ReadFarBeyondTheEndIsZerosAndDoesNotMove",
                                   .before = kTen,
                                   .work = [](UpdateFile& f) { return f.read_bytes_at(1000, 4); },
                                   .reads = zeros(4),
                                   .position = 1000,
                                   .after = kTen},
                      PositionCase{.name = "ReadOfAnEmptyFile",
                                   .before = "",
                                   .work = [](UpdateFile& f) { return f.read_bytes(18); },
                                   .reads = zeros(18),
                                   .position = 1,
                                   .after = ""},
                      PositionCase{.name = "WriteOverwritesAndNeverShortens",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         f.write_bytes_at(3, "ab");
                                         return f.read_bytes(2);
                                       },
                                   .reads = "45",
                                   .position = 7,
                                   .after = "01ab456789"},
                      PositionCase{.name = "WriteAcrossTheEndExtends",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         f.write_bytes_at(8, "WXYZ");
                                         return std::string();
                                       },
                                   .reads = "",
                                   .position = 12,
                                   .after = "0123456WXYZ"},
                      PositionCase{.name = "WriteBeyondTheEndFillsTheGapWithZeros",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         f.seek(21);
                                         f.write_bytes("XY");
                                         return f.read_bytes_at(10, 12);
                                       },
                                   .reads = std::string("9") + zeros(10) + "X",
                                   .position = 22,
                                   .after = kTen + zeros(10) + "XY"},
                      PositionCase{.name = "SeekBeyondTheEndAloneChangesNothing",
                                   .before = kTen,
                                   .work =
                                       [](UpdateFile& f) {
                                         f.seek(500);
                                         return std::string();
                                       },
                                   .reads = "",
                                   .position = 500,
                                   .after = kTen},
                      PositionCase{.name = "WritesFollowOneAnother",
                                   .before = "",
                                   .work =
                                       [](UpdateFile& f) {
                                         f.write_bytes("abc");
                                         f.write_bytes("de");
                                         return f.read_bytes_at(1, 5);
                                       },
                                   .reads = "abcde",
                                   .position = 6,
                                   .after = "abcde"}),
    case_name);

// A write of no bytes reaches nothing: not at the end, not beyond it, not inside the file.
TEST(UpdateFileZeroByteWrite, TouchesNothing) {
  ScratchDir dir;
  dir.write("data.bin", kTen);
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "data.bin").c_str(), old_times, 0), 0);
  RealRun run;
  UpdateFile file = open_for_update(run.context, run.directory(dir), "data.bin");
  file.write_bytes_at(5, "");
  EXPECT_EQ(file.position(), 5);
  file.write_bytes_at(11, "");
  file.write_bytes_at(4000, "");
  EXPECT_EQ(file.position(), 4000);
  file.close();
  struct stat info {};
  ASSERT_EQ(::stat((dir / "data.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 10);
  EXPECT_EQ(info.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  EXPECT_EQ(dir.read("data.bin"), kTen);
}

// ---------------------------------------------------------------------------------------------
// Opening: a missing file is created empty with the spelling given; an existing one is found
// whatever the case of its name and is not replaced.

TEST(UpdateFileOpen, MissingFileIsCreatedEmptyWithTheSpellingGiven) {
  ScratchDir dir;
  dir.write("gen.hst", "x");
  RealRun run;
  UpdateFile file = open_for_update(run.context, run.directory(dir), "nextturn.hst");
  EXPECT_EQ(file.access(), Access::read_write);
  EXPECT_EQ(file.read_bytes(3), zeros(3));
  file.close();
  EXPECT_EQ(file_names(dir), "gen.hst\nnextturn.hst\n");
  EXPECT_EQ(dir.read("nextturn.hst"), "");
}

TEST(UpdateFileOpen, ExistingFileIsFoundWhateverTheCaseAndKept) {
  ScratchDir dir;
  dir.write("MESSPNT.EXT", std::string("\x02\x00 old", 6));
  RealRun run;
  UpdateFile file = open_for_update(run.context, run.directory(dir), "messpnt.ext");
  EXPECT_EQ(file.read_bytes(6), std::string("\x02\x00 old", 6));
  file.write_bytes_at(4, "NEW");
  file.close();
  EXPECT_EQ(file_names(dir), "MESSPNT.EXT\n");
  EXPECT_EQ(dir.read("MESSPNT.EXT"), std::string("\x02\x00 NEW", 6));
}

// ---------------------------------------------------------------------------------------------
// Failures end the process through the failure stop: the report on standard output and the error
// number as the exit status; the file keeps what it held.

struct FailureCase {
  const char* name;
  std::function<void(UpdateFile&, const CallSite&)> work;
};

class UpdateFileBadPosition : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpdateFileBadPosition, StopsWithBadRecordNumber) {
  ScratchDir dir;
  dir.write("data.bin", kTen);
  const std::string out = dir / "stdout";
  const CallSite where = CallSite::current();
  std::fflush(nullptr);
  EXPECT_EXIT(
      {
        stdout_to(out);
        RealRun run;
        UpdateFile file = open_for_update(run.context, run.directory(dir), "data.bin");
        GetParam().work(file, where);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(63), "");
  EXPECT_EQ(dir.read("stdout"), report("Bad record number", where));
  EXPECT_EQ(dir.read("data.bin"), kTen);
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, UpdateFileBadPosition,
    ::testing::Values(
        FailureCase{.name = "SeekZero",
                    .work = [](UpdateFile& f, const CallSite& w) { f.seek(0, w); }},
        FailureCase{.name = "SeekMinusOne",
                    .work = [](UpdateFile& f, const CallSite& w) { f.seek(-1, w); }},
        FailureCase{.name = "ReadAtZero",
                    .work = [](UpdateFile& f, const CallSite& w) { f.read_bytes_at(0, 2, w); }},
        FailureCase{
            .name = "WriteAtLowest",
            .work = [](UpdateFile& f, const CallSite& w) { f.write_bytes_at(INT_MIN, "zz", w); }},
        // The failed seek leaves the position alone: the write must not happen at all.
        FailureCase{.name = "WriteAfterFailedSeekNeverHappens",
                    .work =
                        [](UpdateFile& f, const CallSite& w) {
                          f.seek(3);
                          f.write_bytes_at(0, "zz", w);
                        }}),
    case_name);

// A file that the user may only read opens read-only and reads normally; only a write fails.
// A file that the user may only write opens write-only; a read fails. Both run without root's
// privilege in the death test's own process.
struct AccessCase {
  const char* name;
  mode_t mode;
  Access access;
  std::function<void(UpdateFile&, const CallSite&)> work;
  std::string after;  // what the file holds afterwards
};

class UpdateFileRestricted : public ::testing::TestWithParam<AccessCase> {};

TEST_P(UpdateFileRestricted, OpensWithWhatIsGrantedAndFailsOnlyOnTheRefusedOperation) {
  const AccessCase& c = GetParam();
  ScratchDir dir;
  dir.write("data.bin", kTen);
  dir.write("stdout", "");
  dir.hand_to_unprivileged_user();
  dir.chmod("data.bin", c.mode);
  const std::string out = dir / "stdout";
  const CallSite where = CallSite::current();
  std::fflush(nullptr);
  EXPECT_EXIT(
      {
        become_unprivileged();
        stdout_to(out);
        RealRun run;
        UpdateFile file = open_for_update(run.context, run.directory(dir), "data.bin");
        if (file.access() != c.access) std::_Exit(2);
        c.work(file, where);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(75), "");
  EXPECT_EQ(dir.read("stdout"), report("Path/File access error", where));
  dir.chmod("data.bin", 0644);
  EXPECT_EQ(dir.read("data.bin"), c.after);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, UpdateFileRestricted,
                         ::testing::Values(AccessCase{.name = "ReadOnly",
                                                      .mode = 0444,
                                                      .access = Access::read_only,
                                                      .work =
                                                          [](UpdateFile& f, const CallSite& w) {
                                                            if (f.read_bytes_at(9, 4) !=
                                                                "89" + zeros(2))
                                                              std::_Exit(3);
                                                            if (f.position() != 11) std::_Exit(4);
                                                            // No bytes: nothing reaches the file,
                                                            // so nothing fails.
                                                            f.write_bytes_at(1, "");
                                                            f.write_bytes_at(1, "X", w);
                                                          },
                                                      .after = kTen},
                                           AccessCase{.name = "WriteOnly",
                                                      .mode = 0222,
                                                      .access = Access::write_only,
                                                      .work =
                                                          [](UpdateFile& f, const CallSite& w) {
                                                            f.write_bytes_at(11, "AB");
                                                            f.read_bytes_at(1, 2, w);
                                                          },
                                                      .after = kTen + "AB"}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
