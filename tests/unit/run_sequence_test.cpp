// The whole run in-process on the fake platform: a completed job, the usage screens, and how each
// injected failure ends the run through the failure stop (report, files closed, prompt, status).
#include <gtest/gtest.h>

#include <regex>

#include "gamedir/context.h"
#include "gamedir/open_file.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "run/run.h"
#include "support/bytes.h"
#include "support/fake_platform.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

const std::string kPrompt = "\r\nHit any key to return to system";

// The game that most cases run on: /Game, run from inside it with no arguments. Slots 1 and 3 are
// in use, and the queue already holds one message of 4 bytes for slot 2.
const std::string kLog = "/Game/dovrane.log";
const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";
const std::string kOldTexts = "WXYZ";
const std::string kMessage =
    "<<< HOST message >>>\r"
    "Turn time stamp 12-22-2026 10:23:00\r"
    "Hello players\r"
    "Turn 12 is due\r";
const int kLength = 86;
const std::string kEcho =
    "\r\n"
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello players\r\n"
    "Turn 12 is due\r\n"
    "\r\n";
const std::string kBlock =
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello players\r\n"
    "Turn 12 is due\r\n" +
    kSeparator;

void make_game(FakePlatform& os) {
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.add_file(kPointers, le16(1) + record(2, 1, 4));
  os.add_file(kTexts, kOldTexts);
  os.add_directory("/Other");
  os.set_current_directory("/Game");
}

// Names each instance of a parameterized test after its case.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& instance) const {
    return instance.param.name;
  }
};

struct Outcome {
  int status;
  bool stopped;  // ended through exit_process, not by returning
};

Outcome run(FakePlatform& os) {
  try {
    return {run_dovrane(os), false};
  } catch (const FakeExit& exit) {
    return {exit.status, true};
  }
}

// The code positions that the failure reports in `out` show, in order.
std::vector<std::string> report_positions(const std::string& out) {
  static const std::regex position(" at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  std::vector<std::string> found;
  for (std::sregex_iterator it(out.begin(), out.end(), position), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

// `before`, then one failure report per text with the position that `out` shows for it. Only the
// positions come from `out`, so comparing the result with `out` checks every other byte.
std::string with_reports(const std::string& before, const std::vector<std::string>& texts,
                         const std::string& out) {
  const std::vector<std::string> positions = report_positions(out);
  std::string expected = before;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expected += failure_report(texts[i], i < positions.size() ? positions[i] : "(no position)");
  }
  return expected;
}

TEST(InProcessRun, TypicalRunWithNewMessageFiles) {
  FakePlatform os;
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.set_command_tail("C:\\GAME /NTS");
  std::map<std::string, std::string> expected = os.files();

  const Outcome outcome = run(os);

  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(os.out(),
            kBanner + "\r\n<<< HOST message >>>\r\nHello players\r\nTurn 12 is due\r\n\r\n");
  const std::string message = "<<< HOST message >>>\rHello players\rTurn 12 is due\r";
  // The new files get the program's own spelling, in the directory found for "GAME".
  expected["/Game/dovrane.log"] =
      "<<< HOST message >>>\r\nHello players\r\nTurn 12 is due\r\n" + kSeparator;
  expected["/Game/mess.ext"] = encoded(message) + encoded(message);
  expected["/Game/messpnt.ext"] = le16(2) + record(1, 1, 50) + record(3, 51, 50);
  EXPECT_EQ(os.files(), expected);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
  EXPECT_EQ(os.key_waits(), std::vector<std::size_t>{});
}

TEST(InProcessRun, AppendsBehindTheQueuedMessage) {
  FakePlatform os;
  make_game(os);
  std::map<std::string, std::string> expected = os.files();

  const Outcome outcome = run(os);

  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(os.out(), kBanner + kEcho);
  expected[kLog] = kBlock;
  expected[kTexts] = kOldTexts + encoded(kMessage) + encoded(kMessage);
  expected[kPointers] =
      le16(3) + record(2, 1, 4) + record(1, 5, kLength) + record(3, 5 + kLength, kLength);
  EXPECT_EQ(os.files(), expected);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

struct ScreenCase {
  const char* name;
  friend void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
  const char* tail;
  std::string out;
  int status;
};

class InProcessScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(InProcessScreen, WholeOutputStatusAndNothingTouched) {
  FakePlatform os;
  make_game(os);
  os.set_command_tail(GetParam().tail);
  const std::map<std::string, std::string> before = os.files();

  const Outcome outcome = run(os);

  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(os.out(), GetParam().out);
  EXPECT_EQ(os.files(), before);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Screens, InProcessScreen,
    ::testing::Values(ScreenCase{"Help", "?", kBanner + kUsage, 0},
                      ScreenCase{"SlashHelp", "/?", kBanner + kUsage, 0},
                      ScreenCase{"HelpAfterGameDirectory", "c:\\game ?", kBanner + kUsage, 0},
                      ScreenCase{"BadSwitch", "/X", error_screen("Invalid parameter"), 1},
                      ScreenCase{"ThirdPositional", "C:\\GAME A B",
                                 error_screen("Invalid parameter"), 1},
                      ScreenCase{"MissingGameDirectory", "C:\\NOWHERE",
                                 error_screen("Invalid game directory"), 1},
                      ScreenCase{"DirectoryWithoutGenHst", "C:\\OTHER",
                                 error_screen("Invalid game directory"), 1},
                      ScreenCase{"MissingTextFile", "C:\\GAME msg.txt",
                                 error_screen("File C:\\GAME\\MSG.TXT not found"), 1}),
    CaseName());

// A fault injected into a run on the game of make_game, and what the run leaves behind.
struct FaultCase {
  const char* name;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
  void (*inject)(FakePlatform&);
  std::string before_reports;                  // standard output up to the first report
  std::vector<std::string> reports;            // the texts of the reports, in order
  int status;                                  // the last report's error number
  std::map<std::string, std::string> changed;  // the files that differ afterwards, with their bytes
};

class FailureStopOnFake : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailureStopOnFake, ReportsClosesEverythingAndExits) {
  FakePlatform os;
  make_game(os);
  std::map<std::string, std::string> expected = os.files();
  GetParam().inject(os);

  const Outcome outcome = run(os);

  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(os.out(), with_reports(GetParam().before_reports, GetParam().reports, os.out()));
  for (const auto& [path, bytes] : GetParam().changed) expected[path] = bytes;
  EXPECT_EQ(os.files(), expected);
  // Closed by the stop itself, before it exits.
  EXPECT_EQ(os.open_files_at_exit(), std::vector<std::string>{});
  EXPECT_EQ(os.key_waits(), std::vector<std::size_t>{});  // standard output is not a terminal
}

const std::map<std::string, std::string> kLogged = {{kLog, kBlock}};
// A second copy of which only the first 10 bytes fitted: its record is not written, and the count
// still counts only the old record.
const std::map<std::string, std::string> kSecondCopyCut = {
    {kLog, kBlock},
    {kTexts, kOldTexts + encoded(kMessage) + encoded(kMessage).substr(0, 10)},
    {kPointers, le16(1) + record(2, 1, 4) + record(1, 5, kLength)}};

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureStopOnFake,
    ::testing::Values(
        FaultCase{"GenHstRead",
                  [](FakePlatform& os) {
                    os.fail(Call::read, {"gen.hst", 1}, ErrorNumber::device_io_error);
                  },
                  kBanner,
                  {"Device I/O error"},
                  57,
                  {}},
        FaultCase{"GameDirectoryProbe",
                  [](FakePlatform& os) {
                    os.fail(Call::open, {"~dovrane.$$$", 1}, ErrorNumber::disk_not_ready);
                  },
                  kBanner,
                  {"Disk not ready"},
                  71,
                  {}},
        FaultCase{"TextFileRead",
                  [](FakePlatform& os) {
                    os.fail(Call::read, {"dovrane.txt", 1}, ErrorNumber::permission_denied);
                  },
                  kBanner,
                  {"Permission denied"},
                  70,
                  {}},
        FaultCase{"LogOpen",
                  [](FakePlatform& os) {
                    os.fail(Call::open, {"dovrane.log", 1}, ErrorNumber::permission_denied);
                  },
                  kBanner + "\r\n",
                  {"Permission denied"},
                  70,
                  {}},
        FaultCase{"LogLock",
                  [](FakePlatform& os) {
                    os.fail(Call::lock, {"dovrane.log", 1}, ErrorNumber::permission_denied);
                  },
                  kBanner + "\r\n",
                  {"Permission denied"},
                  70,
                  {{kLog, ""}}},
        FaultCase{"LogDiskFull",
                  [](FakePlatform& os) {
                    os.short_write({"dovrane.log", 1}, 30);
                  },
                  kBanner + kEcho,
                  {"Disk full"},
                  61,
                  {{kLog, kBlock.substr(0, 30)}}},
        FaultCase{"QueueLock",
                  [](FakePlatform& os) {
                    os.fail(Call::lock, {"messpnt.ext", 1}, ErrorNumber::permission_denied);
                  },
                  kBanner + kEcho,
                  {"Permission denied"},
                  70,
                  kLogged},
        FaultCase{"MessExtDiskFull",
                  [](FakePlatform& os) {
                    os.short_write({"mess.ext", 2}, 10);
                  },
                  kBanner + kEcho,
                  {"Disk full"},
                  61,
                  kSecondCopyCut},
        FaultCase{"MessExtDiskFullThenQueueCloseFails",
                  [](FakePlatform& os) {
                    os.short_write({"mess.ext", 2}, 10);
                    os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                  },
                  kBanner + kEcho,
                  {"Disk full", "Device I/O error"},
                  57,
                  kSecondCopyCut},
        // Both message files are open: the first close fails, and the stop still closes the other.
        FaultCase{"CountReadThenFirstOfTwoClosesFails",
                  [](FakePlatform& os) {
                    os.fail(Call::read, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                    os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::disk_not_ready);
                  },
                  kBanner + kEcho,
                  {"Device I/O error", "Disk not ready"},
                  71,
                  kLogged}),
    CaseName());

TEST(FailurePositions, EachOpenReportsItsOwnCallSite) {
  auto position_of = [](const char* file, int occurrence, ErrorNumber error) {
    FakePlatform os;
    make_game(os);
    os.fail(Call::open, {file, occurrence}, error);
    run(os);
    const std::vector<std::string> positions = report_positions(os.out());
    EXPECT_EQ(positions.size(), 1u) << file << " " << occurrence;
    return positions.empty() ? std::string() : positions[0];
  };
  const std::string directory_probe = position_of("~dovrane.$$$", 1, ErrorNumber::disk_not_ready);
  const std::string gen_probe = position_of("gen.hst", 1, ErrorNumber::disk_not_ready);
  const std::string text_probe = position_of("dovrane.txt", 1, ErrorNumber::disk_not_ready);
  const std::string gen_read = position_of("gen.hst", 2, ErrorNumber::disk_not_ready);
  // The position belongs to the call site, whatever the error.
  EXPECT_EQ(position_of("~dovrane.$$$", 1, ErrorNumber::device_io_error), directory_probe);
  EXPECT_NE(directory_probe, gen_probe);
  EXPECT_NE(gen_probe, text_probe);
  EXPECT_NE(gen_probe, gen_read);
  EXPECT_NE(directory_probe, gen_read);
}

struct TerminalCase {
  const char* name;
  friend void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }
  bool stdin_terminal;
  bool stdout_terminal;
};

class KeyPrompt : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(KeyPrompt, OnlyWhenStdinAndStdoutAreBothTerminals) {
  FakePlatform os;
  make_game(os);
  os.set_terminals(GetParam().stdin_terminal, GetParam().stdout_terminal);
  os.fail(Call::read, {"gen.hst", 1}, ErrorNumber::device_io_error);

  const Outcome outcome = run(os);

  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.status, 57);
  const std::string report = with_reports(kBanner, {"Device I/O error"}, os.out());
  if (GetParam().stdin_terminal && GetParam().stdout_terminal) {
    EXPECT_EQ(os.out(), report + kPrompt + "\r\n");
    // The wait comes after the prompt and before the last line end.
    EXPECT_EQ(os.key_waits(), std::vector<std::size_t>{report.size() + kPrompt.size()});
  } else {
    EXPECT_EQ(os.out(), report);
    EXPECT_EQ(os.key_waits(), std::vector<std::size_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeyPrompt,
                         ::testing::Values(TerminalCase{"NeitherTerminal", false, false},
                                           TerminalCase{"OnlyStdin", true, false},
                                           TerminalCase{"OnlyStdout", false, true},
                                           TerminalCase{"BothTerminals", true, true}),
                         CaseName());

// The log's block is held back until the log is closed, and the log is closed right after it is
// held: no step of the run that can fail lies between. So the stop meets a held block only when
// something fails at that point; here a failure is raised directly while the block is held.
struct HeldCase {
  const char* name;
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
  void (*inject)(FakePlatform&);
  std::vector<std::string> reports;
  int status;
  std::string log_after;
};

class HeldBlock : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldBlock, TheStopWritesItOutBeforeExiting) {
  FakePlatform os;
  os.add_file("/Game/dovrane.log", "old text\x1a");
  GetParam().inject(os);
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  auto log = open_file(context, "C:\\GAME\\DOVRANE.LOG", OpenIntent::read_write_create);
  log->write_on_close(8, "block\r\n");

  int status = -1;
  try {
    context.fail(ErrorNumber::device_io_error, CallSite::current());
  } catch (const FakeExit& exit) {
    status = exit.status;
  }

  EXPECT_TRUE(failures.pending());
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(os.out(), with_reports("", GetParam().reports, os.out()));
  EXPECT_EQ(os.file("/Game/dovrane.log"), GetParam().log_after);
  EXPECT_EQ(os.open_files_at_exit(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HeldBlock,
    ::testing::Values(
        HeldCase{"Written", [](FakePlatform&) {}, {"Device I/O error"}, 57, "old textblock\r\n"},
        HeldCase{"DiskFullWhileWriting",
                 [](FakePlatform& os) {
                   os.short_write({"dovrane.log", 1}, 3);
                 },
                 {"Device I/O error", "Disk full"},
                 61,
                 "old textblo"},
        HeldCase{"CloseFails",
                 [](FakePlatform& os) {
                   os.fail(Call::close, {"dovrane.log", 1}, ErrorNumber::disk_not_ready);
                 },
                 {"Device I/O error", "Disk not ready"},
                 71,
                 "old textblock\r\n"}),
    CaseName());

// The runs above rely on the fake finding and opening files as the real platform does.
TEST(FakePlatformLookUp, MatchesTheRealRules) {
  FakePlatform os;
  os.add_file("/GAME/x", "upper");
  os.add_file("/Game/x", "mixed");
  os.add_file("/Game/ro", "read only", Mode::read_only);
  os.add_file("/Game/wo", "write only", Mode::write_only);
  os.add_file("/Game/no", "no access", Mode::none);
  os.set_current_directory("/Game");
  struct Case {
    std::vector<std::string> components;
    bool relative;
    OpenIntent intent;
    std::optional<ErrorNumber> error;
    Access access;
    std::string bytes;  // what reading the opened file gives
  };
  const std::vector<Case> cases = {
      {{"Game", "x"}, false, OpenIntent::read, {}, Access::read_only, "mixed"},  // exact spelling
      {{"game", "X"}, false, OpenIntent::read, {}, Access::read_only, "upper"},  // "GAME" < "Game"
      {{"x"}, true, OpenIntent::read, {}, Access::read_only, "mixed"},  // the current directory
      {{"nope", "x"}, false, OpenIntent::read, ErrorNumber::path_not_found, {}, ""},
      {{"Game", "x", "y"}, false, OpenIntent::update, ErrorNumber::path_not_found, {}, ""},
      {{"Game", "missing"}, false, OpenIntent::read, ErrorNumber::file_not_found, {}, ""},
      {{"Game"}, false, OpenIntent::read, ErrorNumber::path_file_access_error, {}, ""},
      {{}, false, OpenIntent::read, ErrorNumber::path_file_access_error, {}, ""},
      {{"ro"}, true, OpenIntent::update, {}, Access::read_only, "read only"},
      {{"ro"}, true, OpenIntent::read_write_create, ErrorNumber::path_file_access_error, {}, ""},
      {{"wo"}, true, OpenIntent::update, {}, Access::write_only, ""},
      {{"wo"}, true, OpenIntent::read, ErrorNumber::path_file_access_error, {}, ""},
      {{"no"}, true, OpenIntent::update, ErrorNumber::path_file_access_error, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.components));
    ResolvedPath path;
    path.from_working_directory = c.relative;
    path.components = c.components;
    const OpenResult opened = os.open(path, c.intent);
    EXPECT_EQ(opened.error, c.error);
    if (opened.error) continue;
    EXPECT_EQ(opened.access, c.access);
    std::string bytes(20, '\0');
    bytes.resize(os.read_at(opened.handle, 0, bytes.data(), bytes.size()).count);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(os.close(opened.handle), std::nullopt);
  }
  // A missing file opened for update is created with the spelling asked for.
  ResolvedPath created{'C', true, {"New.Bin"}};
  const OpenResult opened = os.open(created, OpenIntent::update);
  EXPECT_EQ(opened.error, std::nullopt);
  EXPECT_EQ(os.write_at(opened.handle, 2, "ab", 2).error, std::nullopt);
  EXPECT_EQ(os.close(opened.handle), std::nullopt);
  EXPECT_EQ(os.file("/Game/New.Bin"), std::string("\0\0ab", 4));
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dovrane::test
