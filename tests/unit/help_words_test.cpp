// The words --help, -h and --version in-process: on POSIX, alone on the command line they give the
// help screen or the banner alone; anywhere else, and on Windows everywhere, they are ordinary
// words of the command line.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/run.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// /Game, the directory the runs start in.
void make_game(FakePlatform& os) {
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\n");
  os.set_current_directory("/Game");
}

// /Game with a second game inside it whose directory is spelled like the help word, so that the
// word's two meanings can be told apart.
void make_games(FakePlatform& os) {
  make_game(os);
  os.add_file("/Game/--help/gen.hst", gen_hst({0, 1}));
  os.add_file("/Game/--help/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/--help/dovrane.txt", "Hi\r\n");
}

int run(FakePlatform& os) {
  try {
    return run_dovrane(os);
  } catch (const FakeExit& exit) {
    ADD_FAILURE() << "the run stopped with " << exit.status;
    return exit.status;
  }
}

struct Outcome {
  std::string out;  // the whole of standard output
  int status;
};

struct WordCase {
  std::string name;
  std::string tail;
  std::string out;
  int status;
  // The outcome on Windows, where the tail goes to the parser as it is, when it differs.
  std::optional<Outcome> on_windows = std::nullopt;
};

class HelpWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(HelpWords, WholeOutputStatusAndNothingTouched) {
  const Outcome expected = !POSIX_COMMAND_WORDS && GetParam().on_windows
                               ? *GetParam().on_windows
                               : Outcome{GetParam().out, GetParam().status};
  FakePlatform os;
  make_game(os);
  os.set_command_tail(GetParam().tail);
  const std::map<std::string, std::string> before = os.files();

  EXPECT_EQ(run(os), expected.status);
  EXPECT_EQ(os.out(), expected.out);
  EXPECT_EQ(os.files(), before);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

const std::string kHelp = kBanner + kUsage;

// The word alone names the game directory on Windows, and there is none of that name.
const Outcome kNoSuchGameDirectory{error_screen("Invalid game directory"), 1};

// The word alone: the help screen, or the version line alone; status 0 either way.
WordCase shows_help(std::string name, std::string tail) {
  return {.name = std::move(name),
          .tail = std::move(tail),
          .out = kHelp,
          .status = 0,
          .on_windows = kNoSuchGameDirectory};
}
WordCase shows_version(std::string name, std::string tail) {
  return {.name = std::move(name),
          .tail = std::move(tail),
          .out = kVersionLine,
          .status = 0,
          .on_windows = kNoSuchGameDirectory};
}

INSTANTIATE_TEST_SUITE_P(
    Alone, HelpWords,
    ::testing::Values(shows_help("Help", "--help"), shows_help("HelpUpperCase", "--HELP"),
                      shows_help("HelpMixedCase", "--hElP"), shows_help("ShortHelp", "-h"),
                      shows_help("ShortHelpUpperCase", "-H"), shows_version("Version", "--version"),
                      shows_version("VersionUpperCase", "--VERSION"),
                      shows_version("VersionMixedCase", "--Version"),
                      // Blanks around the one word do not make a second word.
                      shows_help("HelpAmongBlanks", " \t --help \t"),
                      shows_version("VersionAmongBlanks", "\t--version  "),
                      // The tail ends at its first CR or NUL: what follows is no second word.
                      shows_help("HelpBeforeCr", "-h\r/X"),
                      shows_version("VersionBeforeNul", std::string("--version\0/X", 12))),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    InCompany, HelpWords,
    ::testing::Values(
        // The word is the game directory, as any word that does not begin with "/".
        WordCase{.name = "VersionThenSwitch",
                 .tail = "--version /NTS",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "SwitchThenShortHelp",
                 .tail = "/ndt -h",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "VersionTwice",
                 .tail = "--version --version",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        // ... or the file name after the game directory.
        WordCase{.name = "HelpAsFileName",
                 .tail = "c:\\game --help",
                 .out = error_screen("File C:\\GAME\\--HELP not found"),
                 .status = 1},
        WordCase{.name = "VersionAsFileName",
                 .tail = ". --version",
                 .out = error_screen("File .\\--VERSION not found"),
                 .status = 1},
        // ... or a third word, which makes the command line invalid.
        WordCase{.name = "VersionAsThirdWord",
                 .tail = "c:\\game msg.txt --version",
                 .out = error_screen("Invalid parameter"),
                 .status = 1},
        // The parser's own help and invalid switches decide as usual.
        WordCase{
            .name = "VersionThenQuestionMark", .tail = "--version ?", .out = kHelp, .status = 0},
        WordCase{.name = "ShortHelpThenBadSwitch",
                 .tail = "-h /x",
                 .out = error_screen("Invalid parameter"),
                 .status = 1},
        // Words that only look like them.
        WordCase{.name = "SingleDashHelp",
                 .tail = "-help",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "DoubleDashH",
                 .tail = "--h",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "SingleDashVersion",
                 .tail = "-version",
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "SlashHelpWord",
                 .tail = "/help",
                 .out = error_screen("Invalid parameter"),
                 .status = 1}),
    case_name);

// What a delivery of `lines` (each ending in CR) to the game in /Game/--help, whose one player is
// in slot 2, adds to `files`.
std::map<std::string, std::string> delivered(std::map<std::string, std::string> files,
                                             const std::vector<std::string>& lines) {
  std::string message;
  for (const std::string& line : lines) message += line;
  files["/Game/--help/dovrane.log"] = log_block(lines);
  files["/Game/--help/mess.ext"] = encoded(message);
  files["/Game/--help/messpnt.ext"] = le16(1) + record(2, 1, static_cast<int>(message.size()));
  return files;
}

// A game directory spelled like the word: alone, the word gives the help screen on POSIX and names
// that directory on Windows; with a switch beside it, it names that directory everywhere and the
// job is done there.
TEST(HelpWordAsGameDirectory, AloneHelpsOnPosixInCompanyDelivers) {
  FakePlatform os;
  make_games(os);
  const std::map<std::string, std::string> before = os.files();

  os.set_command_tail("--help");
  EXPECT_EQ(run(os), 0);
  if constexpr (POSIX_COMMAND_WORDS) {
    EXPECT_EQ(os.out(), kHelp);
    EXPECT_EQ(os.files(), before);
  } else {
    EXPECT_EQ(os.out(), kBanner +
                            "\r\n<<< HOST message >>>\r\nTurn time stamp 12-22-2026 10:23:00\r\n"
                            "Hi\r\n\r\n");
    EXPECT_EQ(os.files(), delivered(before, {"<<< HOST message >>>\r",
                                             "Turn time stamp 12-22-2026 10:23:00\r", "Hi\r"}));
  }

  FakePlatform job;
  make_games(job);
  job.set_command_tail("--help /nts");
  EXPECT_EQ(run(job), 0);
  EXPECT_EQ(job.out(), kBanner + "\r\n<<< HOST message >>>\r\nHi\r\n\r\n");
  EXPECT_EQ(job.files(), delivered(before, {"<<< HOST message >>>\r", "Hi\r"}));
}

}  // namespace
}  // namespace dovrane::test
