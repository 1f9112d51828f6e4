// Every system call of a typical delivery that touches the game directory, failed in turn by
// strace's fault injection: with EIO, ENOSPC and EINTR, and by SIGKILL on entry. Each faulted run
// must end in a well-formed screen and exit status; a run that exits 0 has queued the message
// once, and any other has queued nothing (a run killed after the count's write has queued it
// once: no program can report anything after its own death). The next normal run must then exit 0
// and queue the message once more.
//
// The same for every call of a retraction by dovrane-queue --retract: a run that exits 0 has taken
// the newest message back and logged it, any other has left the queue as it was (its block may be
// in the log), and the queue stays sound either way; the next normal retraction takes back one
// message more.
//
// The calls are found by tracing a clean run (`strace -y` names the file behind each descriptor)
// and counted per system call, as strace's `when=N` counts them.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"
#include "support/strace_calls.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;

// ---- The scenarios: two typical deliveries, run from inside the game directory ----

struct Scenario {
  const char* name;
  std::function<void(const ScratchDir&)> write;  // the game directory "game" before the run
  std::vector<std::string> args;
  std::string message;       // the message that the run composes, each line ending in CR
  std::vector<int> slots;    // the slots in use, in order
  std::string old_pointers;  // messpnt.ext before the run ("" when missing)
  std::string old_texts;     // mess.ext before the run
};

const std::string kOldLog = "Earlier\r\n" + std::string(40, '-') + "\r\n";

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

std::vector<Scenario> scenarios() {
  return {
      // A game with queued messages and a log: the message is appended.
      {"Append",
       [](const ScratchDir& dir) {
         write_game(dir, "game", {1, 0, 1}, std::string("12-22-202610:23:00"));
         dir.write("game/dovrane.txt", "AB\r\nC\r\n");
         dir.write("game/dovrane.log", kOldLog);
         dir.write("game/messpnt.ext", le16(1) + record(2, 1, 5));
         dir.write("game/mess.ext", encoded("AB\rC\r"));
       },
       {"/NDT", "/NTS"},
       "AB\rC\r",
       {1, 3},
       le16(1) + record(2, 1, 5),
       encoded("AB\rC\r")},
      // A new game: nextturn.hst, the log and both message files are created.
      {"FirstDelivery",
       [](const ScratchDir& dir) {
         write_game(dir, "game", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -1}, std::nullopt);
         dir.write("game/dovrane.txt", "Hello\r\n");
       },
       {},
       "<<< HOST message >>>\rTurn time stamp " + std::string(10, '\0') + " " +
           std::string(8, '\0') + "\rHello\r",
       {2, 11},
       "",
       ""},
  };
}

// ---- The queue, decoded independently of the program ----

struct QueueFiles {
  std::string pointers;  // "" when missing
  std::string texts;
};

QueueFiles read_queue(const ScratchDir& dir) {
  return {dir.exists("game/messpnt.ext") ? dir.read("game/messpnt.ext") : "",
          dir.exists("game/mess.ext") ? dir.read("game/mess.ext") : ""};
}

// What the queue holds compared with the scenario's old queue: nothing new, or the message
// queued `times` times behind it; std::nullopt when it is neither (a broken queue).
std::optional<int> deliveries_in(const Scenario& s, const QueueFiles& now) {
  const std::int64_t old_count = s.old_pointers.empty() ? 0 : le_signed(s.old_pointers, 0, 2);
  const std::int64_t count = le_signed(now.pointers, 0, 2);
  const std::size_t old_records = 2 + 8 * static_cast<std::size_t>(old_count);
  std::int64_t next = 1;
  if (old_count > 0) {
    const std::size_t last = old_records - 8;
    next = le_signed(s.old_pointers, last + 2, 4) + le_signed(s.old_pointers, last + 6, 2);
  }
  const auto kept = static_cast<std::size_t>(next - 1);
  // Everything before the old next free position, and the old records, stay as they were.
  if (now.texts.substr(0, kept) != s.old_texts.substr(0, kept)) return std::nullopt;
  if (old_count > 0 && now.pointers.substr(2, old_records - 2) != s.old_pointers.substr(2))
    return std::nullopt;
  const auto per_delivery = static_cast<std::int64_t>(s.slots.size());
  if (count < old_count || (count - old_count) % per_delivery != 0) return std::nullopt;
  const std::string copy = encoded(s.message);
  for (std::int64_t i = 0; i < count - old_count; ++i) {
    const std::size_t at = old_records + 8 * static_cast<std::size_t>(i);
    const std::int64_t start = next + i * static_cast<std::int64_t>(copy.size());
    if (now.pointers.size() < at + 8 ||
        le_signed(now.pointers, at, 2) != s.slots[static_cast<std::size_t>(i % per_delivery)] ||
        le_signed(now.pointers, at + 2, 4) != start ||
        le_signed(now.pointers, at + 6, 2) != static_cast<std::int64_t>(copy.size()) ||
        now.texts.substr(static_cast<std::size_t>(start - 1), copy.size()) != copy)
      return std::nullopt;
  }
  return static_cast<int>((count - old_count) / per_delivery);
}

std::string describe(const QueueFiles& queue) {
  return "messpnt.ext " + ::testing::PrintToString(queue.pointers) + ", mess.ext " +
         ::testing::PrintToString(queue.texts);
}

// ---- strace ----

// One system call of the clean run that touches the game directory.
struct TracedCall {
  std::string name;          // as strace names it ("pwrite64")
  int number = 0;            // counted from 1 among all calls of that name, as when=N counts
  std::string file;          // the name in the game directory; "" for the directory itself
  std::string line;          // strace's line, for the messages
  bool creates = false;      // an openat with O_CREAT
  bool count_write = false;  // the write of the record count
  bool last_close_of_pointers = false;
  bool after_count_write = false;  // an earlier call of the run wrote the record count
};

// The calls of `trace` (strace -f -y output) that touch `game`, in order.
std::vector<TracedCall> calls_on(const std::string& trace, const std::string& game) {
  std::vector<TracedCall> calls;
  for (const StraceCall& traced : parse_strace(trace)) {
    if (traced.path.empty() || !lies_in(traced.path, game)) continue;
    TracedCall call;
    call.name = traced.name;
    call.number = traced.number;
    call.file = traced.path == game ? "" : traced.path.substr(game.size() + 1);
    call.line = traced.line;
    call.creates = traced.name == "openat" && traced.args.find("O_CREAT") != std::string::npos;
    call.count_write = traced.name == "pwrite64" && call.file == "messpnt.ext" &&
                       traced.write_offset() == 0 && traced.write_size() == 2;
    calls.push_back(call);
  }
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->name == "close" && it->file == "messpnt.ext") {
      it->last_close_of_pointers = true;
      break;
    }
  }
  return calls;
}

// ---- The faults and what each must give ----

enum class Fault { eio, enospc, eintr, sigkill };

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::eio:
      return "EIO";
    case Fault::enospc:
      return "ENOSPC";
    case Fault::eintr:
      return "EINTR";
    case Fault::sigkill:
      return "SIGKILL";
  }
  return "?";
}

void PrintTo(Fault fault, std::ostream* os) {
  *os << fault_name(fault);
}

std::string injection(Fault fault, const TracedCall& call) {
  const std::string what =
      fault == Fault::sigkill ? "signal=SIGKILL" : std::string("error=") + fault_name(fault);
  return "inject=" + call.name + ":" + what + ":when=" + std::to_string(call.number);
}

// The texts of the error numbers that a failure stop may show.
const std::map<int, std::string> kErrorTexts = {
    {5, "Illegal function call"}, {6, "Overflow"},
    {7, "Out of memory"},         {53, "File not found"},
    {57, "Device I/O error"},     {61, "Disk full"},
    {63, "Bad record number"},    {64, "Bad file name"},
    {67, "Too many files"},       {68, "Device unavailable"},
    {70, "Permission denied"},    {71, "Disk not ready"},
    {72, "Disk-media error"},     {75, "Path/File access error"},
    {76, "Path not found"},
};

// Whether `out` is a screen that a run may end with for the exit status: the whole normal run for
// 0, the error and usage screen for 1, else the banner, what came before the failure, and one
// report of that error number.
bool well_formed(const RunResult& run, const std::string& normal_out) {
  if (run.exit_status == 0) return run.out == normal_out;
  if (run.exit_status == 1) {
    const std::string prefix = kBanner + "\r\n Error: ";
    const std::string suffix = "\r\n" + kUsage;
    if (run.out.size() < prefix.size() + suffix.size() || run.out.rfind(prefix, 0) != 0 ||
        run.out.compare(run.out.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string text =
        run.out.substr(prefix.size(), run.out.size() - prefix.size() - suffix.size());
    return text == "Invalid game directory" ||
           (text.rfind("File ", 0) == 0 && text.size() > 15 &&
            text.compare(text.size() - 10, 10, " not found") == 0);
  }
  auto found = kErrorTexts.find(run.exit_status);
  if (found == kErrorTexts.end()) return false;
  const std::string report = masked_report(found->second);
  const std::string out = masked(run.out);
  for (const std::string& before : {kBanner, kBanner + "\r\n", normal_out})
    if (out == before + report) return true;
  return false;
}

// The exit status that the platform's error table fixes for `fault` at `call`, where it fixes
// one without regard to the step of the run; nullopt where only the checks of every run apply.
std::optional<int> fixed_status(Fault fault, const TracedCall& call) {
  if (call.file.empty()) {
    // The directory listing: its own failures are 57 for EIO, but a failed close of a directory
    // that was read to its end loses nothing, and what ENOSPC gives depends on whose open asked.
    if (fault == Fault::eintr) return 0;
    if (fault == Fault::eio && call.name != "close") return 57;
    return std::nullopt;
  }
  switch (fault) {
    case Fault::eintr:
      return 0;  // retried everywhere
    case Fault::eio:
      // Once the count is on the disk a failed close changes nothing.
      return call.last_close_of_pointers ? 0 : 57;
    case Fault::enospc:
      if (call.name == "pwrite64" || call.name == "fdatasync") return 61;
      if (call.creates) return 67;
      if (call.name == "newfstatat" || call.name == "fstat") return 75;
      if (call.name == "flock") return 70;
      if (call.last_close_of_pointers) return 0;
      return std::nullopt;
    case Fault::sigkill:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether the program is built with AddressSanitizer, whose runtime checks memory by writing to
// pipes of its own and closing them, a varying number of times from run to run: strace's count of
// writes and closes then does not name the same call in two runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerCallsToo = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerCallsToo = true;
#else
constexpr bool kSanitizerCallsToo = false;
#endif
#else
constexpr bool kSanitizerCallsToo = false;
#endif

// Runs of a scenario, through strace when asked; skips where strace cannot inject.
class StraceRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (strace_binary().empty())
      GTEST_SKIP() << "strace is not installed: the sweep needs its fault injection";
    // Can strace trace and inject here at all (ptrace may be forbidden in a container)?
    Invocation probe;
    probe.args = {"/?"};
    const RunResult result =
        run_under_strace(probe,
                         {"-f", "-e", "trace=getpid", "-e", "inject=getpid:error=EIO:when=1000"},
                         "/dev/null")
            .result;
    if (result.exit_status != 0)
      GTEST_SKIP() << "strace cannot trace or inject here (exit status " << result.exit_status
                   << ", signal " << result.signal << "), ptrace is probably not permitted";
  }

  // Runs the scenario's command in the game directory.
  static RunResult run_in(const ScratchDir& dir, const Scenario& s) {
    return run_binary(command_in(dir, s));
  }

  // The same through strace with `options`, its trace written to `trace_file`.
  static RunResult run_traced_in(const ScratchDir& dir, const Scenario& s,
                                 const std::vector<std::string>& options,
                                 const std::string& trace_file = "/dev/null") {
    return run_under_strace(command_in(dir, s), options, trace_file).result;
  }

 private:
  static Invocation command_in(const ScratchDir& dir, const Scenario& s) {
    Invocation run;
    run.cwd = dir / "game";
    run.args = s.args;
    return run;
  }
};

class FaultSweep : public StraceRuns,
                   public ::testing::WithParamInterface<std::tuple<Scenario, Fault, bool>> {};

TEST_P(FaultSweep, EveryCallFailedInTurn) {
  const auto& [scenario, fault, listing] = GetParam();

  // The clean run: what it shows and queues, and the calls it makes.
  ScratchDir clean;
  scenario.write(clean);
  const std::string game = fs::canonical(clean / "game").string();
  const std::string trace_file = clean / "trace";
  const RunResult traced =
      run_traced_in(clean, scenario, {"-f", "-y", "-e", "trace=%file,%desc"}, trace_file);
  ASSERT_EQ(traced.exit_status, 0) << traced.out;
  const std::string normal_out = traced.out;
  ASSERT_EQ(deliveries_in(scenario, read_queue(clean)), 1) << describe(read_queue(clean));
  std::ifstream in(trace_file);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<TracedCall> calls;
  bool count_written = false;  // by an earlier call of the run, of either kind
  for (TracedCall call : calls_on(trace, game)) {
    call.after_count_write = count_written;
    count_written = count_written || call.count_write;
    if (call.file.empty() == listing) calls.push_back(call);
  }
  ASSERT_FALSE(calls.empty()) << trace;
  for (const TracedCall& call : calls) {
    // The sanitizer build's writes and closes are counted with its runtime's own: the normal
    // build sweeps them.
    if (kSanitizerCallsToo && (call.name == "write" || call.name == "close")) continue;
    SCOPED_TRACE(std::string(fault_name(fault)) + " at " + call.name + " number " +
                 std::to_string(call.number) + ": " + call.line);
    ScratchDir dir;
    scenario.write(dir);

    const RunResult faulted = run_traced_in(
        dir, scenario, {"-f", "-e", "trace=" + call.name, "-e", injection(fault, call)});

    const QueueFiles after = read_queue(dir);
    const std::optional<int> queued = deliveries_in(scenario, after);
    ASSERT_TRUE(queued.has_value()) << describe(after);
    const bool killed = faulted.signal == SIGKILL || faulted.exit_status == 128 + SIGKILL;
    if (fault == Fault::sigkill) {
      EXPECT_TRUE(killed) << faulted.exit_status << " " << faulted.signal;
      // Killed before the count's write nothing is queued; after it, the message is queued once;
      // at the write itself, whether it happened is strace's to decide.
      if (!call.count_write) {
        EXPECT_EQ(*queued, call.after_count_write ? 1 : 0);
      }
    } else {
      EXPECT_FALSE(killed);
      EXPECT_TRUE(well_formed(faulted, normal_out))
          << "status " << faulted.exit_status << ", output "
          << ::testing::PrintToString(faulted.out);
      if (auto status = fixed_status(fault, call)) {
        EXPECT_EQ(faulted.exit_status, *status);
      }
      EXPECT_EQ(*queued, faulted.exit_status == 0 ? 1 : 0) << describe(after);
    }

    const RunResult next = run_in(dir, scenario);

    EXPECT_EQ(next.exit_status, 0);
    EXPECT_EQ(next.out, normal_out);
    const QueueFiles final_queue = read_queue(dir);
    EXPECT_EQ(deliveries_in(scenario, final_queue), *queued + 1) << describe(final_queue);
  }
}

std::string sweep_name(const ::testing::TestParamInfo<std::tuple<Scenario, Fault, bool>>& param) {
  return std::string(std::get<0>(param.param).name) + "_" + fault_name(std::get<1>(param.param)) +
         (std::get<2>(param.param) ? "_Listing" : "_Files");
}

INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Fault::eio, Fault::enospc,
                                                              Fault::eintr, Fault::sigkill),
                                            ::testing::Bool()),
                         sweep_name);

// ---- The retraction ----

// The game: slots 1 and 3 in use, "AB" and "C" queued for slot 2, then "Reminder" for slots 1 and
// 3, the log ending in the block of the run that sent "Reminder". A retraction takes back the
// second message (the count goes from 3 to 1), the next one the first (to 0).
const std::string kRetractRecords = record(2, 1, 5) + record(1, 6, 9) + record(3, 15, 9);
const std::string kRetractTexts =
    encoded("AB\rC\r") + encoded("Reminder\r") + encoded("Reminder\r");
const std::string kMaskedTime = "##-##-#### ##:##:##";
const std::string kReminderBlock = "Taken back at " + kMaskedTime +
                                   ":\r\nReminder\r\nFrom: 1, 3\r\n" + std::string(40, '-') +
                                   "\r\n";
const std::string kAbBlock =
    "Taken back at " + kMaskedTime + ":\r\nAB\r\nC\r\nFrom: 2\r\n" + std::string(40, '-') + "\r\n";
const std::string kRetracted =
    "count: 1 (was 3)\ntaken back: players 1, 3; records 2 to 3\n    | Reminder\n";

// The log as the run that sent "Reminder" left it: its block is the newest.
const std::string kRetractLog = kOldLog + "Reminder\r\n" + std::string(40, '-') + "\r\n";

void write_retract_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.log", kRetractLog);
  dir.write("game/messpnt.ext", le16(3) + kRetractRecords);
  dir.write("game/mess.ext", kRetractTexts);
}

// The log with the time of each retraction block masked: "Taken back at ##-##-#### ##:##:##:".
std::string masked_times(std::string log) {
  const std::string marker = "Taken back at ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t time = at + marker.size();
    if (time + kMaskedTime.size() <= log.size()) log.replace(time, kMaskedTime.size(), kMaskedTime);
  }
  return log;
}

// How many messages the queue has lost against the game's own: 0 or 1 (the second message taken
// back) or 2; nullopt for anything else, which no retraction may leave.
std::optional<int> taken_back_in(const QueueFiles& queue) {
  if (queue.texts != kRetractTexts || queue.pointers.substr(2) != kRetractRecords)
    return std::nullopt;
  const std::int64_t count = le_signed(queue.pointers, 0, 2);
  if (count == 3) return 0;
  if (count == 1) return 1;
  if (count == 0) return 2;
  return std::nullopt;
}

class RetractFaultSweep : public StraceRuns, public ::testing::WithParamInterface<Fault> {
 protected:
  static Invocation retract_in(const ScratchDir& dir) {
    Invocation run;
    run.program = dovrane_queue_binary();
    run.cwd = dir / "game";
    run.args = {"--retract"};
    return run;
  }
};

TEST_P(RetractFaultSweep, EveryCallFailedInTurn) {
  const Fault fault = GetParam();

  ScratchDir clean;
  write_retract_game(clean);
  const std::string game = fs::canonical(clean / "game").string();
  const std::string trace_file = clean / "trace";
  const RunResult traced =
      run_under_strace(retract_in(clean), {"-f", "-y", "-e", "trace=%file,%desc"}, trace_file)
          .result;
  ASSERT_EQ(traced.exit_status, 0) << traced.err;
  ASSERT_EQ(traced.out, kRetracted);
  ASSERT_EQ(taken_back_in(read_queue(clean)), 1);
  ASSERT_EQ(masked_times(clean.read("game/dovrane.log")), kRetractLog + kReminderBlock);
  std::ifstream in(trace_file);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<TracedCall> calls = calls_on(trace, game);
  ASSERT_GT(calls.size(), 20u) << trace;

  bool count_written = false;  // by an earlier call than this one
  for (const TracedCall& call : calls) {
    if (kSanitizerCallsToo && (call.name == "write" || call.name == "close")) continue;
    SCOPED_TRACE(std::string(fault_name(fault)) + " at " + call.name + " number " +
                 std::to_string(call.number) + ": " + call.line);
    ScratchDir dir;
    write_retract_game(dir);

    const RunResult faulted =
        run_under_strace(retract_in(dir),
                         {"-f", "-e", "trace=" + call.name, "-e", injection(fault, call)},
                         "/dev/null")
            .result;

    const QueueFiles after = read_queue(dir);
    const std::optional<int> taken = taken_back_in(after);
    ASSERT_TRUE(taken == 0 || taken == 1) << describe(after);
    const std::string log = masked_times(dir.read("game/dovrane.log"));
    EXPECT_TRUE(log == kRetractLog || log == kRetractLog + kReminderBlock) << log;
    // Taken back only with its block in the log.
    if (*taken == 1) {
      EXPECT_EQ(log, kRetractLog + kReminderBlock);
    }
    const bool killed = faulted.signal == SIGKILL || faulted.exit_status == 128 + SIGKILL;
    if (fault == Fault::sigkill) {
      EXPECT_TRUE(killed) << faulted.exit_status << " " << faulted.signal;
      if (!call.count_write) {
        EXPECT_EQ(*taken, count_written ? 1 : 0);
      }
    } else {
      EXPECT_FALSE(killed);
      if (fault == Fault::eintr) {
        EXPECT_EQ(faulted.exit_status, 0);
      }
      if (faulted.exit_status == 0) {
        EXPECT_EQ(faulted.out, kRetracted);
        EXPECT_EQ(faulted.err, "");
        EXPECT_EQ(*taken, 1);
      } else if (faulted.exit_status == 1) {
        // An open that fails for a reason of no class of its own is "File not found" (53): a
        // mess.ext not found is an empty one, and the queue reads as unsound; a log not found
        // shows no run, and the border of the newest message is not certain. Nothing is taken
        // back either way.
        EXPECT_EQ(call.name, "openat");
        EXPECT_EQ(fault, Fault::enospc);
        EXPECT_EQ(faulted.out, "");
        const bool unsound =
            faulted.err.rfind("dovrane-queue: nothing taken back: the queue has problems", 0) == 0;
        const bool uncertain =
            faulted.err.find("the newest block of dovrane.log is not this message") !=
            std::string::npos;
        EXPECT_TRUE(unsound || uncertain) << faulted.err;
        EXPECT_EQ(*taken, 0);
      } else {
        // A failure: exit 2, nothing on standard output, one report of the game directory.
        EXPECT_EQ(faulted.exit_status, 2);
        EXPECT_EQ(faulted.out, "");
        bool one_report = faulted.err == "dovrane-queue: .: Invalid game directory\n";
        for (const auto& [number, text] : kErrorTexts) {
          one_report = one_report || faulted.err == "dovrane-queue: .: " + text + " (error " +
                                                        std::to_string(number) + ")\n";
        }
        EXPECT_TRUE(one_report) << faulted.err;
        EXPECT_EQ(*taken, 0);
      }
    }
    count_written = count_written || call.count_write;

    // The next retraction takes back one message more and logs it.
    const RunResult next = run_binary(retract_in(dir));
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(next.out, *taken == 0 ? kRetracted
                                    : "count: 0 (was 1)\ntaken back: player 2; record 1\n"
                                      "    | AB\n    | C\n");
    EXPECT_EQ(taken_back_in(read_queue(dir)), *taken + 1);
    EXPECT_EQ(masked_times(dir.read("game/dovrane.log")),
              log + (*taken == 0 ? kReminderBlock : kAbBlock));
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, RetractFaultSweep,
                         ::testing::Values(Fault::eio, Fault::enospc, Fault::eintr, Fault::sigkill),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           return std::string("Retract_") + fault_name(param.param);
                         });

// ---- Single faults whose handling the sweep's three errors do not show ----

struct SingleFaultCase {
  const char* name;
  std::string file;       // the calls counted and failed are those on this game file; "": all
  std::string injection;  // strace's inject expression
  int status;
  bool queued;
};

class SingleFault : public StraceRuns, public ::testing::WithParamInterface<SingleFaultCase> {};

TEST_P(SingleFault, GivesTheStatusOfTheErrorTable) {
  const SingleFaultCase& c = GetParam();
  const Scenario scenario = scenarios()[0];
  ScratchDir dir;
  scenario.write(dir);
  const std::string name = c.injection.substr(0, c.injection.find(':'));
  std::vector<std::string> strace_args = {"-f", "-e", "trace=" + name, "-e",
                                          "inject=" + c.injection};
  if (!c.file.empty()) {
    strace_args.push_back("-P");
    strace_args.push_back(fs::canonical(dir / "game").string() + "/" + c.file);
  }

  const RunResult faulted = run_traced_in(dir, scenario, strace_args);

  EXPECT_EQ(faulted.exit_status, c.status);
  const std::string normal_out = kBanner + "\r\nAB\r\nC\r\n\r\n";
  EXPECT_TRUE(well_formed(faulted, normal_out)) << ::testing::PrintToString(faulted.out);
  EXPECT_EQ(deliveries_in(scenario, read_queue(dir)), c.queued ? 1 : 0)
      << describe(read_queue(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SingleFault,
    ::testing::Values(
        // A file that cannot be synced is no failure.
        SingleFaultCase{"SyncNotPossible", "", "fdatasync:error=EINVAL", 0, true},
        SingleFaultCase{"SyncOfTheLogRefused", "dovrane.log", "fdatasync:error=EROFS:when=1", 75,
                        false},
        SingleFaultCase{"SyncOfTheCopiesOverQuota", "mess.ext", "fdatasync:error=EDQUOT:when=1", 61,
                        false},
        // The second sync of messpnt.ext is the count's: the old count is put back.
        SingleFaultCase{"SyncOfTheCountFails", "messpnt.ext", "fdatasync:error=EIO:when=2", 57,
                        false},
        SingleFaultCase{"SyncOfTheCountOtherwiseRefused", "messpnt.ext",
                        "fdatasync:error=EBADF:when=2", 75, false},
        // A file system without advisory locks: the run goes on unlocked.
        SingleFaultCase{"NoLocks", "", "flock:error=ENOLCK", 0, true},
        SingleFaultCase{"LocksNotSupported", "", "flock:error=EOPNOTSUPP", 0, true},
        SingleFaultCase{"LockOtherwiseRefused", "dovrane.log", "flock:error=EBADF:when=1", 70,
                        false},
        // The fstat after an open: EIO is the disk's, anything else an access error.
        SingleFaultCase{"StatusOfAnOpenFileRefused", "nextturn.hst",
                        "newfstatat:error=EACCES:when=1", 75, false},
        SingleFaultCase{"StatusOfAnOpenFileFails", "nextturn.hst", "newfstatat:error=EIO:when=1",
                        57, false}),
    [](const ::testing::TestParamInfo<SingleFaultCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace dovrane::test
