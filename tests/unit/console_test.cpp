// The console with standard output redirected: the byte rules, the column that they leave, the fit
// rule, and what each operation writes to standard output at the next flush.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run/console.h"
#include "support/case_name.h"
#include "support/console_ops.h"
#include "support/fake_platform.h"

namespace dovrane::test {
namespace {

using namespace std::string_literals;

// Runs a table of print operations through a console whose output is not a terminal, and checks
// the bytes and the column that each row leaves. A row pairs its operations with the text expected
// from each of them, matched by position. The suite at the end makes one test from each row of the
// table. The test body builds a new fake platform and console for its row, then hands both to
// expect_writes with the row's data. Rows share nothing but the constant table, so they can run
// alone or in any order.
struct RedirectedCase {
  // Googletest wants parameterised test names that are unique in their suite and hold only
  // letters, digits and underscores, so row names keep to that form.
  std::string name;
  // A row that leaves this out starts at column 0. The highest value used is 80, a full line,
  // where "y" moves to a new line but an empty item stays.
  int start_column = 0;  // reached by printing that many dots first
  // The rows use designated initializers, which must follow the order in which these members are
  // declared, so reordering the members breaks the table.
  std::vector<Operation> operations;
  // An operation that writes nothing still needs its entry, "". A line end forced by the fit rule
  // belongs to the item that did not fit: from column 3 a tab goes to 8 and leaves 72 columns, so
  // 73 bytes are expected as "\r\n" and then the bytes.
  std::vector<std::string> writes;  // what each operation wrote, in order
  // Can pass 80, because a long item is not split: 256 bytes from column 0 leave column 256.
  // Control bytes such as BEL and ESC count one column each, while NUL counts none.
  int column_after;
};

// Filler for the fit rows, where the length decides the result. The default 'x' differs from the
// dots that set the start column.
std::string bytes(std::size_t count, char c = 'x') {
  // Parentheses are needed here: with braces the initializer-list constructor would be chosen and
  // count would be taken as a character.
  return std::string(count, c);
}

// The table is a function-local static, built at the first call, so it does not depend on the
// initialization order of other globals, and the returned reference stays valid after the call.
const std::vector<RedirectedCase>& cases() {
  // The fit rule counts the bytes of an item as given, before translation. At column 75, "ab\rcde"
  // has 6 bytes for 5 columns and starts a new line; six NULs do the same, though only the line
  // end is written. The line end that print_line adds is not counted: " Error: " takes 8 columns,
  // so 72 more bytes fit and 73 do not. At column 0 no line end is put in front, whatever the
  // length. Literals with NULs need the s suffix, or they would be cut at the first NUL.
  static const std::vector<RedirectedCase> table = {
      // Byte rules.
      {.name = "CarriageReturnBecomesCrLf",
       .operations = {print("a\rb")},
       .writes = {"a\r\nb"},
       .column_after = 1},
      {.name = "LineFeedBecomesCrLf",
       .operations = {print("a\nb")},
       .writes = {"a\r\nb"},
       .column_after = 1},
      {.name = "CrLfBecomesTwoLineEnds",
       .operations = {print("a\r\n")},
       .writes = {"a\r\n\r\n"},
       .column_after = 0},
      {.name = "CarriageReturnLast",
       .start_column = 30,
       .operations = {print("ab\r")},
       .writes = {"ab\r\n"},
       .column_after = 0},
      {.name = "TabWrittenAsTab", .operations = {print("\t")}, .writes = {"\t"}, .column_after = 8},
      {.name = "TabBeforeStop",
       .start_column = 7,
       .operations = {print("\t")},
       .writes = {"\t"},
       .column_after = 8},
      {.name = "TabOnStop",
       .start_column = 8,
       .operations = {print("\t")},
       .writes = {"\t"},
       .column_after = 16},
      {.name = "TabAfterStop",
       .start_column = 9,
       .operations = {print("\t")},
       .writes = {"\t"},
       .column_after = 16},
      {.name = "TabNearLineEnd",
       .start_column = 75,
       .operations = {print("\t")},
       .writes = {"\t"},
       .column_after = 80},
      {.name = "TabsInText",
       .operations = {print("a\tb\tc")},
       .writes = {"a\tb\tc"},
       .column_after = 17},
      {.name = "BellWritten",
       .start_column = 3,
       .operations = {print("\a")},
       .writes = {"\a"},
       .column_after = 4},
      {.name = "VerticalTabResetsColumn",
       .start_column = 30,
       .operations = {print("ab\vc")},
       .writes = {"ab\vc"},
       .column_after = 1},
      {.name = "FormFeedResetsColumn",
       .start_column = 30,
       .operations = {print("ab\fcd")},
       .writes = {"ab\fcd"},
       .column_after = 2},
      {.name = "CursorMoveBytesUnchanged",
       .operations = {print("\x1c\x1d\x1e\x1f")},
       .writes = {"\x1c\x1d\x1e\x1f"},
       .column_after = 4},
      {.name = "OtherBytesUnchanged",
       .operations = {print("\x01\x06\x08\x0e\x1b[2J\x7f\x80\xb0\xff")},
       .writes = {"\x01\x06\x08\x0e\x1b[2J\x7f\x80\xb0\xff"},
       .column_after = 12},
      {.name = "NulWritesNothing",
       .start_column = 5,
       .operations = {print("a\0b"s)},
       .writes = {"ab"},
       .column_after = 7},
      {.name = "OnlyNuls",
       .start_column = 5,
       .operations = {print("\0\0\0"s)},
       .writes = {""},
       .column_after = 5},
      {.name = "NulInsideLine",
       .operations = {print_line("\0"s)},
       .writes = {"\r\n"},
       .column_after = 0},

      // The column after a line end, VT, FF and TAB, seen through the next fit decision.
      {.name = "ColumnZeroAfterCrLf",
       .start_column = 70,
       .operations = {print("ab\r"), print(bytes(80))},
       .writes = {"ab\r\n", bytes(80)},
       .column_after = 80},
      {.name = "ColumnZeroAfterVerticalTab",
       .start_column = 70,
       .operations = {print("ab\v"), print(bytes(80))},
       .writes = {"ab\v", bytes(80)},
       .column_after = 80},
      {.name = "ColumnZeroAfterFormFeed",
       .start_column = 70,
       .operations = {print("\f"), print(bytes(80))},
       .writes = {"\f", bytes(80)},
       .column_after = 80},
      {.name = "TabStopLeavesRoomFor72",
       .start_column = 3,
       .operations = {print("\t"), print(bytes(72))},
       .writes = {"\t", bytes(72)},
       .column_after = 80},
      {.name = "TabStopLeavesNoRoomFor73",
       .start_column = 3,
       .operations = {print("\t"), print(bytes(73))},
       .writes = {"\t", "\r\n" + bytes(73)},
       .column_after = 73},
      {.name = "CursorMoveByteTakesAColumn",
       .start_column = 78,
       .operations = {print("\x1c"), print("yz")},
       .writes = {"\x1c", "\r\nyz"},
       .column_after = 2},

      // print_line.
      {.name = "EmptyLineAtColumnZero",
       .operations = {print_line("")},
       .writes = {"\r\n"},
       .column_after = 0},
      {.name = "EmptyLineEndsCurrentLine",
       .start_column = 45,
       .operations = {print_line("")},
       .writes = {"\r\n"},
       .column_after = 0},
      {.name = "LineThenLine",
       .operations = {print_line("ab"), print_line("cd")},
       .writes = {"ab\r\n", "cd\r\n"},
       .column_after = 0},
      {.name = "EmptyPrintShowsNothing",
       .start_column = 12,
       .operations = {print("")},
       .writes = {""},
       .column_after = 12},

      // The fit rule.
      {.name = "FiftyAtColumnForty",
       .start_column = 40,
       .operations = {print(bytes(50))},
       .writes = {"\r\n" + bytes(50)},
       .column_after = 50},
      {.name = "ExactlyTheRoomLeft",
       .start_column = 40,
       .operations = {print(bytes(40))},
       .writes = {bytes(40)},
       .column_after = 80},
      {.name = "OneMoreThanTheRoom",
       .start_column = 40,
       .operations = {print(bytes(41))},
       .writes = {"\r\n" + bytes(41)},
       .column_after = 41},
      {.name = "FitRuleWithPrintLine",
       .start_column = 70,
       .operations = {print_line(bytes(11))},
       .writes = {"\r\n" + bytes(11) + "\r\n"},
       .column_after = 0},
      {.name = "FitCountsControlBytes",
       .start_column = 75,
       .operations = {print("ab\rcde")},
       .writes = {"\r\nab\r\ncde"},
       .column_after = 3},
      {.name = "FitCountsNuls",
       .start_column = 75,
       .operations = {print("\0\0\0\0\0\0"s)},
       .writes = {"\r\n"},
       .column_after = 0},
      {.name = "NothingFitsAtLineEnd",
       .start_column = 80,
       .operations = {print("y")},
       .writes = {"\r\ny"},
       .column_after = 1},
      {.name = "EmptyItemFitsAtLineEnd",
       .start_column = 80,
       .operations = {print("")},
       .writes = {""},
       .column_after = 80},
      {.name = "LongestItemAtColumnZero",
       .operations = {print(bytes(255))},
       .writes = {bytes(255)},
       .column_after = 255},
      {.name = "NeverFitsAtColumnZero",
       .operations = {print(bytes(256))},
       .writes = {bytes(256)},
       .column_after = 256},
      {.name = "NeverFitsAtColumnOne",
       .start_column = 1,
       .operations = {print(bytes(256))},
       .writes = {"\r\n" + bytes(256)},
       .column_after = 256},
      {.name = "LongItemAtColumnZeroThenMore",
       .operations = {print(bytes(300)), print("y")},
       .writes = {bytes(300), "\r\ny"},
       .column_after = 1},
      {.name = "NoWrappingOfLongLine",
       .operations = {print_line(bytes(200))},
       .writes = {bytes(200) + "\r\n"},
       .column_after = 0},

      // The error line: " Error: " and the error text, two items.
      {.name = "ErrorTextOf72",
       .operations = {print(" Error: "), print_line(bytes(72, 'e'))},
       .writes = {" Error: ", bytes(72, 'e') + "\r\n"},
       .column_after = 0},
      {.name = "ErrorTextOf73",
       .operations = {print(" Error: "), print_line(bytes(73, 'e'))},
       .writes = {" Error: ", "\r\n" + bytes(73, 'e') + "\r\n"},
       .column_after = 0},
  };
  return table;
}

// Holds no state: the platform must be given its width before the console is made, so the test
// body creates both.
class RedirectedConsole : public testing::TestWithParam<RedirectedCase> {};

TEST_P(RedirectedConsole, WritesTheBytes) {
  const RedirectedCase& c = GetParam();
  FakePlatform os;  // standard input and output are not terminals
  // A terminal of another width must not matter when standard output is redirected.
  os.set_terminal_width(132);
  // Made after the width is set, so a console that took the terminal's width at construction would
  // show 132 in the check below.
  Console console(os);
  // Both checks are ASSERTs because the table's expectations rest on them, and comparing bytes
  // would mean little once one has failed.
  ASSERT_FALSE(console.display_mode());
  // The fit rows are worked out for 80 columns. With 132, the 50 bytes at column 40 would end at
  // 90 and need no new line.
  ASSERT_EQ(console.width(), 80);
  expect_writes(console, os, c.start_column, c.operations, c.writes, c.column_after);
}

// ValuesIn copies the rows, and case_name supplies the last part of each test's name in place of
// an index.
INSTANTIATE_TEST_SUITE_P(Items, RedirectedConsole, testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace dovrane::test
