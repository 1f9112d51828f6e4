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
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

// Runs the whole program against a fake platform and checks everything a run leaves behind:
// standard output, exit status, file bytes, open handles and key waits. A test builds a game in
// memory, may inject faults, and calls run, which turns either a normal return or the fake's exit
// exception into an Outcome. Output of failed runs is compared with a text rebuilt by
// with_reports, which borrows only the code positions from the actual output. File checks start
// from a snapshot taken before the run and change just the entries the run should alter, so an
// unexpected change anywhere else fails as well. The last group skips run and drives the failure
// stop directly with a held log block.
const std::string kPrompt = "\r\nHit any key to return to system";

// The game that most cases run on: /Game, run from inside it with no arguments. Slots 1 and 3 are
// in use, and the queue already holds one message of 4 bytes for slot 2.
const std::string kLog = "/Game/dovrane.log";
const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";
const std::string kOldTexts = "WXYZ";
// This is the form stored in mess.ext, with a bare carriage return after each line; the echo and
// the log block below carry the same lines with CR LF. The stamp line comes from the date and time
// in nextturn.hst, which stand there with no space between them.
const std::string kMessage =
    "<<< HOST message >>>\r"
    "Turn time stamp 12-22-2026 10:23:00\r"
    "Hello players\r"
    "Turn 12 is due\r";
// The length of kMessage, carriage returns included: 21 + 36 + 14 + 15 = 86. It goes into the
// records as each copy's length, so it has to change whenever kMessage does.
const int kLength = 86;
const std::string kEcho =
    "\r\n"
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello players\r\n"
    "Turn 12 is due\r\n"
    "\r\n";
// The same text as the echo without the blank lines around it, and closed by the separator.
const std::string kBlock =
    "<<< HOST message >>>\r\n"
    "Turn time stamp 12-22-2026 10:23:00\r\n"
    "Hello players\r\n"
    "Turn 12 is due\r\n" +
    kSeparator;

// Lays out the game the constants above describe. The order of the calls does not matter to the
// tests, but the contents do: the record for slot 2 covers bytes 1 to 4 of mess.ext, so the next
// copy starts at 5. /Other exists, without a gen.hst, for the screen that refuses such a
// directory.
void make_game(FakePlatform& os) {
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.add_file(kPointers, le16(1) + record(2, 1, 4));
  os.add_file(kTexts, kOldTexts);
  os.add_directory("/Other");
  os.set_current_directory("/Game");
}

struct Outcome {
  int status;
  bool stopped;  // ended through exit_process, not by returning
};

// The fake ends a process by throwing FakeExit, which is caught here so that a test can go on and
// look at the platform afterwards. Both paths deliver a status, and only the flag tells them
// apart; a test that expects a normal end has to check both.
Outcome run(FakePlatform& os) {
  try {
    return {run_dovrane(os), false};
  } catch (const FakeExit& exit) {
    return {exit.status, true};
  }
}

// The code positions that the failure reports in `out` show, in order.
std::vector<std::string> report_positions(const std::string& out) {
  // Group 1 is the bare position. The pattern also demands the CR LF behind it, so a report whose
  // line goes on after the position is not picked up.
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
    // With fewer positions than texts the placeholder is used, which no real report matches, so
    // the caller's comparison fails instead of the index running past the end. Surplus reports in
    // the output fail too, because nothing is added for them.
    expected += failure_report(texts[i], i < positions.size() ? positions[i] : "(no position)");
  }
  return expected;
}

// The queue files and the log do not exist beforehand, so the run has to create them. With /NTS
// the message has no stamp line, which makes each copy 21 + 14 + 15 = 50 bytes long.
TEST(InProcessRun, TypicalRunWithNewMessageFiles) {
  FakePlatform os;
  os.add_file("/Game/gen.hst", gen_hst({1, 0, 1}));
  os.add_file("/Game/nextturn.hst", "12-22-202610:23:00");
  os.add_file("/Game/dovrane.txt", "Hello players\r\nTurn 12 is due\r\n");
  os.set_command_tail("C:\\GAME /NTS");
  // Taken before the run, so the three input files remain in the expectation and must come through
  // unchanged.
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
  // One copy for each slot in use, 1 and 3, with identical bytes.
  expected["/Game/mess.ext"] = encoded(message) + encoded(message);
  // A count of 2, then the slot, the start position counted from 1 and the length of each copy:
  // the first fills bytes 1 to 50, so the second starts at 51.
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
  // The count rises from 1 to 3 and the old record stays in front. Behind the 4 old bytes the copy
  // for slot 1 starts at 5, and the one for slot 3 at 5 + 86 = 91.
  expected[kPointers] =
      le16(3) + record(2, 1, 4) + record(1, 5, kLength) + record(3, 5 + kLength, kLength);
  EXPECT_EQ(os.files(), expected);
  EXPECT_EQ(os.open_files(), std::vector<std::string>{});
}

struct ScreenCase {
  const char* name;
  const char* tail;
  std::string out;
  int status;
};

class InProcessScreen : public ::testing::TestWithParam<ScreenCase> {};

// These command lines end the run before any work: it returns normally, and the snapshot shows
// that not even a log was created.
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

// Asking for help ends with status 0, also behind a valid game directory, while a refused command
// line ends with 1. In the last case the name is given in lower case and without a directory, yet
// the screen shows it in capitals and joined to the game directory.
INSTANTIATE_TEST_SUITE_P(
    Screens, InProcessScreen,
    ::testing::Values(ScreenCase{.name = "Help", .tail = "?", .out = kBanner + kUsage, .status = 0},
                      ScreenCase{
                          .name = "SlashHelp", .tail = "/?", .out = kBanner + kUsage, .status = 0},
                      ScreenCase{.name = "HelpAfterGameDirectory",
                                 .tail = "c:\\game ?",
                                 .out = kBanner + kUsage,
                                 .status = 0},
                      ScreenCase{.name = "BadSwitch",
                                 .tail = "/X",
                                 .out = error_screen("Invalid parameter"),
                                 .status = 1},
                      ScreenCase{.name = "ThirdPositional",
                                 .tail = "C:\\GAME A B",
                                 .out = error_screen("Invalid parameter"),
                                 .status = 1},
                      ScreenCase{.name = "MissingGameDirectory",
                                 .tail = "C:\\NOWHERE",
                                 .out = error_screen("Invalid game directory"),
                                 .status = 1},
                      ScreenCase{.name = "DirectoryWithoutGenHst",
                                 .tail = "C:\\OTHER",
                                 .out = error_screen("Invalid game directory"),
                                 .status = 1},
                      ScreenCase{.name = "MissingTextFile",
                                 .tail = "C:\\GAME msg.txt",
                                 .out = error_screen("File C:\\GAME\\MSG.TXT not found"),
                                 .status = 1}),
    case_name);

// A fault injected into a run on the game of make_game, and what the run leaves behind.
struct FaultCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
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
  // The fault is set after the snapshot and before the run; setting up the game therefore cannot
  // use up the call number that the fault waits for.
  GetParam().inject(os);

  const Outcome outcome = run(os);

  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(os.out(), with_reports(GetParam().before_reports, GetParam().reports, os.out()));
  // Only the named files are replaced or added. Every other file must still have its bytes from
  // before the run.
  for (const auto& [path, bytes] : GetParam().changed) expected[path] = bytes;
  EXPECT_EQ(os.files(), expected);
  // Closed by the stop itself, before it exits.
  EXPECT_EQ(os.open_files_at_exit(), std::vector<std::string>{});
  EXPECT_EQ(os.key_waits(), std::vector<std::size_t>{});  // standard output is not a terminal
}

// For failures after the log block is written and before any byte of the queue changes.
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
        FaultCase{.name = "GenHstRead",
                  .inject =
                      [](FakePlatform& os) {
                        os.fail(Call::read, {"gen.hst", 1}, ErrorNumber::device_io_error);
                      },
                  .before_reports = kBanner,
                  .reports = {"Device I/O error"},
                  .status = 57,
                  .changed = {}},
        FaultCase{.name = "GameDirectoryProbe",
                  .inject =
                      [](FakePlatform& os) {
                        // This open comes before the one of gen.hst. Nothing is listed as changed,
                        // so a failed probe must leave no file behind.
                        os.fail(Call::open, {"~dovrane.$$$", 1}, ErrorNumber::disk_not_ready);
                      },
                  .before_reports = kBanner,
                  .reports = {"Disk not ready"},
                  .status = 71,
                  .changed = {}},
        FaultCase{.name = "TextFileRead",
                  .inject =
                      [](FakePlatform& os) {
                        os.fail(Call::read, {"dovrane.txt", 1}, ErrorNumber::permission_denied);
                      },
                  .before_reports = kBanner,
                  .reports = {"Permission denied"},
                  .status = 70,
                  .changed = {}},
        FaultCase{.name = "LogOpen",
                  .inject =
                      [](FakePlatform& os) {
                        // The open fails before the log is created, so no log appears; in the next
                        // case the open succeeds and only the lock fails, which leaves an empty
                        // one.
                        os.fail(Call::open, {"dovrane.log", 1}, ErrorNumber::permission_denied);
                      },
                  .before_reports = kBanner + "\r\n",
                  .reports = {"Permission denied"},
                  .status = 70,
                  .changed = {}},
        FaultCase{.name = "LogLock",
                  .inject =
                      [](FakePlatform& os) {
                        os.fail(Call::lock, {"dovrane.log", 1}, ErrorNumber::permission_denied);
                      },
                  .before_reports = kBanner + "\r\n",
                  .reports = {"Permission denied"},
                  .status = 70,
                  .changed = {{kLog, ""}}},
        FaultCase{.name = "LogDiskFull",
                  .inject =
                      [](FakePlatform& os) {
                        // The full echo is out before the block is written, and the 30 bytes that
                        // fitted stay in the log.
                        os.short_write({"dovrane.log", 1}, 30);
                      },
                  .before_reports = kBanner + kEcho,
                  .reports = {"Disk full"},
                  .status = 61,
                  .changed = {{kLog, kBlock.substr(0, 30)}}},
        FaultCase{.name = "QueueLock",
                  .inject =
                      [](FakePlatform& os) {
                        os.fail(Call::lock, {"messpnt.ext", 1}, ErrorNumber::permission_denied);
                      },
                  .before_reports = kBanner + kEcho,
                  .reports = {"Permission denied"},
                  .status = 70,
                  .changed = kLogged},
        FaultCase{.name = "MessExtDiskFull",
                  .inject =
                      [](FakePlatform& os) {
                        // Each copy is a write of its own, so the second write to mess.ext is the
                        // copy for slot 3. The one for slot 1 is complete and its record written,
                        // but the count is still 1 and does not include it.
                        os.short_write({"mess.ext", 2}, 10);
                      },
                  .before_reports = kBanner + kEcho,
                  .reports = {"Disk full"},
                  .status = 61,
                  .changed = kSecondCopyCut},
        FaultCase{.name = "MessExtDiskFullThenQueueCloseFails",
                  .inject =
                      [](FakePlatform& os) {
                        os.short_write({"mess.ext", 2}, 10);
                        // This close is made by the stop while it handles the full disk. It gives
                        // a second report, and the status follows that last one: 57 rather than
                        // 61.
                        os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                      },
                  .before_reports = kBanner + kEcho,
                  .reports = {"Disk full", "Device I/O error"},
                  .status = 57,
                  .changed = kSecondCopyCut},
        // Both message files are open: the first close fails, and the stop still closes the other.
        FaultCase{.name = "CountReadThenFirstOfTwoClosesFails",
                  .inject =
                      [](FakePlatform& os) {
                        os.fail(Call::read, {"messpnt.ext", 1}, ErrorNumber::device_io_error);
                        os.fail(Call::close, {"messpnt.ext", 1}, ErrorNumber::disk_not_ready);
                      },
                  .before_reports = kBanner + kEcho,
                  .reports = {"Device I/O error", "Disk not ready"},
                  .status = 71,
                  .changed = kLogged}),
    case_name);

TEST(FailurePositions, EachOpenReportsItsOwnCallSite) {
  // Runs a fresh game with a single fault and returns the position its report shows. The
  // occurrence picks the call on that file, counted from 1. Without exactly one report the
  // expectation fails, and an empty string keeps the index in bounds when there is none.
  auto position_of = [](const char* file, int occurrence, ErrorNumber error,
                        Call call = Call::open) {
    FakePlatform os;
    make_game(os);
    os.fail(call, {file, occurrence}, error);
    run(os);
    const std::vector<std::string> positions = report_positions(os.out());
    EXPECT_EQ(positions.size(), 1u) << file << " " << occurrence;
    return positions.empty() ? std::string() : positions[0];
  };
  const std::string directory_probe = position_of("~dovrane.$$$", 1, ErrorNumber::disk_not_ready);
  const std::string gen_probe = position_of("gen.hst", 1, ErrorNumber::disk_not_ready);
  const std::string text_probe = position_of("dovrane.txt", 1, ErrorNumber::disk_not_ready);
  // The probe's file is the one read: its read is a call site of its own.
  const std::string gen_read = position_of("gen.hst", 1, ErrorNumber::disk_not_ready, Call::read);
  // The position belongs to the call site, whatever the error.
  EXPECT_EQ(position_of("~dovrane.$$$", 1, ErrorNumber::device_io_error), directory_probe);
  EXPECT_NE(directory_probe, gen_probe);
  EXPECT_NE(gen_probe, text_probe);
  EXPECT_NE(gen_probe, gen_read);
  EXPECT_NE(directory_probe, gen_read);
}

struct TerminalCase {
  const char* name;
  bool stdin_terminal;
  bool stdout_terminal;
};

class KeyPrompt : public ::testing::TestWithParam<TerminalCase> {};

// The same failure is raised for each pair of settings, so the report itself must be identical and
// only the part behind it may differ.
TEST_P(KeyPrompt, OnlyWhenStdinAndStdoutAreBothTerminals) {
  FakePlatform os;
  make_game(os);
  os.set_terminals(GetParam().stdin_terminal, GetParam().stdout_terminal);
  // Any failure that reaches the stop would do; this one comes early, when just the banner has
  // been printed.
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

INSTANTIATE_TEST_SUITE_P(
    Terminals, KeyPrompt,
    ::testing::Values(
        TerminalCase{.name = "NeitherTerminal", .stdin_terminal = false, .stdout_terminal = false},
        TerminalCase{.name = "OnlyStdin", .stdin_terminal = true, .stdout_terminal = false},
        TerminalCase{.name = "OnlyStdout", .stdin_terminal = false, .stdout_terminal = true},
        TerminalCase{.name = "BothTerminals", .stdin_terminal = true, .stdout_terminal = true}),
    case_name);

// The log's block is held back until the log is synced (which writes it first) and closed, right
// after it is held: no step of the run that can fail lies between. So the stop meets a held block
// only when something fails at that point; here a failure is raised directly while it is held.
struct HeldCase {
  const char* name;
  // Applied before the log is opened, so call numbers count from that open.
  void (*inject)(FakePlatform&);
  std::vector<std::string> reports;
  int status;
  std::string log_after;
};

class HeldBlock : public ::testing::TestWithParam<HeldCase> {};

// The objects are wired by hand instead of through run_dovrane, because the test needs to fail at
// the moment the block is held.
TEST_P(HeldBlock, TheStopWritesItOutBeforeExiting) {
  FakePlatform os;
  os.add_file("/Game/dovrane.log", "old text\x1a");
  GetParam().inject(os);
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  const GameDirectory directory = open_game_directory(context);
  // The handle is declared outside the try block and so outlives the exit. That it is no longer
  // open at the exit is thus the work of the stop, not of a destructor.
  auto log = open_file(context, directory, "DOVRANE.LOG", OpenIntent::read_write_create);
  // Offset 8 is the 0x1a byte just behind the 8 characters of the old text, so the block
  // overwrites it. When only 3 bytes fit, the file ends as "old textblo".
  log->write_on_close(8, "block\r\n");

  // Stays -1 if the call below returns instead of exiting, which no case expects.
  int status = -1;
  try {
    context.fail(ErrorNumber::device_io_error, CallSite::current());
  } catch (const FakeExit& exit) {
    status = exit.status;
  }

  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(os.out(), with_reports("", GetParam().reports, os.out()));
  EXPECT_EQ(os.file("/Game/dovrane.log"), GetParam().log_after);
  EXPECT_EQ(os.open_files_at_exit(), std::vector<std::string>{});
}

// The raised error is reported first in each case, and a fault while the block is written or the
// log closed adds a second report that sets the status. A failing close leaves the block complete,
// since it is written before the close.
INSTANTIATE_TEST_SUITE_P(
    Stops, HeldBlock,
    ::testing::Values(
        HeldCase{.name = "Written",
                 .inject = [](FakePlatform&) {},
                 .reports = {"Device I/O error"},
                 .status = 57,
                 .log_after = "old textblock\r\n"},
        HeldCase{.name = "DiskFullWhileWriting",
                 .inject =
                     [](FakePlatform& os) {
                       os.short_write({"dovrane.log", 1}, 3);
                     },
                 .reports = {"Device I/O error", "Disk full"},
                 .status = 61,
                 .log_after = "old textblo"},
        HeldCase{.name = "CloseFails",
                 .inject =
                     [](FakePlatform& os) {
                       os.fail(Call::close, {"dovrane.log", 1}, ErrorNumber::disk_not_ready);
                     },
                 .reports = {"Device I/O error", "Disk not ready"},
                 .status = 71,
                 .log_after = "old textblock\r\n"}),
    case_name);

}  // namespace
}  // namespace dovrane::test
