// What a run costs must not grow with the game's files: a delivery into a 1 GiB mess.ext with
// 30,000 records and a 1 GiB log reads and writes as much as one into empty files. The measure is
// the kernel's own count of the run's read and write calls and of the bytes they moved
// (/proc/PID/io, read once the run has exited and before it is reaped), which does not depend on
// the machine's speed or load.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "support/blackbox.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

constexpr off_t kGiB = off_t{1} << 30;
constexpr long kOldRecords = 30000;
constexpr int kOldLength = 32767;

const std::string kText = "The docks close at noon.\r\nBring your ships home.\r\n";
const std::string kMessage =
    "<<< HOST message >>>\rTurn time stamp 12-22-2026 10:23:00\r"
    "The docks close at noon.\rBring your ships home.\r";

void make_sparse(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::ftruncate(fd, size), 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

std::string read_at(const std::string& path, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t n = ::pread(fd, bytes.data(), size, offset);
  ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

off_t size_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

struct Cost {
  int status = -1;
  std::map<std::string, long> io;  // rchar, wchar, syscr, syscw, ...
};

// Runs the binary and takes the kernel's I/O accounting of the exited run.
Cost measured_run(const Invocation& run, const std::string& stdout_file) {
  Cost cost;
  const pid_t pid = start_binary(run, stdout_file);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::ifstream accounting("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long value = 0;
  while (accounting >> name >> value) cost.io[name.substr(0, name.size() - 1)] = value;
  cost.status = wait_binary(pid);
  return cost;
}

TEST(Cost, DeliveryIntoGiBFilesCostsTheSameAsIntoEmptyFiles) {
  ScratchDir dir;
  for (const std::string game : {"empty", "large"}) {
    write_game(dir, game, {1, 0, 1});
    dir.write(game + "/dovrane.txt", kText);
  }
  dir.write("empty/dovrane.log", "");
  dir.write("empty/messpnt.ext", "");
  dir.write("empty/mess.ext", "");
  std::string pointers = le16(static_cast<int>(kOldRecords));
  for (long i = 0; i < kOldRecords; ++i)
    pointers += record(static_cast<int>(1 + i % 11), 1 + i * kOldLength, kOldLength);
  dir.write("large/messpnt.ext", pointers);
  make_sparse(dir / "large/mess.ext", kGiB);
  make_sparse(dir / "large/dovrane.log", kGiB);

  Invocation into_empty;
  into_empty.args = {dos_path(dir, "empty")};
  Invocation into_large;
  into_large.args = {dos_path(dir, "large")};
  const Cost empty = measured_run(into_empty, dir / "empty.out");
  const Cost large = measured_run(into_large, dir / "large.out");

  ASSERT_EQ(empty.status, 0);
  ASSERT_EQ(large.status, 0);
  if (empty.io.count("rchar") == 0 || large.io.count("rchar") == 0) {
    GTEST_SKIP() << "/proc/PID/io of an exited run is not readable here (it takes "
                    "CAP_SYS_PTRACE once the run has exited)";
  }
  for (const char* key : {"rchar", "syscr", "wchar", "syscw"})
    std::printf("%s: %ld into empty files, %ld into 1 GiB files\n", key, empty.io.at(key),
                large.io.at(key));
  // The large run reads the log's last 128 bytes and the last record besides: a little more.
  EXPECT_LE(std::labs(large.io.at("rchar") - empty.io.at("rchar")), 4096)
      << "bytes read: " << large.io.at("rchar") << " against " << empty.io.at("rchar");
  EXPECT_LE(std::labs(large.io.at("syscr") - empty.io.at("syscr")), 4)
      << "read calls: " << large.io.at("syscr") << " against " << empty.io.at("syscr");
  EXPECT_EQ(large.io.at("wchar"), empty.io.at("wchar"));
  EXPECT_EQ(large.io.at("syscw"), empty.io.at("syscw"));
  EXPECT_EQ(dir.read("large.out"), dir.read("empty.out"));

  // And the large delivery went where it belongs: behind the last of the 30,000 records.
  const long length = static_cast<long>(kMessage.size());
  const long next = 1 + kOldRecords * kOldLength;
  const std::string new_records = record(1, next, static_cast<int>(length)) +
                                  record(3, next + length, static_cast<int>(length));
  EXPECT_EQ(dir.read("large/messpnt.ext"),
            le16(static_cast<int>(kOldRecords + 2)) + pointers.substr(2) + new_records);
  EXPECT_EQ(dir.read("empty/messpnt.ext"), le16(2) + record(1, 1, static_cast<int>(length)) +
                                               record(3, 1 + length, static_cast<int>(length)));
  EXPECT_EQ(size_of(dir / "large/mess.ext"), kGiB);
  EXPECT_EQ(read_at(dir / "large/mess.ext", next - 1, 2 * kMessage.size()),
            encoded(kMessage) + encoded(kMessage));
  const std::string block = dir.read("empty/dovrane.log");
  EXPECT_EQ(size_of(dir / "large/dovrane.log"), kGiB + static_cast<off_t>(block.size()));
  EXPECT_EQ(read_at(dir / "large/dovrane.log", kGiB, block.size() + 1), block);
}

}  // namespace
}  // namespace dovrane::test
