// What a power cut at any moment of a run leaves in the game directory. The real binary's calls on
// the game directory are recorded with strace; every state that the disk may hold after a cut
// between any two of them (support/crash_states.h: data not yet synced lost, kept or torn at a
// block, names not yet synced absent) is built and checked:
// - the queue is sound: dovrane-queue --check exits 0 on it;
// - the delivery is all or nothing: the queue counts what it counted before the run, with those
//   records and copies as they were, or what the run left, with every new record and copy there;
//   a message is never queued without its block in the log, and the log's earlier text stays;
// - files that the run did not change are there as they were;
// - once the run has exited 0 (the cut after its last call) everything that it wrote is there;
// - a real next run on the state exits 0 and queues its message once, behind what the state
//   counts, and logs its block where the log's text ends.
// CrashStateMutants runs the same checks on a recording with one sync dropped or moved (the
// program as it would be with that fault), and they must find it. CrashModel and CrashRecorder
// hold the crash model and the recorder to hand-written traces: the calls that the program makes
// through a descriptor of the game directory (openat, fsync and syncfs of it) included.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/crash_states.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;

const std::string kPointers = "messpnt.ext";
const std::string kTexts = "mess.ext";
const std::string kLog = "dovrane.log";

// ---- The scenarios ----

// A fault that strace injects into the recorded run: `error` for the `nth` call `call` on `file`.
struct Injection {
  std::string call;
  std::string file;
  int nth = 1;
  std::string error;
};

struct CrashCase {
  std::string name;
  // Makes the game directory "game" of the scratch directory as it is before the recorded run
  // (real runs of the programs included).
  std::function<void(const ScratchDir&)> write = {};
  std::string program = {};            // the recorded program: empty for dovrane
  std::vector<std::string> args = {};  // its arguments, run inside the game directory
  std::optional<Injection> injection = {};
  int status = 0;  // the recorded run's exit status
  // A game directory that its user may search and write but not read (mode 0311), every run
  // without root's privilege.
  bool search_only = false;
  // The next run: dovrane with these arguments. A dovrane run with `args` or `next_args` queues
  // `message` (its plain lines, each ending in CR) for `slots`.
  std::vector<std::string> next_args = {};
  std::string message = {};
  std::vector<int> slots = {};
};

const std::string kAbcMessage = "AB\rC\r";
const std::string kZeroStampLine =
    "Turn time stamp " + std::string(10, '\0') + " " + std::string(8, '\0') + "\r";

std::string typical_message() {
  std::string message = kTitleLine + kStampLine;
  for (int i = 1; i <= 19; ++i) message += typical_line(i) + "\r";
  return message;
}

// A log of eight blocks, 488 bytes.
std::string long_log() {
  std::string log;
  for (int i = 1; i <= 8; ++i) log += "Earlier message " + std::to_string(i) + "\r\n" + kSeparator;
  return log;
}

// A game with the AB-and-C message queued for slot 2 and a log of one block; slots 1 and 3.
void small_game(const ScratchDir& dir, const std::string& log = kEarlierLog) {
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", kAbcText);
  dir.write("game/dovrane.log", log);
  dir.write("game/messpnt.ext", le16(1) + record(2, 1, 5));
  dir.write("game/mess.ext", kAbcCopy);
}

// gen.hst (slots 1 and 3) and the text alone, as a new game has them.
void new_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, std::nullopt);
  dir.write("game/dovrane.txt", "Hello\r\n");
}

void run_in_game(const ScratchDir& dir, const std::string& program,
                 const std::vector<std::string>& args) {
  Invocation run;
  run.program = program;
  run.cwd = dir / "game";
  run.args = args;
  const RunResult result = run_binary(run);
  if (result.exit_status != 0)
    throw std::runtime_error("a run that makes the game failed: " + result.out + result.err);
}

// Two deliveries made by real runs: "First" for slots 1 and 3, then the AB-and-C message.
void two_deliveries(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1});
  dir.write("game/dovrane.txt", "First\r\n");
  run_in_game(dir, "", {"/NDT", "/NTS"});
  dir.write("game/dovrane.txt", kAbcText);
  run_in_game(dir, "", {"/NDT", "/NTS"});
}

std::vector<CrashCase> crash_cases() {
  const std::vector<std::string> plain = {"/NDT", "/NTS"};
  return {
      CrashCase{.name = "TypicalRun",
                .write = write_typical_game,
                .next_args = {},
                .message = typical_message(),
                .slots = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      CrashCase{.name = "FirstRunInAnEmptyGame",
                .write = new_game,
                .next_args = {},
                .message = kTitleLine + kZeroStampLine + "Hello\r",
                .slots = {1, 3}},
      CrashCase{.name = "DiskFullAtTheCopies",
                .write = [](const ScratchDir& dir) { small_game(dir); },
                .args = plain,
                .injection = Injection{"pwrite64", kTexts, 2, "ENOSPC"},
                .status = 61,
                .next_args = plain,
                .message = kAbcMessage,
                .slots = {1, 3}},
      CrashCase{.name = "DiskFullAtTheCountsSync",
                .write = [](const ScratchDir& dir) { small_game(dir); },
                .args = plain,
                .injection = Injection{"fdatasync", kPointers, 2, "ENOSPC"},
                .status = 61,
                .next_args = plain,
                .message = kAbcMessage,
                .slots = {1, 3}},
      // The log's text ends in a Ctrl-Z and two more behind it, near the end of its first sector:
      // the block that goes over them may be torn there.
      CrashCase{
          .name = "LogEndingInCtrlZ",
          .write = [](const ScratchDir& dir) { small_game(dir, long_log() + "\x1a\x1a\x1a"); },
          .args = plain,
          .next_args = plain,
          .message = kAbcMessage,
          .slots = {1, 3}},
      CrashCase{.name = "Retract",
                .write = two_deliveries,
                .program = dovrane_queue_binary(),
                .args = {"--retract"},
                .next_args = plain,
                .message = kAbcMessage,
                .slots = {1, 3}},
      CrashCase{.name = "RunAfterARetract",
                .write =
                    [](const ScratchDir& dir) {
                      two_deliveries(dir);
                      run_in_game(dir, dovrane_queue_binary(), {"--retract"});
                      dir.write("game/dovrane.txt", "Instead\r\n");
                    },
                .args = plain,
                .next_args = plain,
                .message = "Instead\r",
                .slots = {1, 3}},
      CrashCase{.name = "FirstRunInAGameThatMayBeSearchedButNotRead",
                .write = new_game,
                .search_only = true,
                .next_args = {},
                .message = kTitleLine + kZeroStampLine + "Hello\r",
                .slots = {1, 3}},
  };
}

CrashCase case_named(const std::string& name) {
  for (const CrashCase& c : crash_cases())
    if (c.name == name) return c;
  throw std::runtime_error("no case " + name);
}

// ---- The queue, read independently of the program ----

std::string file_or_empty(const DirState& state, const std::string& name) {
  auto found = state.find(name);
  return found == state.end() ? std::string() : found->second;
}

struct Record {
  std::int64_t recipient = 0, start = 0, length = 0;
};

std::int64_t count_of(const DirState& state) {
  return le_signed(file_or_empty(state, kPointers), 0, 2);
}

Record record_of(const DirState& state, std::int64_t number) {
  const std::string pointers = file_or_empty(state, kPointers);
  const auto at = static_cast<std::size_t>(2 + 8 * (number - 1));
  return {le_signed(pointers, at, 2), le_signed(pointers, at + 2, 4),
          le_signed(pointers, at + 6, 2)};
}

// The bytes of the copy that `r` describes, or none where mess.ext does not hold them all.
std::optional<std::string> copy_of(const DirState& state, const Record& r) {
  const std::string texts = file_or_empty(state, kTexts);
  if (r.start < 1 || r.length < 0 ||
      static_cast<std::uint64_t>(r.start - 1 + r.length) > texts.size())
    return std::nullopt;
  return texts.substr(static_cast<std::size_t>(r.start - 1), static_cast<std::size_t>(r.length));
}

// Whether `state` counts what `reference` counts: the same count, records and copies.
bool same_queue(const DirState& state, const DirState& reference) {
  const std::int64_t count = count_of(reference);
  if (count_of(state) != count) return false;
  const std::string pointers = file_or_empty(state, kPointers);
  if (count > 0 && pointers.size() < static_cast<std::size_t>(2 + 8 * count)) return false;
  for (std::int64_t n = 1; n <= count; ++n) {
    const Record r = record_of(reference, n);
    const Record s = record_of(state, n);
    if (r.recipient != s.recipient || r.start != s.start || r.length != s.length) return false;
    if (copy_of(state, s) != copy_of(reference, r)) return false;
  }
  return true;
}

// Where the log's text ends, as a run that appends finds it: at the first Ctrl-Z among its last
// 128 bytes, else at its end.
std::size_t end_of_log_text(const std::string& log) {
  const std::size_t from = log.size() > 128 ? log.size() - 128 : 0;
  const std::size_t ctrl_z = log.find('\x1a', from);
  return ctrl_z == std::string::npos ? log.size() : ctrl_z;
}

std::string log_with_block(std::string log, const std::string& block) {
  const std::size_t at = end_of_log_text(log);
  if (log.size() < at + block.size()) log.resize(at + block.size());
  log.replace(at, block.size(), block);
  return log;
}

std::string log_block_of(const std::string& message) {
  std::string block;
  for (char c : message) block += c == '\r' ? std::string("\r\n") : std::string(1, c);
  return block + kSeparator;
}

std::string common_prefix(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return a.substr(0, n);
}

// A short account of a state for the messages: each file's size.
std::string sizes(const DirState& state) {
  std::string text;
  for (const auto& [name, bytes] : state)
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(bytes.size());
  return "{" + text + "}";
}

// The files of `state` that are not as in `expected`.
std::string differences(const DirState& state, const DirState& expected) {
  std::string text;
  for (const auto& [name, bytes] : expected) {
    auto found = state.find(name);
    if (found == state.end()) {
      text += (text.empty() ? "" : ", ") + name + " missing";
    } else if (found->second != bytes) {
      text += (text.empty() ? "" : ", ") + name + " of " + std::to_string(found->second.size()) +
              " bytes, not the " + std::to_string(bytes.size()) + " written";
    }
  }
  for (const auto& entry : state)
    if (!expected.count(entry.first)) text += (text.empty() ? "" : ", ") + entry.first + " there";
  return text;
}

// ---- The checks ----

enum class Broken {
  unchanged_file,        // a file that the run did not change differs or is missing
  not_all_or_nothing,    // the queue is neither the one before the run nor the one after it
  queued_before_logged,  // the new queue stands while the log lacks the run's block
  log_text_lost,         // the log's earlier text is damaged
  missing_after_exit,    // the run exited 0, yet the disk may not hold all it wrote
  queued_after_failure,  // the run reported a failure, yet the disk may hold a new queue
  queue_refused,         // dovrane-queue --check does not exit 0
  next_run_wrong,        // the next run fails or does not queue its message once
};

const char* broken_name(Broken kind) {
  switch (kind) {
    case Broken::unchanged_file:
      return "a file that the run did not change is not as it was";
    case Broken::not_all_or_nothing:
      return "the delivery is not all or nothing";
    case Broken::queued_before_logged:
      return "the message is queued but its log block is not there";
    case Broken::log_text_lost:
      return "the log's earlier text is damaged";
    case Broken::missing_after_exit:
      return "after exit 0 the disk may not hold what the run wrote";
    case Broken::queued_after_failure:
      return "after a failure the disk may hold a changed queue";
    case Broken::queue_refused:
      return "dovrane-queue --check refuses the queue";
    case Broken::next_run_wrong:
      return "the next run does not queue its message once";
  }
  return "?";
}

struct Violation {
  Broken kind;
  std::string where;  // the cut
  std::string detail;
};

// What a recorded run is checked against: the directory before and after it, and its status.
struct Facts {
  DirState before;
  DirState after;
  int status = 0;
};

std::string cut_name(const RecordedRun& run, std::size_t cut) {
  if (cut == 0) return "the cut before the first call";
  return "the cut after call " + std::to_string(cut) + " (" + run.changes[cut - 1].call + ")";
}

// What is wrong with `to` as `from` with one delivery of `message` to `slots` behind what it
// counts: none when `to` counts the records of `from` with their copies as they were, and one
// record for each slot in rising order behind them, its copy the encoded message, the copies back
// to back from the free position that `from`'s last record gives.
std::optional<std::string> delivery_fault(const std::string& message, const std::vector<int>& slots,
                                          const DirState& from, const DirState& to) {
  const std::int64_t count = count_of(from);
  const auto k = static_cast<std::int64_t>(slots.size());
  if (count_of(to) != count + k)
    return "count " + std::to_string(count_of(to)) + ", not " + std::to_string(count + k);
  std::int64_t free_position = 1;
  if (count > 0) {
    const Record last = record_of(from, count);
    free_position = last.start + last.length;
  }
  for (std::int64_t n = 1; n <= count; ++n) {
    const Record before = record_of(from, n);
    const Record after = record_of(to, n);
    if (after.recipient != before.recipient || after.start != before.start ||
        after.length != before.length || copy_of(to, after) != copy_of(from, before))
      return "record " + std::to_string(n) + " or its copy changed";
  }
  const std::string copy = encoded(message);
  for (std::int64_t i = 0; i < k; ++i) {
    const Record r = record_of(to, count + 1 + i);
    if (r.recipient != slots[static_cast<std::size_t>(i)] ||
        r.start != free_position + i * static_cast<std::int64_t>(copy.size()) ||
        r.length != static_cast<std::int64_t>(copy.size()) || copy_of(to, r) != copy)
      return "record " + std::to_string(count + 1 + i) + " is not the message's copy";
  }
  return std::nullopt;
}

// What is wrong with `next`, the directory after a next run on `state`; none when the run queued
// its message once behind what `state` counts and logged it where the log's text ends.
std::optional<std::string> next_run_fault(const CrashCase& c, const DirState& state,
                                          const DirState& next) {
  if (auto fault = delivery_fault(c.message, c.slots, state, next)) return fault;
  const std::string log = log_with_block(file_or_empty(state, kLog), log_block_of(c.message));
  if (file_or_empty(next, kLog) != log)
    return "the log holds " + ::testing::PrintToString(file_or_empty(next, kLog)) + ", not " +
           ::testing::PrintToString(log);
  return std::nullopt;
}

// The checks that need no run: every state of every cut.
std::vector<Violation> check_states(const CrashCase& c, const Facts& facts, const RecordedRun& run,
                                    const std::vector<CutStates>& cuts) {
  std::vector<Violation> found;
  const bool log_changes = file_or_empty(facts.before, kLog) != file_or_empty(facts.after, kLog);
  const bool queue_changes = !same_queue(facts.after, facts.before);
  const std::string kept_log =
      common_prefix(file_or_empty(facts.before, kLog), file_or_empty(facts.after, kLog));
  for (const CutStates& cut : cuts) {
    const std::string where = cut_name(run, cut.after_change);
    const bool last = cut.after_change == run.changes.size();
    for (const DirState& state : cut.states) {
      for (const auto& [name, bytes] : facts.before) {
        auto now = state.find(name);
        if (facts.after.count(name) && facts.after.at(name) == bytes &&
            (now == state.end() || now->second != bytes))
          found.push_back({Broken::unchanged_file, where, name + " in " + sizes(state)});
      }
      const bool old_queue = same_queue(state, facts.before);
      // A run that fails after its count reached the disk puts the old count back: a cut before
      // that leaves the whole delivery, which the run had no time to report.
      const bool new_queue =
          same_queue(state, facts.after) ||
          (c.program.empty() && !delivery_fault(c.message, c.slots, facts.before, state));
      if (!old_queue && !new_queue) {
        found.push_back({Broken::not_all_or_nothing, where,
                         "count " + std::to_string(count_of(state)) + " (before " +
                             std::to_string(count_of(facts.before)) + ", after " +
                             std::to_string(count_of(facts.after)) + ") in " + sizes(state)});
      }
      // A delivery logs its message before it touches the queue.
      if (c.program.empty() && queue_changes && log_changes && new_queue && !old_queue &&
          file_or_empty(state, kLog) != file_or_empty(facts.after, kLog))
        found.push_back({Broken::queued_before_logged, where, sizes(state)});
      if (facts.before.count(kLog) && !file_or_empty(state, kLog).starts_with(kept_log))
        found.push_back({Broken::log_text_lost, where, sizes(state)});
      if (last && facts.status == 0 && state != facts.after)
        found.push_back({Broken::missing_after_exit, where, differences(state, facts.after)});
      if (last && facts.status != 0 && !old_queue)
        found.push_back({Broken::queued_after_failure, where,
                         "count " + std::to_string(count_of(state)) + " in " + sizes(state)});
    }
  }
  return found;
}

// A directory in which states are laid out for the runs that check them.
class StateBench {
 public:
  explicit StateBench(bool search_only) : search_only_(search_only) {
    dir_.mkdir("game");
    dir_.hand_to_unprivileged_user();
  }

  void lay_out(const DirState& state) {
    ::chmod(game_.c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(game_)) fs::remove(entry.path());
    write_dir_state(game_, state);
    dir_.hand_to_unprivileged_user();
    if (search_only_) ::chmod(game_.c_str(), 0311);
  }

  DirState read() const {
    ::chmod(game_.c_str(), 0755);
    DirState state = read_dir_state(game_);
    if (search_only_) ::chmod(game_.c_str(), 0311);
    return state;
  }

  RunResult run(const std::string& program, const std::vector<std::string>& args) const {
    Invocation run;
    run.program = program;
    run.args = args;
    run.cwd = game_;
    run.unprivileged = search_only_;
    return run_binary(run);
  }

 private:
  ScratchDir dir_;
  std::string game_ = dir_ / "game";
  bool search_only_;
};

// The checks that run the programs on each state once: dovrane-queue --check and a next run.
std::vector<Violation> run_on_states(const CrashCase& c, const RecordedRun& run,
                                     const std::vector<CutStates>& cuts,
                                     std::size_t* distinct = nullptr) {
  std::map<DirState, std::size_t> first_cut;
  for (const CutStates& cut : cuts)
    for (const DirState& state : cut.states) first_cut.try_emplace(state, cut.after_change);
  if (distinct) *distinct = first_cut.size();
  StateBench bench(c.search_only);
  std::vector<Violation> found;
  for (const auto& [state, cut] : first_cut) {
    const std::string where = cut_name(run, cut);
    bench.lay_out(state);
    const RunResult check = bench.run(dovrane_queue_binary(), {"--check"});
    if (check.exit_status != 0)
      found.push_back({Broken::queue_refused, where,
                       sizes(state) + ": " + ::testing::PrintToString(check.out + check.err)});
    const RunResult next = bench.run(dovrane_binary(), c.next_args);
    if (next.exit_status != 0) {
      found.push_back({Broken::next_run_wrong, where,
                       sizes(state) + ": exit status " + std::to_string(next.exit_status) + ", " +
                           ::testing::PrintToString(next.out)});
    } else if (auto fault = next_run_fault(c, state, bench.read())) {
      found.push_back({Broken::next_run_wrong, where, sizes(state) + ": " + *fault});
    }
  }
  return found;
}

std::string describe(const std::vector<Violation>& violations) {
  std::ostringstream out;
  std::map<Broken, int> shown;
  for (const Violation& v : violations) {
    if (++shown[v.kind] > 3) continue;
    out << broken_name(v.kind) << ", at " << v.where << ": " << v.detail << "\n";
  }
  for (const auto& [kind, n] : shown)
    if (n > 3) out << "... and " << n - 3 << " more states where " << broken_name(kind) << "\n";
  return out.str();
}

// ---- Recording ----

// A scratch directory with the case's game in it, recorded once.
class Recording {
 public:
  explicit Recording(const CrashCase& c) : case_(c) {}

  // Makes the game, records the run and reads the record; false where strace wrote no trace.
  bool record() {
    case_.write(dir_);
    game_ = fs::canonical(dir_ / "game").string();
    facts_.before = read_dir_state(game_);
    std::vector<std::string> options = recording_strace_options();
    if (case_.injection) {
      const Injection& fault = *case_.injection;
      // The injection counts the calls of its name: a clean run of a copy says which one it is.
      ScratchDir clean;
      case_.write(clean);
      const std::vector<std::string> trace = traced(clean, options, clean / "trace").trace;
      const std::optional<int> when = strace_call_number(
          trace, fs::canonical(clean / "game").string(), fault.call, fault.file, fault.nth);
      if (!when) throw std::runtime_error("the clean run makes no such call to inject into");
      options.insert(options.end(), {"-e", "inject=" + fault.call + ":error=" + fault.error +
                                               ":when=" + std::to_string(*when)});
    }
    const TracedRun result = traced(dir_, options, dir_ / "trace");
    if (result.trace.empty()) return false;
    output_ = result.result.out + result.result.err;
    facts_.status = result.result.exit_status;
    if (case_.search_only) ::chmod(game_.c_str(), 0755);
    facts_.after = read_dir_state(game_);
    run_ = record_run(result.trace, game_, game_, facts_.before);
    return true;
  }

  const Facts& facts() const { return facts_; }
  const RecordedRun& run() const { return run_; }
  const std::string& output() const { return output_; }

 private:
  TracedRun traced(const ScratchDir& dir, const std::vector<std::string>& options,
                   const std::string& trace_file) {
    Invocation run;
    run.program = case_.program.empty() ? dovrane_binary() : case_.program;
    run.args = case_.args;
    run.cwd = dir / "game";
    if (case_.search_only) {
      // The unprivileged user runs a copy of the binary where it can reach it, and strace writes
      // the trace into the directory that it owns.
      dir.mkdir("bin");
      const std::string copy = dir / "bin/program";
      fs::copy_file(run.program, copy);
      ::chmod(copy.c_str(), 0755);
      run.program = copy;
      run.unprivileged = true;
      dir.hand_to_unprivileged_user();
      dir.chmod("game", 0311);
    }
    return run_under_strace(run, options, trace_file);
  }

  const CrashCase& case_;
  ScratchDir dir_;
  std::string game_;
  Facts facts_;
  RecordedRun run_;
  std::string output_;
};

bool strace_works(std::string& why) {
  if (strace_binary().empty()) {
    why = "strace is not installed: the crash states are built from its record of a run";
    return false;
  }
  Invocation probe;
  probe.args = {"/?"};
  const TracedRun traced = run_under_strace(probe, {"-f", "-e", "trace=getpid"}, "/dev/null");
  if (traced.result.exit_status != 0) {
    why = "strace cannot trace here (ptrace is probably not permitted)";
    return false;
  }
  return true;
}

class CrashStates : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!strace_works(why)) GTEST_SKIP() << why;
  }
};

TEST_P(CrashStates, EveryStateThatAPowerCutLeavesIsSound) {
  const CrashCase& c = GetParam();
  Recording recording(c);
  ASSERT_TRUE(recording.record()) << "strace wrote no trace";
  ASSERT_EQ(recording.facts().status, c.status) << recording.output();
  if (c.program.empty() && c.status == 0) {
    EXPECT_EQ(delivery_fault(c.message, c.slots, recording.facts().before, recording.facts().after),
              std::nullopt);
  }
  // The recorder missed nothing: its changes, all applied, give what the run left on the disk.
  ASSERT_EQ(final_state(recording.run()), recording.facts().after);
  const std::vector<CutStates> cuts = crash_states(recording.run());

  std::vector<Violation> violations = check_states(c, recording.facts(), recording.run(), cuts);
  std::size_t distinct = 0;
  const std::vector<Violation> from_runs = run_on_states(c, recording.run(), cuts, &distinct);
  violations.insert(violations.end(), from_runs.begin(), from_runs.end());

  std::size_t states = 0;
  bool limited = false;
  for (const CutStates& cut : cuts) {
    states += cut.states.size();
    limited = limited || cut.tears_limited;
  }
  std::printf("%s: %zu calls on the game directory, %zu cuts, %zu states, %zu distinct%s\n",
              c.name.c_str(), recording.run().changes.size(), cuts.size(), states, distinct,
              limited ? " (tears limited to one per state at some cut)" : "");
  RecordProperty("states", static_cast<int>(states));
  RecordProperty("distinct_states", static_cast<int>(distinct));
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations:\n" << describe(violations);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashStates, ::testing::ValuesIn(crash_cases()), case_name);

// ---- The same checks on the recording with one fault put in ----

int file_number(const RecordedRun& run, const std::string& name) {
  auto found = run.files.find(name);
  if (found != run.files.end()) return found->second;
  for (const FileChange& change : run.changes)
    if (change.kind == FileChange::Kind::create && change.name == name) return change.file;
  throw std::runtime_error("the run has no file " + name);
}

// The position of the `nth` change (from 1) of `kind` on the file `name` (any file when empty).
std::size_t change_at(const RecordedRun& run, FileChange::Kind kind, const std::string& name,
                      int nth = 1) {
  const int file = name.empty() ? -1 : file_number(run, name);
  for (std::size_t i = 0; i < run.changes.size(); ++i) {
    const FileChange& change = run.changes[i];
    if (change.kind == kind && (file < 0 || change.file == file) && --nth == 0) return i;
  }
  throw std::runtime_error("the run makes no such change to " + name);
}

// A call that does what it did, but changes nothing (a sync that was dropped).
void drop(RecordedRun& run, std::size_t at) {
  run.changes[at].kind = FileChange::Kind::none;
  run.changes[at].call += " (dropped)";
}

// The write of the record count: the last 2-byte write at the start of messpnt.ext.
std::size_t count_write(const RecordedRun& run) {
  const int pointers = file_number(run, kPointers);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < run.changes.size(); ++i) {
    const FileChange& change = run.changes[i];
    if (change.kind == FileChange::Kind::write && change.file == pointers && change.offset == 0 &&
        change.bytes.size() == 2)
      at = i;
  }
  if (!at) throw std::runtime_error("the run writes no record count");
  return *at;
}

// messpnt.ext written whole into a new file that a rename puts in its place: the records and the
// count go into "messpnt.new" where the run wrote its count, and every other change of
// messpnt.ext from the first record on is left out. `synced_first`: the new file is synced before
// the rename (the safe order), else after it.
void replace_by_rename(RecordedRun& run, const DirState& after, bool synced_first) {
  const int pointers = file_number(run, kPointers);
  const std::size_t first = change_at(run, FileChange::Kind::write, kPointers);
  const std::size_t commit = count_write(run);
  const int fresh = run.file_count++;
  const auto change = [&](FileChange::Kind kind, std::string call) {
    FileChange c;
    c.kind = kind;
    c.file = fresh;
    c.call = std::move(call);
    return c;
  };
  FileChange create = change(FileChange::Kind::create, "create messpnt.new");
  create.name = "messpnt.new";
  FileChange write = change(FileChange::Kind::write, "write messpnt.new");
  write.bytes = after.at(kPointers);
  FileChange rename = change(FileChange::Kind::rename, "rename messpnt.new to messpnt.ext");
  rename.name = "messpnt.new";
  rename.target = kPointers;
  const FileChange sync = change(FileChange::Kind::sync_file, "fdatasync messpnt.new");
  FileChange sync_dir = change(FileChange::Kind::sync_dir, "fsync the directory");
  sync_dir.file = -1;
  std::vector<FileChange> replaced;
  for (std::size_t i = 0; i < run.changes.size(); ++i) {
    if (i == commit) {
      for (const FileChange& c :
           synced_first ? std::vector<FileChange>{create, write, sync, rename, sync_dir}
                        : std::vector<FileChange>{create, write, rename, sync_dir, sync})
        replaced.push_back(c);
      continue;
    }
    const FileChange& c = run.changes[i];
    if (i >= first && c.file == pointers &&
        (c.kind == FileChange::Kind::write || c.kind == FileChange::Kind::sync_file))
      continue;
    replaced.push_back(c);
  }
  run.changes = std::move(replaced);
}

struct MutantCase {
  std::string name;
  bool new_game = false;  // the first run in an empty game; else the typical run
  std::function<void(RecordedRun&, const DirState& after)> mutate = {};
  std::optional<Broken> found = {};  // what the checks must find; none: nothing
  bool queue_tool_refuses = false;   // some state that it leaves is one that --check refuses
};

class CrashStateMutants : public ::testing::TestWithParam<MutantCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!strace_works(why)) GTEST_SKIP() << why;
  }
};

TEST_P(CrashStateMutants, TheChecksFindTheFault) {
  const MutantCase& m = GetParam();
  const CrashCase c = case_named(m.new_game ? "FirstRunInAnEmptyGame" : "TypicalRun");
  Recording recording(c);
  ASSERT_TRUE(recording.record()) << "strace wrote no trace";
  ASSERT_EQ(recording.facts().status, 0) << recording.output();
  RecordedRun run = recording.run();
  m.mutate(run, recording.facts().after);
  ASSERT_EQ(final_state(run), recording.facts().after) << "the fault changes what the run leaves";
  const std::vector<CutStates> cuts = crash_states(run);

  const std::vector<Violation> violations = check_states(c, recording.facts(), run, cuts);

  if (!m.found) {
    EXPECT_TRUE(violations.empty()) << describe(violations);
    return;
  }
  bool seen = false;
  for (const Violation& v : violations) seen = seen || v.kind == *m.found;
  EXPECT_TRUE(seen) << "expected: " << broken_name(*m.found) << "\nfound:\n"
                    << describe(violations);
  if (m.queue_tool_refuses) {
    // The queue tool sees the same fault in one of the states that break the delivery.
    std::vector<CutStates> broken;
    for (const CutStates& cut : cuts) {
      CutStates kept{cut.after_change, {}, false};
      for (const DirState& state : cut.states)
        if (!same_queue(state, recording.facts().before) &&
            !same_queue(state, recording.facts().after))
          kept.states.push_back(state);
      if (!kept.states.empty()) broken.push_back(std::move(kept));
    }
    StateBench bench(false);
    bool refused = false;
    for (const CutStates& cut : broken) {
      for (const DirState& state : cut.states) {
        bench.lay_out(state);
        refused = bench.run(dovrane_queue_binary(), {"--check"}).exit_status == 1;
        if (refused) break;
      }
      if (refused) break;
    }
    EXPECT_TRUE(refused) << "dovrane-queue --check passed every state that breaks the delivery";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashStateMutants,
    ::testing::Values(
        MutantCase{.name = "AsRecorded", .mutate = [](RecordedRun&, const DirState&) {}},
        MutantCase{.name = "NoSyncOfTheCopies",
                   .mutate =
                       [](RecordedRun& run, const DirState&) {
                         drop(run, change_at(run, FileChange::Kind::sync_file, kTexts));
                       },
                   .found = Broken::not_all_or_nothing,
                   .queue_tool_refuses = true},
        MutantCase{.name = "NoSyncOfTheRecords",
                   .mutate =
                       [](RecordedRun& run, const DirState&) {
                         drop(run, change_at(run, FileChange::Kind::sync_file, kPointers));
                       },
                   .found = Broken::not_all_or_nothing,
                   .queue_tool_refuses = true},
        MutantCase{.name = "NoSyncOfTheLog",
                   .mutate =
                       [](RecordedRun& run, const DirState&) {
                         drop(run, change_at(run, FileChange::Kind::sync_file, kLog));
                       },
                   .found = Broken::queued_before_logged},
        MutantCase{
            .name = "CountWrittenBeforeTheCopiesAreSynced",
            .mutate =
                [](RecordedRun& run, const DirState&) {
                  const std::size_t count = count_write(run);
                  const std::size_t sync = change_at(run, FileChange::Kind::sync_file, kTexts);
                  const FileChange moved = run.changes[count];
                  run.changes.erase(run.changes.begin() + static_cast<std::ptrdiff_t>(count));
                  run.changes.insert(run.changes.begin() + static_cast<std::ptrdiff_t>(sync),
                                     moved);
                },
            .found = Broken::not_all_or_nothing,
            .queue_tool_refuses = true},
        MutantCase{.name = "NoSyncOfTheDirectoryAfterCreatingTheCopies",
                   .new_game = true,
                   .mutate =
                       [](RecordedRun& run, const DirState&) {
                         const std::size_t created =
                             change_at(run, FileChange::Kind::create, kTexts);
                         for (std::size_t i = created; i < run.changes.size(); ++i) {
                           if (run.changes[i].kind == FileChange::Kind::sync_dir) {
                             drop(run, i);
                             break;
                           }
                         }
                       },
                   .found = Broken::not_all_or_nothing,
                   .queue_tool_refuses = true},
        MutantCase{.name = "RenameBeforeItsDataIsSynced",
                   .mutate = [](RecordedRun& run,
                                const DirState& after) { replace_by_rename(run, after, false); },
                   .found = Broken::not_all_or_nothing},
        MutantCase{.name = "RenameAfterItsDataIsSynced",
                   .mutate = [](RecordedRun& run,
                                const DirState& after) { replace_by_rename(run, after, true); }}),
    case_name);

// ---- The recorder and the crash model on traces written by hand ----

// `bytes` as strace -xx shows every string and path.
std::string hex(const std::string& bytes) {
  std::string text;
  char escaped[5];
  for (char c : bytes) {
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
    text += escaped;
  }
  return text;
}

// The pieces of a hand-written trace of a run in the game directory /games/g1 (its working
// directory too), by process 4242: the directory's descriptor 3, descriptors on its files.
const std::string kGame = "/games/g1";
const std::string kDirFd = "3<" + hex(kGame) + ">";
std::string fd(int number, const std::string& name) {
  return std::to_string(number) + "<" + hex(kGame + "/" + name) + ">";
}
std::string quoted(const std::string& bytes) {
  return "\"" + hex(bytes) + "\"";
}
const std::string kOpenDir = "openat(AT_FDCWD<" + hex(kGame) + ">, " + quoted(kGame) +
                             ", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = " + kDirFd;
std::string create(const std::string& name) {
  return "openat(" + kDirFd + ", " + quoted(name) +
         ", O_RDWR|O_CREAT|O_EXCL|O_NOCTTY|O_NONBLOCK|O_CLOEXEC, 0666) = " + fd(4, name);
}
std::string open_existing(const std::string& name, const std::string& flags = "O_RDWR") {
  return "openat(" + kDirFd + ", " + quoted(name) + ", " + flags + ") = " + fd(4, name);
}
std::string pwrite(const std::string& name, const std::string& bytes, std::size_t offset) {
  return "pwrite64(" + fd(4, name) + ", " + quoted(bytes) + ", " + std::to_string(bytes.size()) +
         ", " + std::to_string(offset) + ") = " + std::to_string(bytes.size());
}

std::vector<std::string> in_process(const std::vector<std::string>& calls) {
  std::vector<std::string> lines;
  // A call that names its own process (another one) keeps it.
  for (const std::string& call : calls)
    lines.push_back(std::isdigit(static_cast<unsigned char>(call[0])) ? call : "4242 " + call);
  return lines;
}

struct ModelCase {
  std::string name;
  DirState before = {};
  std::vector<std::string> calls = {};
  std::set<DirState> last_states = {};  // what the cut after the last call may leave
};

class CrashModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(CrashModel, GivesTheStatesOfTheLastCut) {
  const ModelCase& c = GetParam();
  const RecordedRun run = record_run(in_process(c.calls), kGame, kGame, c.before);
  const std::vector<CutStates> cuts = crash_states(run);
  ASSERT_EQ(cuts.size(), run.changes.size() + 1);
  const std::set<DirState> last(cuts.back().states.begin(), cuts.back().states.end());
  EXPECT_EQ(last, c.last_states);
}

const std::string k600 = std::string(600, 'a');

INSTANTIATE_TEST_SUITE_P(
    Traces, CrashModel,
    ::testing::Values(
        ModelCase{.name = "NewFileWithItsDataSyncedButNotItsName",
                  .calls = {kOpenDir, create("x"), pwrite("x", "abc", 0),
                            "fdatasync(" + fd(4, "x") + ") = 0"},
                  .last_states = {{}, {{"x", "abc"}}}},
        ModelCase{.name = "NameSyncedThroughTheDirectorysDescriptor",
                  .calls = {kOpenDir, create("x"), pwrite("x", "abc", 0),
                            "fdatasync(" + fd(4, "x") + ") = 0", "fsync(" + kDirFd + ") = 0"},
                  .last_states = {{{"x", "abc"}}}},
        ModelCase{
            .name = "SyncfsKeepsNamesAndData",
            .calls = {kOpenDir, create("x"), pwrite("x", "abc", 0),
                      // Calls outside the game directory change nothing in it.
                      "write(1</dev/pts/0>, " + quoted("hi") + ", 2) = 2",
                      "openat(AT_FDCWD<" + hex(kGame) + ">, " + quoted("../other") +
                          ", O_RDWR|O_CREAT, 0666) = 5<" + hex("/games/other") + ">",
                      "pwrite64(5<" + hex("/games/other") + ">, " + quoted("zz") + ", 2, 0) = 2",
                      "syncfs(" + fd(4, "x") + ") = 0"},
            .last_states = {{{"x", "abc"}}}},
        ModelCase{.name = "WriteNotSyncedIsLostKeptOrTornAtASector",
                  .before = {{"x", ""}},
                  .calls = {kOpenDir, open_existing("x"), pwrite("x", k600, 0)},
                  .last_states = {{{"x", ""}}, {{"x", k600.substr(0, 512)}}, {{"x", k600}}}},
        ModelCase{.name = "RenameDurableWithItsDirectory",
                  .before = {{"a", "old"}},
                  .calls = {kOpenDir, create("t"), pwrite("t", "new", 0),
                            "fdatasync(" + fd(4, "t") + ") = 0",
                            "renameat(" + kDirFd + ", " + quoted("t") + ", " + kDirFd + ", " +
                                quoted("a") + ") = 0"},
                  .last_states = {{{"a", "old"}}, {{"a", "old"}, {"t", "new"}}, {{"a", "new"}}}},
        ModelCase{.name = "WriteAtTheOffsetThatLseekGave",
                  .before = {{"x", "12345"}},
                  .calls = {"openat(AT_FDCWD<" + hex(kGame) + ">, " + quoted("./x") +
                                ", O_WRONLY) = " + fd(4, "x"),
                            "lseek(" + fd(4, "x") + ", 0, SEEK_END) = 5",
                            "write(" + fd(4, "x") + ", " + quoted("67") + ", 2) = 2",
                            "fsync(" + fd(4, "x") + ") = 0"},
                  .last_states = {{{"x", "1234567"}}}},
        ModelCase{.name = "TruncationOnOpenNotSynced",
                  .before = {{"x", "abc"}},
                  .calls = {kOpenDir, open_existing("x", "O_WRONLY|O_TRUNC")},
                  .last_states = {{{"x", "abc"}}, {{"x", ""}}}},
        ModelCase{
            .name = "CallSplitByAnotherProcess",
            .before = {{"x", ""}},
            .calls = {kOpenDir, open_existing("x"),
                      "pwrite64(" + fd(4, "x") + ", " + quoted("abc") + ", 3, 0 <unfinished ...>",
                      "4243 getpid() = 4243", "<... pwrite64 resumed>) = 3",
                      "fdatasync(" + fd(4, "x") + ") = 0"},
            .last_states = {{{"x", "abc"}}}},
        ModelCase{.name = "FailedWriteChangesNothing",
                  .before = {{"x", ""}},
                  .calls = {kOpenDir, open_existing("x"),
                            "pwrite64(" + fd(4, "x") + ", " + quoted("abc") +
                                ", 3, 0) = -1 ENOSPC (No space left on device) (INJECTED)"},
                  .last_states = {{{"x", ""}}}},
        ModelCase{.name = "UnlinkDurableWithItsDirectory",
                  .before = {{"x", "abc"}},
                  .calls = {kOpenDir, "unlinkat(" + kDirFd + ", " + quoted("x") + ", 0) = 0"},
                  .last_states = {{{"x", "abc"}}, {}}}),
    case_name);

// Three writes not yet synced, each lost, torn after its first sector or kept: 27 states, 20 of
// them with one torn write at most.
TEST(CrashModelBounds, LimitTheTearsOrRefuseWhereACutHasTooManyStates) {
  const std::string block(600, 'b');
  const RecordedRun run =
      record_run(in_process({kOpenDir, open_existing("x"), pwrite("x", block, 0),
                             pwrite("x", block, 1024), pwrite("x", block, 2048)}),
                 kGame, kGame, {{"x", ""}});
  const auto last_cut = [&](std::size_t max) { return crash_states(run, {max}).back(); };

  EXPECT_EQ(last_cut(27).states.size(), 27u);
  EXPECT_FALSE(last_cut(27).tears_limited);
  EXPECT_EQ(last_cut(26).states.size(), 20u);
  EXPECT_TRUE(last_cut(26).tears_limited);
  EXPECT_THROW(last_cut(19), std::runtime_error);
}

struct RefusalCase {
  std::string name;
  std::vector<std::string> calls = {};
};

class CrashRecorder : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CrashRecorder, RefusesACallOnTheGameDirectoryThatItDoesNotUnderstand) {
  const RefusalCase& c = GetParam();
  EXPECT_THROW(record_run(in_process(c.calls), kGame, kGame, {{"x", ""}}), TraceNotUnderstood);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, CrashRecorder,
    ::testing::Values(
        RefusalCase{
            .name = "DirectoryMade",
            .calls = {kOpenDir, "mkdirat(" + kDirFd + ", " + quoted("sub") + ", 0777) = 0"}},
        RefusalCase{.name = "FileBelowTheGameDirectory", .calls = {kOpenDir, create("sub/y")}},
        RefusalCase{.name = "LinkMade",
                    .calls = {kOpenDir, "linkat(" + kDirFd + ", " + quoted("x") + ", " + kDirFd +
                                            ", " + quoted("y") + ", 0) = 0"}},
        RefusalCase{.name = "VectoredWrite",
                    .calls = {kOpenDir, open_existing("x"),
                              "writev(" + fd(4, "x") + ", [{iov_base=" + quoted("ab") +
                                  ", iov_len=2}], 1) = 2"}},
        RefusalCase{.name = "DataCutShort",
                    .calls = {kOpenDir, open_existing("x"),
                              "pwrite64(" + fd(4, "x") + ", " + quoted("ab") + "..., 3, 0) = 3"}},
        RefusalCase{.name = "SharedWritableMapping",
                    .calls = {kOpenDir, open_existing("x"),
                              "mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, " + fd(4, "x") +
                                  ", 0) = 0x7f0000000000"}},
        RefusalCase{.name = "DescriptorWhoseOpenWasNotSeen",
                    .calls = {kOpenDir, pwrite("x", "ab", 0)}},
        RefusalCase{.name = "SecondProcess",
                    .calls = {kOpenDir, open_existing("x"), "4243 " + pwrite("x", "ab", 0)}}),
    case_name);

}  // namespace
}  // namespace dovrane::test
