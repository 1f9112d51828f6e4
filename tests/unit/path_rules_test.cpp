// DOS paths through the path rules: drive, separators, "." and "..", and the component checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gamedir/path_rules.h"
#include "support/case_name.h"
#include "support/fake_platform.h"

namespace dovrane {
namespace {

// One drive, C:, whose current directory is /work/dir.v1.2/game. The middle component would fail
// the component checks if it were typed: it comes from the system, so it must pass untouched.
test::FakePlatform one_drive() {
  test::FakePlatform os;
  os.set_current_directory("/work/dir.v1.2/game");
  return os;
}

using Components = std::vector<std::string>;

struct PathCase {
  std::string name;
  std::string dos_path;
  std::optional<ErrorNumber> error;  // when set, only the error is compared
  char drive = 'C';
  bool from_working_directory = false;
  Components components;
};

PathCase ok(std::string name, std::string dos_path, bool from_working_directory,
            Components components) {
  return {std::move(name),        std::move(dos_path),  std::nullopt, 'C',
          from_working_directory, std::move(components)};
}

PathCase fails(std::string name, std::string dos_path, ErrorNumber error) {
  return {std::move(name), std::move(dos_path), error, 'C', false, {}};
}

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

using test::case_name;

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, ResolvesOrRefuses) {
  const PathCase& c = GetParam();
  test::FakePlatform os = one_drive();
  PathResolution result = resolve_path(os, c.dos_path);
  if (c.error) {
    ASSERT_TRUE(result.error.has_value()) << "path accepted: " << c.dos_path;
    EXPECT_EQ(static_cast<int>(*result.error), static_cast<int>(*c.error));
    return;
  }
  ASSERT_FALSE(result.error.has_value())
      << "path refused with " << static_cast<int>(*result.error) << ": " << c.dos_path;
  EXPECT_EQ(result.path.drive, c.drive);
  EXPECT_EQ(result.path.from_working_directory, c.from_working_directory);
  EXPECT_EQ(result.path.components, c.components);
}

constexpr auto kBad = ErrorNumber::bad_file_name;

// A path with `byte` inside the last component, once in the middle of its name part.
std::vector<PathCase> forbidden_byte_cases() {
  std::vector<PathCase> cases;
  const std::string bytes = std::string("\"+,:;<=>[]|*?\x01\x09\x1F") + std::string(1, '\0');
  for (char byte : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(byte));
    cases.push_back(
        fails(std::string("byte 0x") + hex, std::string("C:\\GAME\\MS") + byte + "G.TXT", kBad));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ForbiddenBytes, PathRules, ::testing::ValuesIn(forbidden_byte_cases()),
                         case_name<PathCase>);

INSTANTIATE_TEST_SUITE_P(
    Components, PathRules,
    ::testing::Values(fails("three dots", "C:\\GAME\\...", kBad),
                      fails("four dots", "C:\\GAME\\....\\X", kBad),
                      fails("dot then name", "C:\\GAME\\.X", kBad),
                      fails("two dots then name", "C:\\GAME\\..X", kBad),
                      fails("second extension", "C:\\GAME\\A.B.C", kBad),
                      fails("dot after nine-byte name part", "C:\\GAME\\NINEBYTES.TXT", kBad),
                      fails("dot after long name part, no extension", "NINEBYTES.", kBad),
                      fails("bad directory component", "C:\\G*ME\\GEN.HST", kBad),
                      ok("eight-byte name part with extension", "C:\\GAME\\EIGHTBYT.TXT", false,
                         {"GAME", "EIGHTBYT.TXT"}),
                      ok("long extension kept whole", "C:\\GAME\\MSG.LONGEXT", false,
                         {"GAME", "MSG.LONGEXT"}),
                      ok("long name without a dot", "C:\\A-VERY-LONG-DIRECTORY-NAME\\GEN.HST",
                         false, {"A-VERY-LONG-DIRECTORY-NAME", "GEN.HST"}),
                      ok("bytes from 0x80 up are ordinary", "C:\\\xE9T\xC9\\\xFF.\x80", false,
                         {"\xE9T\xC9", "\xFF.\x80"}),
                      ok("spaces and other punctuation are ordinary", "C:\\MY GAME\\~DOVRANE.$$$",
                         false, {"MY GAME", "~DOVRANE.$$$"})),
    case_name<PathCase>);

INSTANTIATE_TEST_SUITE_P(
    DotsAndSeparators, PathRules,
    ::testing::Values(
        ok("dot components dropped", ".\\.\\DOVRANE.TXT", true, {"DOVRANE.TXT"}),
        ok("dot-dot removes the component before", "C:\\GAME\\SUB\\..\\GEN.HST", false,
           {"GAME", "GEN.HST"}),
        fails("dot-dot above the root", "C:\\GAME\\..\\..", kBad),
        fails("dot-dot at the root", "\\..\\GAME", kBad),
        ok("dot-dot climbs into the working directory", "..\\OTHER\\GEN.HST", false,
           {"work", "dir.v1.2", "OTHER", "GEN.HST"}),
        ok("dot-dot after a relative component", "GAME\\..\\..\\X", false,
           {"work", "dir.v1.2", "X"}),
        ok("dot-dot climbs to the root", "..\\..\\..", false, {}),
        fails("dot-dot climbs above the root from the working directory", "..\\..\\..\\..\\X",
              kBad),
        ok("mixed separators", "C:/GAME\\SUB/MSG.TXT", false, {"GAME", "SUB", "MSG.TXT"}),
        ok("doubled separators", "C:\\\\GAME//SUB\\/MSG.TXT", false, {"GAME", "SUB", "MSG.TXT"}),
        ok("trailing separators", "GAME\\/\\", true, {"GAME"}),
        ok("slashes as the user types them, backslash appended", "/GAMES/G1/\\", false,
           {"GAMES", "G1"}),
        ok("root alone", "\\", false, {}),
        ok("relative, no drive", "GAME\\GEN.HST", true, {"GAME", "GEN.HST"})),
    case_name<PathCase>);

INSTANTIATE_TEST_SUITE_P(
    Drives, PathRules,
    ::testing::Values(
        ok("drive and colon alone is the current directory", "C:", true, {}),
        ok("drive and root", "C:\\", false, {}),
        ok("lower-case drive letter", "c:\\game\\gen.hst", false, {"game", "gen.hst"}),
        ok("lower-case drive letter, relative", "c:game", true, {"game"}),
        fails("relative path on a missing drive", "Q:GAME", ErrorNumber::device_unavailable),
        fails("relative path on a missing lower-case drive", "q:game\\gen.hst",
              ErrorNumber::device_unavailable),
        fails("missing drive alone", "Q:", ErrorNumber::device_unavailable),
        fails("absolute path on a missing drive", "Q:\\GAME", ErrorNumber::path_not_found),
        fails("absolute path with slash on a missing drive", "q:/game/",
              ErrorNumber::path_not_found),
        fails("device name", "KYBD:", kBad),
        fails("device name in a directory", "GAME\\LPT1:", kBad)),
    case_name<PathCase>);

}  // namespace
}  // namespace dovrane
