// A whole run in process on the fake platform whose listing of the game directory fails. The queue
// files are spelled MESSPNT.EXT and MESS.EXT, so that only the listing can find them: the run must
// stop with the listing's error and create nothing beside them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "run/run.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kEcho = "\r\nAB\r\nC\r\n\r\n";
const std::string kBlock = "AB\r\nC\r\n" + kSeparator;
const std::string kCopy = encoded("AB\rC\r");

// The game in /Game, run from inside it with /NDT /NTS: slots 1 and 3 in use, one message for
// slot 2 queued, then `changes`.
Files game_files(const Files& changes) {
  Files files = {{"/Game/MESS.EXT", kCopy},
                 {"/Game/MESSPNT.EXT", le16(1) + record(2, 1, 5)},
                 {"/Game/dovrane.txt", "AB\r\nC\r\n"},
                 {"/Game/gen.hst", gen_hst({1, 0, 1})},
                 {"/Game/nextturn.hst", "12-22-202610:23:00"}};
  for (const auto& [path, bytes] : changes) files[path] = bytes;
  return files;
}

struct ListingCase {
  std::string name;
  Files present;  // besides the game's files
  ErrorNumber error;
  std::string out;  // the whole output, its failure report masked
  Files after;
};

class ListingFaultInProcess : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingFaultInProcess, StopsWithTheErrorAndCreatesNothing) {
  const ListingCase& c = GetParam();
  FakePlatform os;
  for (const auto& [path, bytes] : game_files(c.present)) os.add_file(path, bytes);
  os.set_current_directory("/Game");
  os.set_command_tail("/NDT /NTS");
  os.fail(Call::list, {"Game"}, c.error);

  int status = 0;
  try {
    status = run_dovrane(os);
    ADD_FAILURE() << "the run returned " << status << " instead of stopping";
  } catch (const FakeExit& exit) {
    status = exit.status;
  }

  EXPECT_EQ(status, static_cast<int>(c.error));
  EXPECT_EQ(masked(os.out()), c.out);
  EXPECT_EQ(os.files(), c.after);
  EXPECT_EQ(os.open_files_at_exit(), std::vector<std::string>{});
}

const Files kScratchAndLog = {{"/Game/~dovrane.$$$", ""}, {"/Game/dovrane.log", ""}};

INSTANTIATE_TEST_SUITE_P(
    GameDirectory, ListingFaultInProcess,
    ::testing::Values(
        // The probe of the game directory looks for its scratch name, and lists the directory.
        ListingCase{.name = "AtTheProbe",
                    .present = {},
                    .error = ErrorNumber::device_io_error,
                    .out = kBanner + masked_report("Device I/O error"),
                    .after = game_files({})},
        ListingCase{
            .name = "WhenTheQueueIsOpened",
            .present = kScratchAndLog,
            .error = ErrorNumber::device_io_error,
            .out = kBanner + kEcho + masked_report("Device I/O error"),
            .after = game_files({{"/Game/~dovrane.$$$", ""}, {"/Game/dovrane.log", kBlock}})},
        ListingCase{
            .name = "OutOfMemoryWhenTheQueueIsOpened",
            .present = kScratchAndLog,
            .error = ErrorNumber::out_of_memory,
            .out = kBanner + kEcho + masked_report("Out of memory"),
            .after = game_files({{"/Game/~dovrane.$$$", ""}, {"/Game/dovrane.log", kBlock}})}),
    case_name);

}  // namespace
}  // namespace dovrane::test
