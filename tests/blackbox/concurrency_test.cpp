// Sixteen runs started at once on one game directory: each must deliver its own message once per
// slot in use, with no copy or log block lost, torn or overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

constexpr int kRuns = 16;
const std::vector<int> kSlotsInUse = {1, 3, 11};

std::string two_digits(int i) {
  char text[3];
  std::snprintf(text, sizeof text, "%02d", i);
  return text;
}

// The text lines of run i's own file: different in every run, and of different lengths.
std::vector<std::string> text_of(int i) {
  return {"Message number " + two_digits(i) + " to all",
          std::string(static_cast<std::size_t>(i) + 1, static_cast<char>('a' + i))};
}

// Run i's message as composed: title, stamp line and its text lines, each ending in CR.
std::vector<std::string> message_of(int i) {
  std::vector<std::string> lines = {"<<< HOST message >>>\r",
                                    "Turn time stamp 12-22-2026 10:23:00\r"};
  for (const std::string& line : text_of(i)) lines.push_back(line + "\r");
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& after_each) {
  std::string out;
  for (const std::string& line : lines) out += line + after_each;
  return out;
}

long get_le(const std::string& bytes, std::size_t at, int size) {
  unsigned long value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return size == 2 ? static_cast<short>(value) : static_cast<int>(value);
}

TEST(Concurrency, SixteenRunsAtOnceLoseNothing) {
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1});
  for (int i = 0; i < kRuns; ++i)
    dir.write("game/msg" + two_digits(i) + ".txt", joined(text_of(i), "\r\n"));

  // No message file and no log exists yet: the runs also race to create them.
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    Invocation run;
    run.args = {dos_path(dir, "game"), "msg" + two_digits(i) + ".txt"};
    runs.push_back(start_binary(run, dir / ("run" + two_digits(i) + ".out")));
  }
  for (int i = 0; i < kRuns; ++i)
    EXPECT_EQ(wait_binary(runs[static_cast<std::size_t>(i)]), 0) << "run " << i;

  std::map<std::string, int> run_of_copy;
  std::map<std::string, int> run_of_block;
  for (int i = 0; i < kRuns; ++i) {
    const std::string shown = joined(message_of(i), "\n");  // each line then CR LF
    EXPECT_EQ(dir.read("run" + two_digits(i) + ".out"), kBanner + "\r\n" + shown + "\r\n")
        << "run " << i;
    run_of_copy[encoded(joined(message_of(i), ""))] = i;
    run_of_block[shown + kSeparator] = i;
  }

  // messpnt.ext: one record per slot in use and run, each run's records together and in slot
  // order, every copy intact and right behind the previous one from position 1 on.
  const std::string pointers = dir.read("game/messpnt.ext");
  const std::string texts = dir.read("game/mess.ext");
  const std::size_t records = kSlotsInUse.size() * kRuns;
  ASSERT_EQ(pointers.size(), 2 + 8 * records);
  EXPECT_EQ(get_le(pointers, 0, 2), static_cast<long>(records));
  std::set<int> delivered;
  int current_run = -1;
  long next = 1;
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t at = 2 + 8 * r;
    const long start = get_le(pointers, at + 2, 4);
    const long length = get_le(pointers, at + 6, 2);
    EXPECT_EQ(get_le(pointers, at, 2), kSlotsInUse[r % kSlotsInUse.size()]) << "record " << r + 1;
    ASSERT_EQ(start, next) << "record " << r + 1;
    ASSERT_LE(static_cast<std::size_t>(start - 1 + length), texts.size()) << "record " << r + 1;
    auto found = run_of_copy.find(
        texts.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
    ASSERT_NE(found, run_of_copy.end()) << "record " << r + 1 << " points at a torn copy";
    if (r % kSlotsInUse.size() == 0) {
      current_run = found->second;
      EXPECT_TRUE(delivered.insert(current_run).second) << "run " << current_run << " twice";
    } else {
      EXPECT_EQ(found->second, current_run) << "record " << r + 1;
    }
    next = start + length;
  }
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(next - 1));

  // The log is exactly the sixteen blocks, whole, in some order.
  const std::string log = dir.read("game/dovrane.log");
  std::size_t at = 0;
  while (at < log.size()) {
    auto block = std::find_if(run_of_block.begin(), run_of_block.end(), [&](const auto& entry) {
      return log.compare(at, entry.first.size(), entry.first) == 0;
    });
    ASSERT_NE(block, run_of_block.end()) << "no whole block at log offset " << at;
    at += block->first.size();
    run_of_block.erase(block);
  }
  EXPECT_TRUE(run_of_block.empty()) << run_of_block.size() << " blocks missing from the log";
}

}  // namespace
}  // namespace dovrane::test
