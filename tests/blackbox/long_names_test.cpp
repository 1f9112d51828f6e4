// Names as today's systems have them: a leading dot, several dots, a name part of any length, the
// bytes + , ; = [ ] and UTF-8 are ordinary in the game directory's path, the text file's name and
// the queue tool's game directory; a byte below 0x20, one of " * : < > ? |, a component of dots
// alone and ".." above the root are still refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/queue_tool.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

struct NameCase {
  std::string name;
  std::string gamedir;         // inside the scratch directory, '/'-separated, as made on the disk
  std::string textfile;        // inside it
  std::string typed_gamedir;   // the words given, relative to the scratch directory
  std::string typed_textfile;  // empty: none (dovrane.txt)
};

class AcceptedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AcceptedName, DeliversAndTheQueueToolReadsIt) {
  const NameCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, c.gamedir, {1, 0, 1});
  dir.write(c.gamedir + "/" + c.textfile, kAbcText);

  Invocation run;
  run.cwd = dir.path();
  run.args = {c.typed_gamedir};
  if (!c.typed_textfile.empty()) run.args.push_back(c.typed_textfile);
  run.args.insert(run.args.end(), {"/NDT", "/NTS"});
  const RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, kBanner + kAbcEcho);
  EXPECT_EQ(dir.read(c.gamedir + "/dovrane.log"), kAbcBlock);
  EXPECT_EQ(dir.read(c.gamedir + "/messpnt.ext"), le16(2) + record(1, 1, 5) + record(3, 6, 5));
  EXPECT_EQ(dir.read(c.gamedir + "/mess.ext"), kAbcCopy + kAbcCopy);

  const RunResult check = queue_tool({"--check", c.typed_gamedir}, dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.err;
  EXPECT_EQ(check.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, AcceptedName,
    ::testing::Values(
        NameCase{"LeadingDotDirectory", ".games/g1", "dovrane.txt", ".games/g1", ""},
        NameCase{"LongNamePartBeforeADot", "christina.smith/g1", "dovrane.txt",
                 "christina.smith/g1", ""},
        NameCase{"LongTextFileName", "game", "announcement.txt", "game", "announcement.txt"},
        NameCase{"SeveralDotsInTheTextFileName", "game", "notes.2026.txt", "game",
                 "notes.2026.txt"},
        NameCase{"ReservedOnDosOnly", "g+1,2;3=[4]", "a+b=[c].txt", "g+1,2;3=[4]", "a+b=[c].txt"},
        NameCase{"Utf8Names", "\xC3\xA9quipe", "r\xC3\xA9sum\xC3\xA9.txt", "\xC3\xA9quipe",
                 "r\xC3\xA9sum\xC3\xA9.txt"},
        NameCase{"DosNamesAsBefore", "GAMES/G1", "MSG.TXT", "games\\g1", "msg.txt"}),
    case_name);

// A refused name: the game directory is then unusable ("Invalid game directory", exit 1); the text
// file's name stops the run with 64 "Bad file name" at its probe. Nothing is written either way.
struct RefusedCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;  // reports masked
  int status;
};

class RefusedName : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedName, NothingIsWritten) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", kAbcText);
  const auto before = dir.snapshot();

  Invocation run;
  run.cwd = dir.path();
  run.args = c.args;
  const RunResult result = run_binary(run);

  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(masked(result.out), c.out);
  EXPECT_EQ(dir.snapshot(), before);
}

const std::string kBadName = kBanner + masked_report("Bad file name");
const std::string kInvalidGame = error_screen("Invalid game directory");

std::vector<RefusedCase> refused_cases() {
  std::vector<RefusedCase> cases;
  for (char byte : std::string("\x01\x1F\"*:<>|")) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(byte));
    cases.push_back({std::string("TextFileByte") + hex,
                     {"game", std::string("news") + byte + "1.txt"},
                     kBadName,
                     64});
    cases.push_back({std::string("GameDirectoryByte") + hex,
                     {std::string("ga") + byte + "me"},
                     kInvalidGame,
                     1});
  }
  // "?" alone asks for the usage screen; inside a name it is a wildcard.
  cases.push_back({"TextFileWildcard", {"game", "news?.txt"}, kBadName, 64});
  cases.push_back({"TextFileThreeDots", {"game", "...\\dovrane.txt"}, kBadName, 64});
  cases.push_back({"GameDirectoryThreeDots", {"game\\..."}, kInvalidGame, 1});
  cases.push_back({"GameDirectoryAboveTheRoot",
                   {"C:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\game"},
                   kInvalidGame,
                   1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName, ::testing::ValuesIn(refused_cases()), case_name);

}  // namespace
}  // namespace dovrane::test
