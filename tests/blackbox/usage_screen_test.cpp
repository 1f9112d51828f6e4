// The banner, the help screen and the error and usage screen, as a redirected run writes them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

struct ScreenCase {
  std::string name;
  std::vector<std::string> args;
  std::string expected;
  int status;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.name;
}

class UsageScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(UsageScreen, WholeOutputAndStatus) {
  for (auto kind : {Invocation::Output::file, Invocation::Output::pipe}) {
    Invocation run;
    run.args = GetParam().args;
    run.stdout_kind = kind;
    RunResult result = run_binary(run);
    EXPECT_EQ(result.out, GetParam().expected);
    EXPECT_EQ(result.exit_status, GetParam().status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, UsageScreen,
    ::testing::Values(
        ScreenCase{"Help", {"?"}, kBanner + kUsage, 0},
        ScreenCase{"SlashHelp", {"/?"}, kBanner + kUsage, 0},
        ScreenCase{"UnknownSwitch", {"/x"}, error_screen("Invalid parameter"), 1},
        ScreenCase{"ThirdPositional", {"a", "b", "c"}, error_screen("Invalid parameter"), 1}),
    [](const ::testing::TestParamInfo<ScreenCase>& param) { return param.param.name; });

}  // namespace
}  // namespace dovrane::test
