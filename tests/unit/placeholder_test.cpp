#include <gtest/gtest.h>

#include "run/command_line.h"

TEST(Placeholder, Parses) { EXPECT_EQ(dovrane::parse_command_line("").gamedir, ".\\"); }
