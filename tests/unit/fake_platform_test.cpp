// The fake platform stores and fails file operations as the real system does, so that a test on it
// cannot pass on the fake's account: a short write reports "Disk full" only when bytes are
// missing, a file far beyond its end costs memory only for the bytes written, and a power loss
// keeps what was synced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "support/fake_platform.h"

namespace {

// What this program holds from operator new now: every allocation of the test program goes
// through the two replacements below, which keep each block's size in front of it.
std::atomic<std::size_t> g_heap_in_use{0};

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + sizeof(std::max_align_t));
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  g_heap_in_use += size;
  return static_cast<std::max_align_t*>(block) + 1;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<std::max_align_t*>(pointer) - 1;
  g_heap_in_use -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

namespace dovrane::test {
namespace {

using namespace std::string_literals;

// The bytes that the program has allocated on the heap now.
std::size_t allocated_bytes() {
  return g_heap_in_use;
}

FileHandle open_new(FakePlatform& os, const std::string& name) {
  const OpenResult opened = open_path(os, {'C', false, {"Game", name}}, OpenIntent::update);
  EXPECT_EQ(opened.error, std::nullopt);
  return opened.handle;
}

struct ShortWriteCase {
  const char* name;
  std::size_t stored;  // what the fault lets the write store
  std::size_t count;
  std::optional<ErrorNumber> error;
};

TEST(FakeShortWrite, ReportsDiskFullOnlyWhenBytesAreMissing) {
  const ShortWriteCase cases[] = {
      {.name = "NothingStored", .stored = 0, .count = 0, .error = ErrorNumber::disk_full},
      {.name = "PartStored", .stored = 3, .count = 3, .error = ErrorNumber::disk_full},
      {.name = "AllButOneStored", .stored = 5, .count = 5, .error = ErrorNumber::disk_full},
      {.name = "ExactlyAllStored", .stored = 6, .count = 6, .error = std::nullopt},
      {.name = "RoomForMore", .stored = 100, .count = 6, .error = std::nullopt},
  };
  for (const ShortWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.add_directory("/Game");
    os.short_write({"data", 1}, c.stored);
    const FileHandle file = open_new(os, "data");

    const IoResult written = os.write_at(file, 2, "abcdef", 6);

    EXPECT_EQ(written.count, c.count);
    EXPECT_EQ(written.error, c.error);
    EXPECT_EQ(os.file("/Game/data"),
              c.count == 0 ? "" : std::string(2, '\0') + std::string("abcdef", c.count));
    EXPECT_EQ(os.close(file), std::nullopt);
  }
}

TEST(FakeSparseFile, AWriteNearTwoGigabytesCostsOnlyItsBytes) {
  FakePlatform os;
  os.add_directory("/Game");
  const FileHandle file = open_new(os, "mess.ext");
  const std::uint64_t far = (std::uint64_t{1} << 31) - 3;
  const std::size_t before = allocated_bytes();

  EXPECT_EQ(os.write_at(file, far, "tail!", 5).error, std::nullopt);
  EXPECT_EQ(os.write_at(file, 10, "head", 4).error, std::nullopt);
  // A write that bridges two extents, and one that lands inside a hole.
  EXPECT_EQ(os.write_at(file, 12, "ADXYZ", 5).error, std::nullopt);
  EXPECT_EQ(os.write_at(file, 1000, "mid", 3).error, std::nullopt);

  EXPECT_LT(allocated_bytes() - before, std::size_t{1} << 20);
  EXPECT_EQ(os.file_size("/Game/mess.ext"), far + 5);
  EXPECT_EQ(os.file_range("/Game/mess.ext", far - 2, 10), std::string(2, '\0') + "tail!");
  EXPECT_EQ(os.file_range("/Game/mess.ext", 8, 12),
            std::string(2, '\0') + "heADXYZ" + std::string(3, '\0'));
  EXPECT_EQ(os.file_range("/Game/mess.ext", 998, 6), std::string(2, '\0') + "mid" + '\0');
  char read[7];
  const IoResult got = os.read_at(file, far - 1, read, sizeof read);
  EXPECT_EQ(got.count, 6u);
  EXPECT_EQ(std::string(read, got.count), std::string(1, '\0') + "tail!");
  // Too large to hand out whole: a test must read it in ranges.
  EXPECT_THROW(os.file("/Game/mess.ext"), std::length_error);
  EXPECT_EQ(os.close(file), std::nullopt);
}

TEST(FakePowerLoss, KeepsWhatWasSyncedAndTheChosenWritesSince) {
  FakePlatform os;
  os.add_file("/Game/data", "0123456789");
  const FileHandle file = open_new(os, "data");
  ASSERT_EQ(os.write_at(file, 0, "AB", 2).error, std::nullopt);
  ASSERT_EQ(os.sync(file), std::nullopt);
  ASSERT_EQ(os.write_at(file, 4, "CD", 2).error, std::nullopt);
  ASSERT_EQ(os.write_at(file, 12, "EF", 2).error, std::nullopt);
  const FileHandle created = open_new(os, "new");
  ASSERT_EQ(os.write_at(created, 0, "new", 3).error, std::nullopt);

  auto none = [](const std::string&, std::uint64_t, std::string_view) { return false; };
  auto all = [](const std::string&, std::uint64_t, std::string_view) { return true; };
  auto only_far = [](const std::string& path, std::uint64_t offset, std::string_view bytes) {
    return path == "/Game/data" && offset == 12 && bytes == "EF";
  };

  using Files = std::map<std::string, std::string>;
  EXPECT_EQ(os.files_after_power_loss(none),
            (Files{{"/Game/data", "AB23456789"}, {"/Game/new", ""}}));
  EXPECT_EQ(os.files_after_power_loss(all), os.files());
  EXPECT_EQ(os.files_after_power_loss(only_far),
            (Files{{"/Game/data", "AB23456789\0\0EF"s}, {"/Game/new", ""}}));
  EXPECT_EQ(os.close(file), std::nullopt);
  EXPECT_EQ(os.close(created), std::nullopt);
}

TEST(FakeCrashFault, StopsAtTheChosenCallAndNothingHappensAfterIt) {
  FakePlatform os;
  os.add_file("/Game/data", "0123");
  os.crash(Call::write, {"data", 2});
  const FileHandle file = open_new(os, "data");
  ASSERT_EQ(os.write_at(file, 0, "A", 1).error, std::nullopt);

  EXPECT_THROW(os.write_at(file, 1, "B", 1), FakeCrash);

  EXPECT_NE(os.write_at(file, 2, "C", 1).error, std::nullopt);
  EXPECT_EQ(os.close(file), std::nullopt);
  EXPECT_EQ(os.file("/Game/data"), "A123");
  EXPECT_EQ(os.calls(Call::write), 2);
}

}  // namespace
}  // namespace dovrane::test
