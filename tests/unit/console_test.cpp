// The console with standard output redirected: the byte rules, the column that they leave, the fit
// rule, and what each operation writes to standard output at the next flush.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/console.h"
#include "support/console_ops.h"
#include "support/fake_platform.h"

namespace dovrane {
namespace {

using namespace std::string_literals;

using test::Operation;
using test::print;
using test::print_line;

struct RedirectedCase {
  std::string name;
  int start_column;  // reached by printing that many dots first
  std::vector<Operation> operations;
  std::vector<std::string> writes;  // what each operation wrote, in order
  int column_after;
};

void PrintTo(const RedirectedCase& c, std::ostream* os) {
  *os << c.name;
}

std::string bytes(std::size_t count, char c = 'x') {
  return std::string(count, c);
}

const std::vector<RedirectedCase>& cases() {
  static const std::vector<RedirectedCase> table = {
      // Byte rules.
      {"CarriageReturnBecomesCrLf", 0, {print("a\rb")}, {"a\r\nb"}, 1},
      {"LineFeedBecomesCrLf", 0, {print("a\nb")}, {"a\r\nb"}, 1},
      {"CrLfBecomesTwoLineEnds", 0, {print("a\r\n")}, {"a\r\n\r\n"}, 0},
      {"CarriageReturnLast", 30, {print("ab\r")}, {"ab\r\n"}, 0},
      {"TabWrittenAsTab", 0, {print("\t")}, {"\t"}, 8},
      {"TabBeforeStop", 7, {print("\t")}, {"\t"}, 8},
      {"TabOnStop", 8, {print("\t")}, {"\t"}, 16},
      {"TabAfterStop", 9, {print("\t")}, {"\t"}, 16},
      {"TabNearLineEnd", 75, {print("\t")}, {"\t"}, 80},
      {"TabsInText", 0, {print("a\tb\tc")}, {"a\tb\tc"}, 17},
      {"BellWritten", 3, {print("\a")}, {"\a"}, 4},
      {"VerticalTabResetsColumn", 30, {print("ab\vc")}, {"ab\vc"}, 1},
      {"FormFeedResetsColumn", 30, {print("ab\fcd")}, {"ab\fcd"}, 2},
      {"CursorMoveBytesUnchanged", 0, {print("\x1c\x1d\x1e\x1f")}, {"\x1c\x1d\x1e\x1f"}, 4},
      {"OtherBytesUnchanged",
       0,
       {print("\x01\x06\x08\x0e\x1b[2J\x7f\x80\xb0\xff")},
       {"\x01\x06\x08\x0e\x1b[2J\x7f\x80\xb0\xff"},
       12},
      {"NulWritesNothing", 5, {print("a\0b"s)}, {"ab"}, 7},
      {"OnlyNuls", 5, {print("\0\0\0"s)}, {""}, 5},
      {"NulInsideLine", 0, {print_line("\0"s)}, {"\r\n"}, 0},

      // The column after a line end, VT, FF and TAB, seen through the next fit decision.
      {"ColumnZeroAfterCrLf", 70, {print("ab\r"), print(bytes(80))}, {"ab\r\n", bytes(80)}, 80},
      {"ColumnZeroAfterVerticalTab",
       70,
       {print("ab\v"), print(bytes(80))},
       {"ab\v", bytes(80)},
       80},
      {"ColumnZeroAfterFormFeed", 70, {print("\f"), print(bytes(80))}, {"\f", bytes(80)}, 80},
      {"TabStopLeavesRoomFor72", 3, {print("\t"), print(bytes(72))}, {"\t", bytes(72)}, 80},
      {"TabStopLeavesNoRoomFor73",
       3,
       {print("\t"), print(bytes(73))},
       {"\t", "\r\n" + bytes(73)},
       73},
      {"CursorMoveByteTakesAColumn", 78, {print("\x1c"), print("yz")}, {"\x1c", "\r\nyz"}, 2},

      // print_line.
      {"EmptyLineAtColumnZero", 0, {print_line("")}, {"\r\n"}, 0},
      {"EmptyLineEndsCurrentLine", 45, {print_line("")}, {"\r\n"}, 0},
      {"LineThenLine", 0, {print_line("ab"), print_line("cd")}, {"ab\r\n", "cd\r\n"}, 0},
      {"EmptyPrintShowsNothing", 12, {print("")}, {""}, 12},

      // The fit rule.
      {"FiftyAtColumnForty", 40, {print(bytes(50))}, {"\r\n" + bytes(50)}, 50},
      {"ExactlyTheRoomLeft", 40, {print(bytes(40))}, {bytes(40)}, 80},
      {"OneMoreThanTheRoom", 40, {print(bytes(41))}, {"\r\n" + bytes(41)}, 41},
      {"FitRuleWithPrintLine", 70, {print_line(bytes(11))}, {"\r\n" + bytes(11) + "\r\n"}, 0},
      {"FitCountsControlBytes", 75, {print("ab\rcde")}, {"\r\nab\r\ncde"}, 3},
      {"FitCountsNuls", 75, {print("\0\0\0\0\0\0"s)}, {"\r\n"}, 0},
      {"NothingFitsAtLineEnd", 80, {print("y")}, {"\r\ny"}, 1},
      {"EmptyItemFitsAtLineEnd", 80, {print("")}, {""}, 80},
      {"LongestItemAtColumnZero", 0, {print(bytes(255))}, {bytes(255)}, 255},
      {"NeverFitsAtColumnZero", 0, {print(bytes(256))}, {bytes(256)}, 256},
      {"NeverFitsAtColumnOne", 1, {print(bytes(256))}, {"\r\n" + bytes(256)}, 256},
      {"LongItemAtColumnZeroThenMore",
       0,
       {print(bytes(300)), print("y")},
       {bytes(300), "\r\ny"},
       1},
      {"NoWrappingOfLongLine", 0, {print_line(bytes(200))}, {bytes(200) + "\r\n"}, 0},

      // The error line: " Error: " and the error text, two items.
      {"ErrorTextOf72",
       0,
       {print(" Error: "), print_line(bytes(72, 'e'))},
       {" Error: ", bytes(72, 'e') + "\r\n"},
       0},
      {"ErrorTextOf73",
       0,
       {print(" Error: "), print_line(bytes(73, 'e'))},
       {" Error: ", "\r\n" + bytes(73, 'e') + "\r\n"},
       0},
  };
  return table;
}

class RedirectedConsole : public testing::TestWithParam<RedirectedCase> {};

TEST_P(RedirectedConsole, WritesTheBytes) {
  const RedirectedCase& c = GetParam();
  test::FakePlatform os;  // standard input and output are not terminals
  // A terminal of another width must not matter when standard output is redirected.
  os.set_terminal_width(132);
  Console console(os);
  ASSERT_FALSE(console.display_mode());
  ASSERT_EQ(console.width(), 80);
  test::expect_writes(console, os, c.start_column, c.operations, c.writes, c.column_after);
}

INSTANTIATE_TEST_SUITE_P(Items, RedirectedConsole, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<RedirectedCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace dovrane
