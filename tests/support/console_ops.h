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

// Prints `start_column` dots on `console`, whose platform is `os`, and flushes them; then performs
// `operations`, flushing after each. Checks that an operation writes nothing to standard output by
// itself, that its flush writes the whole of what it showed in one write, `writes` in order, and
// that a second flush writes nothing; then that the console's column is `column_after`. An
// operation that shows nothing leaves standard output alone: empty writes are left out on both
// sides.
inline void expect_writes(Console& console, const FakePlatform& os, int start_column,
                          const std::vector<Operation>& operations, std::vector<std::string> writes,
                          int column_after) {
  if (start_column > 0) {
    console.print(std::string(static_cast<std::size_t>(start_column), '.'));
    console.flush();
    ASSERT_EQ(console.column(), start_column);
  }
  const auto first = static_cast<std::ptrdiff_t>(os.stdout_writes().size());
  for (const Operation& op : operations) {
    const std::size_t before = os.stdout_writes().size();
    if (op.line) {
      console.print_line(op.item);
    } else {
      console.print(op.item);
    }
    EXPECT_EQ(os.stdout_writes().size(), before) << "written before the flush: " << op.item;
    console.flush();
    const std::size_t flushed = os.stdout_writes().size();
    EXPECT_LE(flushed, before + 1) << "more than one write for " << op.item;
    console.flush();
    EXPECT_EQ(os.stdout_writes().size(), flushed) << "written again: " << op.item;
  }
  std::vector<std::string> written(os.stdout_writes().begin() + first, os.stdout_writes().end());
  std::erase(written, std::string());
  std::erase(writes, std::string());
  EXPECT_EQ(written, writes);
  EXPECT_EQ(console.column(), column_after);
}

}  // namespace dovrane::test
