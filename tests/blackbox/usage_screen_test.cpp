// The banner, the help screen and the error and usage screen, as a redirected run writes them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// Runs the binary with command lines that lead to a screen instead of a message run, and compares
// all it prints and its exit status with what is expected. Each ScreenCase supplies one command
// line, and the UsageScreen test runs it once for each kind of redirected output.
struct ScreenCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected;
  int status;
};

class UsageScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(UsageScreen, WholeOutputAndStatus) {
  // A file and a pipe must receive the same bytes, so one expected text serves both.
  for (auto kind : {Invocation::Output::file, Invocation::Output::pipe}) {
    Invocation run;
    run.args = GetParam().args;
    run.stdout_kind = kind;
    RunResult result = run_binary(run);
    EXPECT_EQ(result.out, GetParam().expected);
    EXPECT_EQ(result.exit_status, GetParam().status);
  }
}

// A run takes at most a game directory and a file name, so a third word is an error with status 1,
// while both spellings of help end with 0.
INSTANTIATE_TEST_SUITE_P(
    Screens, UsageScreen,
    ::testing::Values(
        ScreenCase{.name = "Help", .args = {"?"}, .expected = kBanner + kUsage, .status = 0},
        ScreenCase{.name = "SlashHelp", .args = {"/?"}, .expected = kBanner + kUsage, .status = 0},
        ScreenCase{.name = "UnknownSwitch",
                   .args = {"/x"},
                   .expected = error_screen("Invalid parameter"),
                   .status = 1},
        ScreenCase{.name = "ThirdPositional",
                   .args = {"a", "b", "c"},
                   .expected = error_screen("Invalid parameter"),
                   .status = 1}),
    case_name);

}  // namespace
}  // namespace dovrane::test
