// Console operations as the tables of the console tests give them, and the check of the writes
// to standard output that they make on the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "run/console.h"
#include "support/fake_platform.h"

namespace dovrane::test {

// One call on the console.
struct Operation {
  bool line = false;  // print_line rather than print
  std::string item;
};

inline Operation print(std::string item) {
  return {false, std::move(item)};
}

inline Operation print_line(std::string item) {
  return {true, std::move(item)};
}

// Prints `start_column` dots on `console`, whose platform is `os`, then performs `operations`.
// Checks that each operation made one write to standard output holding the whole of what it
// showed, `writes` in order, and that the console's column is then `column_after`. An operation
// that shows nothing may leave standard output alone: empty writes are left out on both sides.
inline void expect_writes(Console& console, const FakePlatform& os, int start_column,
                          const std::vector<Operation>& operations, std::vector<std::string> writes,
                          int column_after) {
  if (start_column > 0) {
    console.print(std::string(static_cast<std::size_t>(start_column), '.'));
    ASSERT_EQ(console.column(), start_column);
  }
  const auto first = static_cast<std::ptrdiff_t>(os.stdout_writes().size());
  for (const Operation& op : operations) {
    if (op.line) {
      console.print_line(op.item);
    } else {
      console.print(op.item);
    }
  }
  std::vector<std::string> written(os.stdout_writes().begin() + first, os.stdout_writes().end());
  std::erase(written, std::string());
  std::erase(writes, std::string());
  EXPECT_EQ(written, writes);
  EXPECT_EQ(console.column(), column_after);
}

}  // namespace dovrane::test
