// The words --help, -h and --version given to the real binary as a shell passes them: argv joined
// with single spaces. Alone they give the help screen or the banner alone, with status 0; in any
// other company they are ordinary words of the command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

struct WordCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  int status;
};

const std::string kHelp = kBanner + kUsage;

class HelpWordsOnTheCommandLine : public ::testing::TestWithParam<WordCase> {};

TEST_P(HelpWordsOnTheCommandLine, WholeOutputStatusAndNothingTouched) {
  ScratchDir dir;
  write_game(dir, "game", {1});
  dir.write("game/dovrane.txt", "Hello\r\n");
  const auto before = dir.snapshot();
  for (auto kind : {Invocation::Output::file, Invocation::Output::pipe}) {
    Invocation run;
    run.args = GetParam().args;
    run.cwd = dir / "game";
    run.stdout_kind = kind;
    const RunResult result = run_binary(run);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.exit_status, GetParam().status);
  }
  EXPECT_EQ(dir.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Words, HelpWordsOnTheCommandLine,
    ::testing::Values(
        WordCase{.name = "Help", .args = {"--help"}, .out = kHelp, .status = 0},
        WordCase{.name = "ShortHelp", .args = {"-h"}, .out = kHelp, .status = 0},
        WordCase{.name = "ShortHelpUpperCase", .args = {"-H"}, .out = kHelp, .status = 0},
        WordCase{.name = "Version", .args = {"--version"}, .out = kVersionLine, .status = 0},
        WordCase{
            .name = "VersionMixedCase", .args = {"--VerSion"}, .out = kVersionLine, .status = 0},
        WordCase{
            .name = "VersionUpperCase", .args = {"--VERSION"}, .out = kVersionLine, .status = 0},
        // Empty arguments add only spaces to the tail: still the one word.
        WordCase{
            .name = "HelpAndEmptyArgument", .args = {"", "--help", ""}, .out = kHelp, .status = 0},
        // One argument that holds two words is two words.
        WordCase{.name = "HelpWithSwitchInOneArgument",
                 .args = {"--help /nts"},
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "VersionThenGameDirectory",
                 .args = {"--version", "games"},
                 .out = error_screen("Invalid game directory"),
                 .status = 1},
        WordCase{.name = "HelpAfterGameDirectory",
                 .args = {".", "-h"},
                 .out = error_screen("File .\\-H not found"),
                 .status = 1},
        WordCase{.name = "QuestionMarkAfterVersion",
                 .args = {"--version", "?"},
                 .out = kHelp,
                 .status = 0}),
    case_name);

// A game directory named like the help word, in the directory the runs start in.
TEST(HelpWordAsGameDirectoryName, AloneHelpsWithASwitchDelivers) {
  ScratchDir dir;
  write_game(dir, "--help", {1});
  dir.write("--help/dovrane.txt", "Hi\r\n");
  const auto before = dir.snapshot();

  Invocation help;
  help.args = {"--help"};
  help.cwd = dir.path();
  const RunResult shown = run_binary(help);
  EXPECT_EQ(shown.out, kHelp);
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_EQ(dir.snapshot(), before);

  Invocation job;
  job.args = {"--help", "/ndt", "/nts"};
  job.cwd = dir.path();
  const RunResult delivered = run_binary(job);
  EXPECT_EQ(delivered.out, kBanner + "\r\nHi\r\n\r\n");
  EXPECT_EQ(delivered.exit_status, 0);
  EXPECT_EQ(dir.read("--help/mess.ext"), encoded("Hi\r"));
  EXPECT_EQ(dir.read("--help/messpnt.ext"), le16(1) + record(1, 1, 3));
  EXPECT_EQ(dir.read("--help/dovrane.log"), "Hi\r\n" + kSeparator);
}

}  // namespace
}  // namespace dovrane::test
