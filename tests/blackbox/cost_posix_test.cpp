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
#include "support/case_name.h"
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
  if (kSanitizerRuntime) {
    GTEST_SKIP() << "the sanitizers' runtime reads its own files at start, more on one run than on "
                    "another: the counts would measure it";
  }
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

// ---------------------------------------------------------------------------------------------
// The text file is read once at most, and no further than the message needs: a 100 MB text whose
// lines taken are plain ASCII costs what a short one costs, and one that has to be read to its end
// (a single line, UTF-8 lines taken, LF line ends) is read once, in code page 437 and in UTF-8.

struct TextCost {
  const char* name;
  std::string head;     // before the repeated part
  std::string repeat;   // repeated to 100 MB; its size divides 1 MiB (a power of two)
  bool whole;           // the run reads the whole file
  std::string message;  // the first text line of the message, CR included
};

class TextFileCost : public ::testing::TestWithParam<TextCost> {};

TEST_P(TextFileCost, ReadOnceAndNoFurtherThanNeeded) {
  if (kSanitizerRuntime) {
    GTEST_SKIP() << "the sanitizers' runtime reads its own files at start, more on one run than on "
                    "another: the counts would measure it";
  }
  constexpr std::size_t kSize = 100u << 20;
  const TextCost& c = GetParam();
  ScratchDir dir;
  write_game(dir, "", {1});
  Invocation run;
  run.cwd = dir.path();
  run.args = {".", "dovrane.txt", "/NDT", "/NTS"};

  dir.write("dovrane.txt", "Short text\r\nof two lines\r\n");
  const Cost short_text = measured_run(run, dir / "short.out");
  ASSERT_EQ(short_text.status, 0);
  if (short_text.io.count("rchar") == 0) {
    GTEST_SKIP() << "/proc/PID/io of an exited run is not readable here (it takes "
                    "CAP_SYS_PTRACE once the run has exited)";
  }
  for (const char* file : {"dovrane.log", "messpnt.ext", "mess.ext"}) dir.remove(file);

  {
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += c.repeat;
    chunk.resize(1u << 20);
    std::FILE* text = std::fopen((dir / "dovrane.txt").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(std::fwrite(c.head.data(), 1, c.head.size(), text), c.head.size());
    for (std::size_t done = 0; done < kSize; done += chunk.size())
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), text), chunk.size());
    ASSERT_EQ(std::fclose(text), 0);
  }
  const auto size = static_cast<long>(c.head.size() + kSize);
  const Cost long_text = measured_run(run, dir / "long.out");
  ASSERT_EQ(long_text.status, 0);
  EXPECT_EQ(dir.read("mess.ext").substr(0, c.message.size()), encoded(c.message));

  // The short text is 26 bytes, read in one call. The rest of the two runs reads the same, up to
  // what a sanitizer build's runtime reads of its own (its memory map: a few KiB, more or less
  // from run to run), which is less than half the 64 KiB block that one more read of the text
  // would take.
  constexpr long kBlock = 64 << 10;
  constexpr long kNoise = 32 << 10;
  const long more_bytes = long_text.io.at("rchar") - short_text.io.at("rchar");
  const long more_reads = long_text.io.at("syscr") - short_text.io.at("syscr");
  std::printf("%s: %ld bytes and %ld read calls more than for the short text\n", c.name, more_bytes,
              more_reads);
  if (c.whole) {
    EXPECT_GE(more_bytes, size - kNoise);
    EXPECT_LE(more_bytes, size + kNoise);
    EXPECT_LE(more_reads, size / kBlock + 8);
  } else {
    EXPECT_LE(more_bytes, kBlock + kNoise);
    EXPECT_LE(more_reads, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextFileCost,
                         ::testing::Values(TextCost{.name = "AsciiLines",
                                                    .head = "",
                                                    .repeat = "Bring all your ships home now!\r\n",
                                                    .whole = false,
                                                    .message = "Bring all your ships home now!\r"},
                                           TextCost{.name = "AsciiLinesAfterUtf8PastTheCut",
                                                    .head = std::string(40, '=') + "\xC3\xA9\r\n",
                                                    .repeat = "Bring all your ships home now!\r\n",
                                                    .whole = false,
                                                    .message = std::string(40, '=') + "\r"},
                                           TextCost{.name = "Utf8LinesTaken",
                                                    .head = "Caf\xC3\xA9\r\n",
                                                    .repeat = "Bring all your ships home now!\r\n",
                                                    .whole = true,
                                                    .message = "Caf\x82\r"},
                                           TextCost{.name = "OneLineCodePage437",
                                                    .head = "",
                                                    .repeat = "\xC4\xCD",
                                                    .whole = true,
                                                    .message = "\xC4\xCD\xC4\xCD"},
                                           TextCost{.name = "OneLineUtf8",
                                                    .head = "",
                                                    .repeat = "\xC3\xA9",
                                                    .whole = true,
                                                    .message = std::string(40, '\x82') + "\r"},
                                           TextCost{
                                               .name = "LfLines",
                                               .head = "",
                                               .repeat = "Bring all your ships home now!!\n",
                                               .whole = true,
                                               .message = "Bring all your ships home now!!\r"}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
