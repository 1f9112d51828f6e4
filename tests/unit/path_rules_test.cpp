// DOS paths through the path rules: drive, separators, "." and "..", and the component checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gamedir/path_rules.h"
#include "support/case_name.h"
#include "support/fake_platform.h"

namespace dovrane::test {
namespace {

// One drive, C:, whose current directory is /work/dir.v1.2/game. The middle component would fail
// the component checks if it were typed: it comes from the system, so it must pass untouched.
FakePlatform one_drive() {
  FakePlatform os;
  // Three components deep, so three ".." reach the root and a fourth goes above it. The
  // DotsAndSeparators rows count on that depth.
  os.set_current_directory("/work/dir.v1.2/game");
  return os;
}

using Components = std::vector<std::string>;

// One path and what it must resolve to. The defaults describe an accepted absolute path on C: with
// no components, which is the root, so a row states just what differs. Designated initialisers
// have to follow the order of the fields here.
struct PathCase {
  // Turned into the test's name through case_name; gtest needs those names distinct within one
  // instantiation.
  std::string name;
  // A std::string and not a C string, since one of the byte cases carries a NUL inside the path.
  std::string dos_path;
  std::optional<ErrorNumber> error = {};  // when set, only the error is compared
  // Expected in upper case even where the path spells it in lower case: c:\game\gen.hst still
  // gives 'C'.
  char drive = 'C';
  // True while the components count from the current directory. A ".." that climbs out of that
  // directory turns the result into one counted from the root, so ..\OTHER\GEN.HST expects false.
  bool from_working_directory = false;
  // Compared byte for byte, so letter case must survive. An empty list is the root when
  // from_working_directory is false and the current directory when it is true.
  Components components = {};
};

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, ResolvesOrRefuses) {
  const PathCase& c = GetParam();
  FakePlatform os = one_drive();
  PathResolution result = resolve_path(os, c.dos_path);
  // A refused path has no components worth comparing, so the case ends in this branch. The ASSERT
  // has to come first: it leaves the test before an empty optional could be dereferenced.
  if (c.error) {
    ASSERT_TRUE(result.error.has_value()) << "path accepted: " << c.dos_path;
    // Compared as ints so that a mismatch is reported as two error numbers.
    EXPECT_EQ(static_cast<int>(*result.error), static_cast<int>(*c.error));
    return;
  }
  // The streamed message is evaluated only when the assertion fails, which is why it may
  // dereference result.error although a passing case leaves that empty.
  ASSERT_FALSE(result.error.has_value())
      << "path refused with " << static_cast<int>(*result.error) << ": " << c.dos_path;
  // EXPECT and not ASSERT from here on, so one wrong row reports drive, flag and components
  // together.
  EXPECT_EQ(result.path.drive, c.drive);
  EXPECT_EQ(result.path.from_working_directory, c.from_working_directory);
  EXPECT_EQ(result.path.components, c.components);
}

constexpr auto kBad = ErrorNumber::bad_file_name;

// A path with `byte` inside the last component, in the middle of its name part: refused for the
// bytes that no name may hold, accepted for those that today's names allow.
std::vector<PathCase> byte_cases() {
  std::vector<PathCase> cases;
  // Gives the byte as two hex digits, since a NUL or a quote would not do in a test name. The cast
  // matters where char is signed: 0xFF would otherwise be widened to -1 and print as a run of F's
  // instead of "FF".
  auto hex = [](char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(byte));
    return std::string(text);
  };
  // The NUL is appended as a string of its own because construction from a literal stops at the
  // first NUL, which would silently drop that case.
  const std::string refused = std::string("\":<>|*?\x01\x09\x1F") + std::string(1, '\0');
  for (char byte : refused) {
    // For ':' the path is C:\GAME\MS:G.TXT, so a colon is refused once it is past the drive
    // prefix. For NUL the path is 16 bytes long with the NUL in the middle, so a check that
    // stopped there would see a harmless MS.
    cases.push_back(PathCase{.name = "refused byte 0x" + hex(byte),
                             .dos_path = std::string("C:\\GAME\\MS") + byte + "G.TXT",
                             .error = kBad});
  }
  for (char byte : std::string("+,;=[] ~$'\x7F\x80\x9B\xFF")) {
    // Built once and used for both the path and the expectation, so the byte has to come back
    // unchanged and not merely be accepted.
    const std::string name = std::string("MS") + byte + "G.TXT";
    cases.push_back(PathCase{.name = "allowed byte 0x" + hex(byte),
                             .dos_path = "C:\\GAME\\" + name,
                             .components = {"GAME", name}});
  }
  return cases;
}

// ValuesIn copies the rows, so the temporary vector need not outlive the call.
INSTANTIATE_TEST_SUITE_P(Bytes, PathRules, ::testing::ValuesIn(byte_cases()), case_name);

// Dots alone make a name bad only from three upwards: "..." is refused, while ".GAMES" and "..X"
// are plain names. One bad component refuses the whole path, wherever it stands. Nothing is cut to
// eight and three characters, and a trailing dot stays part of the name. In the escaped literals a
// letter that is no hex digit, such as T or S, must follow each \x escape or the escape would
// swallow it.
INSTANTIATE_TEST_SUITE_P(
    Components, PathRules,
    ::testing::Values(
        PathCase{.name = "three dots", .dos_path = "C:\\GAME\\...", .error = kBad},
        PathCase{.name = "four dots", .dos_path = "C:\\GAME\\....\\X", .error = kBad},
        PathCase{.name = "bad directory component", .dos_path = "C:\\G*ME\\GEN.HST", .error = kBad},
        // Long names: what a DOS name could not be is an ordinary name now.
        PathCase{.name = "dot then name",
                 .dos_path = "C:\\HOME\\.GAMES\\G1",
                 .components = {"HOME", ".GAMES", "G1"}},
        PathCase{.name = "two dots then name",
                 .dos_path = "C:\\GAME\\..X",
                 .components = {"GAME", "..X"}},
        PathCase{.name = "several dots",
                 .dos_path = "C:\\GAME\\NOTES.2026.TXT",
                 .components = {"GAME", "NOTES.2026.TXT"}},
        PathCase{.name = "long name part before a dot",
                 .dos_path = "/HOME/CHRISTINA.SMITH/ANNOUNCEMENT.TXT",
                 .components = {"HOME", "CHRISTINA.SMITH", "ANNOUNCEMENT.TXT"}},
        PathCase{.name = "trailing dot",
                 .dos_path = "NINEBYTES.",
                 .from_working_directory = true,
                 .components = {"NINEBYTES."}},
        PathCase{.name = "eight-byte name part with extension",
                 .dos_path = "C:\\GAME\\EIGHTBYT.TXT",
                 .components = {"GAME", "EIGHTBYT.TXT"}},
        PathCase{.name = "long extension kept whole",
                 .dos_path = "C:\\GAME\\MSG.LONGEXT",
                 .components = {"GAME", "MSG.LONGEXT"}},
        PathCase{.name = "long name without a dot",
                 .dos_path = "C:\\A-VERY-LONG-DIRECTORY-NAME\\GEN.HST",
                 .components = {"A-VERY-LONG-DIRECTORY-NAME", "GEN.HST"}},
        PathCase{.name = "UTF-8 names",
                 .dos_path = "C:\\\xC3\xA9T\xC3\xA9\\R\xC3\xA9SUM\xC3\xA9.TXT",
                 .components = {"\xC3\xA9T\xC3\xA9", "R\xC3\xA9SUM\xC3\xA9.TXT"}},
        PathCase{.name = "bytes from 0x80 up are ordinary",
                 .dos_path = "C:\\\xE9T\xC9\\\xFF.\x80",
                 .components = {"\xE9T\xC9", "\xFF.\x80"}},
        PathCase{.name = "spaces and other punctuation are ordinary",
                 .dos_path = "C:\\MY GAME\\~DOVRANE.$$$",
                 .components = {"MY GAME", "~DOVRANE.$$$"}}),
    case_name);

// A ".." removes the component before it, and when none is left it continues into the current
// directory. GAME\..\..\X drops GAME, then drops game from /work/dir.v1.2/game, and ends as work,
// dir.v1.2, X. Going above the root is an error and is not clamped to the root. Runs of either
// separator count as one, and trailing ones add no component.
INSTANTIATE_TEST_SUITE_P(
    DotsAndSeparators, PathRules,
    ::testing::Values(
        PathCase{.name = "dot components dropped",
                 .dos_path = ".\\.\\DOVRANE.TXT",
                 .from_working_directory = true,
                 .components = {"DOVRANE.TXT"}},
        PathCase{.name = "dot-dot removes the component before",
                 .dos_path = "C:\\GAME\\SUB\\..\\GEN.HST",
                 .components = {"GAME", "GEN.HST"}},
        PathCase{.name = "dot-dot above the root", .dos_path = "C:\\GAME\\..\\..", .error = kBad},
        PathCase{.name = "dot-dot at the root", .dos_path = "\\..\\GAME", .error = kBad},
        PathCase{.name = "dot-dot climbs into the working directory",
                 .dos_path = "..\\OTHER\\GEN.HST",
                 .components = {"work", "dir.v1.2", "OTHER", "GEN.HST"}},
        PathCase{.name = "dot-dot after a relative component",
                 .dos_path = "GAME\\..\\..\\X",
                 .components = {"work", "dir.v1.2", "X"}},
        PathCase{.name = "dot-dot climbs to the root", .dos_path = "..\\..\\..", .components = {}},
        PathCase{.name = "dot-dot climbs above the root from the working directory",
                 .dos_path = "..\\..\\..\\..\\X",
                 .error = kBad},
        PathCase{.name = "mixed separators",
                 .dos_path = "C:/GAME\\SUB/MSG.TXT",
                 .components = {"GAME", "SUB", "MSG.TXT"}},
        PathCase{.name = "doubled separators",
                 .dos_path = "C:\\\\GAME//SUB\\/MSG.TXT",
                 .components = {"GAME", "SUB", "MSG.TXT"}},
        PathCase{.name = "trailing separators",
                 .dos_path = "GAME\\/\\",
                 .from_working_directory = true,
                 .components = {"GAME"}},
        PathCase{.name = "slashes as the user types them, backslash appended",
                 .dos_path = "/GAMES/G1/\\",
                 .components = {"GAMES", "G1"}},
        PathCase{.name = "root alone", .dos_path = "\\", .components = {}},
        PathCase{.name = "relative, no drive",
                 .dos_path = "GAME\\GEN.HST",
                 .from_working_directory = true,
                 .components = {"GAME", "GEN.HST"}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Drives, PathRules,
    ::testing::Values(
        PathCase{.name = "drive and colon alone is the current directory",
                 .dos_path = "C:",
                 .from_working_directory = true,
                 .components = {}},
        PathCase{.name = "drive and root", .dos_path = "C:\\", .components = {}},
        PathCase{.name = "lower-case drive letter",
                 .dos_path = "c:\\game\\gen.hst",
                 .components = {"game", "gen.hst"}},
        PathCase{.name = "lower-case drive letter, relative",
                 .dos_path = "c:game",
                 .from_working_directory = true,
                 .components = {"game"}},
        PathCase{.name = "relative path on a missing drive",
                 .dos_path = "Q:GAME",
                 .error = ErrorNumber::device_unavailable},
        PathCase{.name = "relative path on a missing lower-case drive",
                 .dos_path = "q:game\\gen.hst",
                 .error = ErrorNumber::device_unavailable},
        PathCase{.name = "missing drive alone",
                 .dos_path = "Q:",
                 .error = ErrorNumber::device_unavailable},
        PathCase{.name = "absolute path on a missing drive",
                 .dos_path = "Q:\\GAME",
                 .error = ErrorNumber::path_not_found},
        PathCase{.name = "absolute path with slash on a missing drive",
                 .dos_path = "q:/game/",
                 .error = ErrorNumber::path_not_found},
        PathCase{.name = "device name", .dos_path = "KYBD:", .error = kBad},
        PathCase{.name = "device name in a directory", .dos_path = "GAME\\LPT1:", .error = kBad}),
    case_name);

}  // namespace
}  // namespace dovrane::test
