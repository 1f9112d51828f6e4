// The banner, the help screen and the error and usage screen, as a redirected run writes them.
#include <gtest/gtest.h>

#include "support/blackbox.h"

namespace dovrane::test {
namespace {

const std::string kBanner = "\r\nDovrane 1.2 - Automatic message from host to players\r\n";
const std::string kUsage =
    "\r\n"
    " Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]\r\n"
    "        [gamedir] is the directory with the game data files\r\n"
    "        [filename] if not specified defaults to dovrane.txt\r\n"
    "        /NDT do not insert the default title <<< HOST message >>>\r\n"
    "        /NTS do not insert turn time stamp in the message\r\n"
    "\r\n"
    " Write to the author:\r\n"
    "  The Dovrane developers, through the project's issue tracker\r\n"
    "  Please give the version, the command line and what the screen showed\r\n"
    "\r\n";

struct ScreenCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected;
  int status;
};

class UsageScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(UsageScreen, WholeOutputAndStatus) {
  for (auto kind : {Invocation::Output::file, Invocation::Output::pipe}) {
    Invocation run;
    run.args = GetParam().args;
    run.stdout_kind = kind;
    RunResult result = run_dovrane(run);
    EXPECT_EQ(result.out, GetParam().expected);
    EXPECT_EQ(result.exit_status, GetParam().status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, UsageScreen,
    ::testing::Values(ScreenCase{"Help", {"?"}, kBanner + kUsage, 0},
                      ScreenCase{"SlashHelp", {"/?"}, kBanner + kUsage, 0},
                      ScreenCase{"UnknownSwitch",
                                 {"/x"},
                                 kBanner + "\r\n Error: Invalid parameter\r\n" + kUsage,
                                 1},
                      ScreenCase{"ThirdPositional",
                                 {"a", "b", "c"},
                                 kBanner + "\r\n Error: Invalid parameter\r\n" + kUsage,
                                 1}),
    [](const ::testing::TestParamInfo<ScreenCase>& param) { return param.param.name; });

}  // namespace
}  // namespace dovrane::test
