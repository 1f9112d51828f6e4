// gen.hst and nextturn.hst through the binary: which slots get the message (seen in the records
// of messpnt.ext), which stamp the message carries (seen in the log and the echo), and that both
// files stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

const std::string kTitle = "<<< HOST message >>>\r";
const std::string kText = "Hi\r\n";
const std::string kStamp = "12-22-202610:23:00";

std::string stamp_line(const std::string& stamp) {
  return "Turn time stamp " + stamp.substr(0, 10) + " " + stamp.substr(10, 8) + "\r";
}

// The message that kText gives with title and stamp.
std::string copy_for(const std::string& stamp) {
  return kTitle + stamp_line(stamp) + "Hi\r";
}

std::string expected_stdout(const std::string& stamp) {
  return kBanner + "\r\n" + echoed(copy_for(stamp)) + "\r\n";
}

std::string expected_log(const std::string& stamp) {
  return log_block({kTitle, stamp_line(stamp), "Hi\r"});
}

// messpnt.ext after one delivery to `slots` into missing message files.
std::string expected_pointers(const std::vector<int>& slots, std::size_t length) {
  std::string bytes = le16(static_cast<int>(slots.size()));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    bytes += record(slots[i], static_cast<long>(1 + i * length), static_cast<int>(length));
  }
  return bytes;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A gen.hst of `size` bytes of `fill`, with the slot words from byte offset 46 on as far as the
// file reaches.
std::string gen_bytes(std::size_t size, char fill, const std::vector<int>& words) {
  std::string gen(std::max<std::size_t>(size, 46 + 2 * words.size()), fill);
  for (std::size_t i = 0; i < words.size(); ++i) gen.replace(46 + 2 * i, 2, le16(words[i]));
  gen.resize(size);
  return gen;
}

std::vector<std::string> names_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : dir.snapshot()) names.push_back(name);
  return names;
}

RunResult run_in(const ScratchDir& dir, bool unprivileged = false) {
  Invocation run;
  run.cwd = dir.path();
  run.unprivileged = unprivileged;
  return run_binary(run);
}

// ---------------------------------------------------------------------------------------------
// gen.hst: the 11 words at byte offset 46; nothing else of the file counts.

struct GenCase {
  const char* name;
  std::string gen;
  std::vector<int> slots;  // the slots that receive the message, in order
};

class GenHstSlots : public ::testing::TestWithParam<GenCase> {};

TEST_P(GenHstSlots, RecordsGoToTheSlotsInUse) {
  const GenCase& c = GetParam();
  ScratchDir dir;
  dir.write("gen.hst", c.gen);
  dir.write("nextturn.hst", kStamp);
  dir.write("dovrane.txt", kText);

  RunResult result = run_in(dir);

  const std::string copy = copy_for(kStamp);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, expected_stdout(kStamp));
  EXPECT_EQ(dir.read("messpnt.ext"), expected_pointers(c.slots, copy.size()));
  EXPECT_EQ(dir.read("mess.ext"), repeated(encoded(copy), c.slots.size()));
  EXPECT_EQ(dir.read("gen.hst"), c.gen);
  EXPECT_EQ(dir.read("nextturn.hst"), kStamp);
}

INSTANTIATE_TEST_SUITE_P(
    GenHst, GenHstSlots,
    ::testing::Values(
        GenCase{.name = "OneZeroMinusOneToFive",
                .gen = gen_bytes(200, '\0', {1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 5}),
                .slots = {1, 3, 11}},
        GenCase{.name = "EveryNonzeroValueCounts",
                .gen = gen_bytes(68, '\0', {0x7FFF, -32768, 0x0100, 0, 0, 0, 0, 0, 0, 2, 0}),
                .slots = {1, 2, 3, 10}},
        // The file ends inside slot 1's word: its one byte is the low byte.
        GenCase{.name = "FortySevenBytesEndingInOne",
                .gen = gen_bytes(46, '\xFF', {}) + "\x01",
                .slots = {1}},
        GenCase{.name = "FortySixBytesGiveNone", .gen = gen_bytes(46, '\xFF', {}), .slots = {}},
        GenCase{.name = "EmptyFileGivesNone", .gen = "", .slots = {}},
        // Every byte before offset 46 and from offset 68 on is 0xFF: only the words count.
        GenCase{.name = "BytesOutsideTheWordsAreIgnored",
                .gen = gen_bytes(500, '\xFF', {0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                .slots = {2}},
        GenCase{.name = "FileEndsInsideTheWords",
                .gen = gen_bytes(52, '\xFF', {0, 0, 0x0301}),
                .slots = {3}}),
    case_name);

// ---------------------------------------------------------------------------------------------
// nextturn.hst: its first 18 bytes, zeros where it is shorter; created empty when missing.

struct StampCase {
  const char* name;
  std::optional<std::pair<std::string, std::string>> file;  // name on disk and bytes
  std::string stamp;                                        // the 18 bytes the message carries
  std::string name_after;                                   // its name on disk after the run
  std::string bytes_after;
};

class NextturnStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(NextturnStamp, StampLineAndFileAfterwards) {
  const StampCase& c = GetParam();
  ScratchDir dir;
  const std::string gen = gen_bytes(200, '\0', {0, 1});
  dir.write("gen.hst", gen);
  if (c.file) dir.write(c.file->first, c.file->second);
  dir.write("dovrane.txt", kText);

  RunResult result = run_in(dir);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, expected_stdout(c.stamp));
  EXPECT_EQ(dir.read("dovrane.log"), expected_log(c.stamp));
  EXPECT_EQ(dir.read("mess.ext"), encoded(copy_for(c.stamp)));
  EXPECT_EQ(dir.read("gen.hst"), gen);
  std::vector<std::string> names{"dovrane.log", "dovrane.txt", "gen.hst",
                                 "mess.ext",    "messpnt.ext", c.name_after};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dir), names);
  EXPECT_EQ(dir.read(c.name_after), c.bytes_after);
}

const std::string kTwentyFive = "ABCDEFGHIJKLMNOPQRSTUVWXY";

INSTANTIATE_TEST_SUITE_P(
    NextturnHst, NextturnStamp,
    ::testing::Values(StampCase{.name = "MissingIsCreatedEmpty",
                                .file = std::nullopt,
                                .stamp = std::string(18, '\0'),
                                .name_after = "nextturn.hst",
                                .bytes_after = ""},
                      StampCase{.name = "TwentyFiveBytes",
                                .file = std::make_pair(std::string("nextturn.hst"), kTwentyFive),
                                .stamp = kTwentyFive.substr(0, 18),
                                .name_after = "nextturn.hst",
                                .bytes_after = kTwentyFive},
                      StampCase{
                          .name = "FiveBytes",
                          .file = std::make_pair(std::string("nextturn.hst"), std::string("1-2-3")),
                          .stamp = "1-2-3" + std::string(13, '\0'),
                          .name_after = "nextturn.hst",
                          .bytes_after = "1-2-3"},
                      StampCase{.name = "EmptyFile",
                                .file = std::make_pair(std::string("nextturn.hst"), std::string()),
                                .stamp = std::string(18, '\0'),
                                .name_after = "nextturn.hst",
                                .bytes_after = ""},
                      // Found whatever the case of its name: no second, lower-case file appears.
                      StampCase{.name = "UpperCaseNameIsFound",
                                .file = std::make_pair(std::string("NEXTTURN.HST"), kStamp),
                                .stamp = kStamp,
                                .name_after = "NEXTTURN.HST",
                                .bytes_after = kStamp}),
    case_name);

// ---------------------------------------------------------------------------------------------
// Read-only host files are read normally by a run without root's privilege.

TEST(ReadOnlyHostFiles, AreReadNormally) {
  ScratchDir dir;
  const std::string gen = gen_bytes(100, '\0', {1, 0, 3});
  dir.write("gen.hst", gen);
  dir.write("nextturn.hst", kStamp);
  dir.write("dovrane.txt", kText);
  dir.hand_to_unprivileged_user();
  dir.chmod("gen.hst", 0444);
  dir.chmod("nextturn.hst", 0444);

  RunResult result = run_in(dir, true);

  const std::string copy = copy_for(kStamp);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, expected_stdout(kStamp));
  EXPECT_EQ(dir.read("dovrane.log"), expected_log(kStamp));
  EXPECT_EQ(dir.read("messpnt.ext"), expected_pointers({1, 3}, copy.size()));
  EXPECT_EQ(dir.read("gen.hst"), gen);
  EXPECT_EQ(dir.read("nextturn.hst"), kStamp);
}

// A directory where the user may not create a file, with nextturn.hst missing: the run stops with
// 75 before anything is written.
TEST(UncreatableNextturn, StopsWithAccessErrorBeforeAnythingIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "the read-only attribute of a Windows directory does not keep files from being "
                  "created in it; only an access control list does, and wine enforces none";
#endif
  ScratchDir dir;
  dir.write("gen.hst", gen_bytes(100, '\0', {1}));
  dir.write("dovrane.txt", kText);
  dir.hand_to_unprivileged_user();
  const auto before = dir.snapshot();
  dir.chmod(".", 0555);

  RunResult result = run_in(dir, true);

  dir.chmod(".", 0755);
  EXPECT_EQ(result.exit_status, 75);
  // The report's address names a place in the code; only its form is fixed.
  const std::string head =
      kBanner + "\r\nPath/File access error in line 0 of module DOVRANE  at address ";
  ASSERT_EQ(result.out.size(), head.size() + 9 + 2) << result.out;
  EXPECT_EQ(result.out.substr(0, head.size()), head);
  const std::string address = result.out.substr(head.size(), 9);
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    EXPECT_TRUE(i == 4 ? c == ':'
                       : (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
        << address;
  }
  EXPECT_EQ(result.out.substr(head.size() + 9), "\r\n");
  EXPECT_EQ(dir.snapshot(), before);
}

}  // namespace
}  // namespace dovrane::test
