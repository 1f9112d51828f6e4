// A listing of the game directory that fails part-way, in a real run: the binary runs with a
// preloaded library that makes getdents64 fail for that directory (support/listing_faults.h). The
// queue files are spelled MESSPNT.EXT and MESS.EXT, so that only the listing can find them; a
// failed listing must stop the run with "Device I/O error" and create nothing beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/listing_faults.h"
#include "support/screens.h"

#if !defined(DOVRANE_FAILING_LISTING_LIBRARY) || !defined(DOVRANE_DYNAMIC_BINARY)
#error \
    "DOVRANE_FAILING_LISTING_LIBRARY and DOVRANE_DYNAMIC_BINARY must name the preloaded library and the dynamically linked program"
#endif

namespace dovrane::test {
namespace {

using Files = std::map<std::string, std::string>;

// The message AB and C with /NDT /NTS: a copy of 5 bytes, for slots 1 and 3; the queue holds one
// message for slot 2.
const std::string kStamp = "12-22-202610:23:00";
const std::string kPointers = le16(3) + record(2, 1, 5) + record(1, 6, 5) + record(3, 11, 5);

// The game directory: its host files and the queue spelled in upper case, then `changes`.
Files game_files(const Files& changes) {
  Files files = {{"game/MESS.EXT", kAbcCopy},
                 {"game/MESSPNT.EXT", le16(1) + record(2, 1, 5)},
                 {"game/dovrane.txt", kAbcText},
                 {"game/gen.hst", gen_hst({1, 0, 1})},
                 {"game/nextturn.hst", kStamp}};
  for (const auto& [file, bytes] : changes) files[file] = bytes;
  return files;
}

const Files kScratchAndLog = {{"game/~dovrane.$$$", ""}, {"game/dovrane.log", kEarlierLog}};

// `files` after one more run that logs the message and queues it behind what is queued.
Files delivered_into(Files files) {
  std::string& pointers = files.at("game/MESSPNT.EXT");
  std::string& texts = files.at("game/MESS.EXT");
  const int count =
      static_cast<unsigned char>(pointers[0]) | static_cast<unsigned char>(pointers[1]) << 8;
  const long next = static_cast<long>(texts.size()) + 1;
  pointers = le16(count + 2) + pointers.substr(2) + record(1, next, 5) + record(3, next + 5, 5);
  texts += kAbcCopy + kAbcCopy;
  files["game/dovrane.log"] += kAbcBlock;
  return files;
}

Files snapshot(const ScratchDir& dir) {
  const auto files = dir.snapshot();
  return Files(files.begin(), files.end());
}

struct ListingRunCase {
  std::string name;
  // ~dovrane.$$$ and dovrane.log exist, so that the game directory is first listed when the
  // queue is opened; without them the directory's probe lists it.
  bool scratch_and_log_exist;
  int error;                  // what the read of the listing fails with
  std::size_t entries_first;  // the entries that it gives before
  int times;                  // the listings that fail; 0: every one
  int status;
  std::string out;  // the whole output, its failure report masked
  Files after;      // the scratch directory afterwards
};

class ListingFaultRun : public ::testing::TestWithParam<ListingRunCase> {};

TEST_P(ListingFaultRun, StopsWithTheErrorAndCreatesNothing) {
  const ListingRunCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [file, bytes] : game_files(c.scratch_and_log_exist ? kScratchAndLog : Files{}))
    dir.write(file, bytes);
  Invocation run;
  // The library that makes the listing fail is preloaded, which only a dynamically linked program
  // heeds; the fault sweep fails the same listing in the static program by strace's injection.
  run.program = DOVRANE_DYNAMIC_BINARY;
  run.args = {dos_path(dir, "game"), "/NDT", "/NTS"};
  run.env = listing_fault_environment({.directory = dir / "game",
                                       .error = c.error,
                                       .entries_first = c.entries_first,
                                       .times = c.times},
                                      DOVRANE_FAILING_LISTING_LIBRARY);

  const RunResult faulted = run_binary(run);
  EXPECT_EQ(faulted.exit_status, c.status);
  EXPECT_EQ(masked(faulted.out), c.out);
  EXPECT_EQ(snapshot(dir), c.after);

  // Nothing was stranded: the next run, whose listings work, queues behind what is queued.
  run.env.clear();
  run.program.clear();
  const RunResult next = run_binary(run);
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(snapshot(dir), delivered_into(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    GameDirectory, ListingFaultRun,
    ::testing::Values(
        ListingRunCase{.name = "DeviceErrorAtTheProbe",
                       .scratch_and_log_exist = false,
                       .error = EIO,
                       .entries_first = 0,
                       .times = 0,
                       .status = 57,
                       .out = kBanner + masked_report("Device I/O error"),
                       .after = game_files({})},
        ListingRunCase{.name = "DeviceErrorPartWayWhenTheQueueIsOpened",
                       .scratch_and_log_exist = true,
                       .error = EIO,
                       .entries_first = 3,
                       .times = 0,
                       .status = 57,
                       .out = kBanner + kAbcEcho + masked_report("Device I/O error"),
                       .after = game_files({{"game/~dovrane.$$$", ""},
                                            {"game/dovrane.log", kEarlierLog + kAbcBlock}})},
        ListingRunCase{.name = "OutOfMemoryWhenTheQueueIsOpened",
                       .scratch_and_log_exist = true,
                       .error = ENOMEM,
                       .entries_first = 1,
                       .times = 0,
                       .status = 7,
                       .out = kBanner + kAbcEcho + masked_report("Out of memory"),
                       .after = game_files({{"game/~dovrane.$$$", ""},
                                            {"game/dovrane.log", kEarlierLog + kAbcBlock}})},
        // An interrupted listing is read again from the start; the run delivers into
        // the queue that is there.
        ListingRunCase{.name = "InterruptedOnceWhenTheQueueIsOpened",
                       .scratch_and_log_exist = true,
                       .error = EINTR,
                       .entries_first = 2,
                       .times = 1,
                       .status = 0,
                       .out = kBanner + kAbcEcho,
                       .after = game_files({{"game/~dovrane.$$$", ""},
                                            {"game/dovrane.log", kEarlierLog + kAbcBlock},
                                            {"game/MESSPNT.EXT", kPointers},
                                            {"game/MESS.EXT", kAbcCopy + kAbcCopy + kAbcCopy}})}),
    case_name);

}  // namespace
}  // namespace dovrane::test
