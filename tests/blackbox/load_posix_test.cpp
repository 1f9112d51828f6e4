// Many hosts at once, and hosts killed at any moment, on one game directory of real files.
// - 64 runs started at once, for a game with one slot in use and for one with all 11, mixed with
//   dovrane-queue --retract and --check, round after round: every message queued exactly once in
//   every slot's share (or taken back whole by a retract that says so), the count equal to the
//   records of the messages, each log block whole and in one piece, no run past the lock wait,
//   every exit status the one that its outcome calls for.
// - Several hundred runs (deliveries and retracts) killed with SIGKILL at random moments, each
//   followed by --check and a real delivery: the queue is sound after every kill, a message is
//   queued whole or not at all, and the next run delivers behind it.
// The kill loop's moments come from a seeded generator; the seed is printed, and
// DOVRANE_LOAD_SEED=N repeats a run of the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lock wait of dovrane and of the queue tool.
constexpr auto kLockWait = 10s;
// Longer than any run may take: a lock wait on the log and one on messpnt.ext, with room for a
// machine under load.
constexpr auto kHung = 30s;

// ---- The messages: each run sends a text of its own, told apart by its first line ----

std::string marker(int round, int run) {
  char text[40];
  std::snprintf(text, sizeof text, "Message %02d of round %d", run, round);
  return text;
}

// Run `run` of round `round`: its first line names it, the second differs in length from run to
// run, so that a copy torn or overwritten by another run's shows.
std::vector<std::string> text_lines(int round, int run) {
  return {marker(round, run),
          std::string(static_cast<std::size_t>(run % 37) + 1, static_cast<char>('a' + run % 26))};
}

std::string text_file(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The message as composed (title, the stamp that write_game puts in nextturn.hst, the lines),
// each line ending in CR.
std::vector<std::string> message_lines(const std::vector<std::string>& text) {
  std::vector<std::string> lines = {kTitleLine, kStampLine};
  for (const std::string& line : text) lines.push_back(line + "\r");
  return lines;
}

// What a game directory must hold of each message that was sent.
struct Sent {
  std::string name;   // its marker
  std::string copy;   // as mess.ext holds it
  std::string block;  // its block in dovrane.log
  std::string echo;   // what a successful run shows
};

Sent sent(int round, int run) {
  const std::vector<std::string> lines = message_lines(text_lines(round, run));
  return {marker(round, run), encoded(joined(lines)), log_block(lines), message_echo(lines)};
}

// ---- Reading a game directory back ----

long get_le(const std::string& bytes, std::size_t at, int size) {
  unsigned long value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return size == 2 ? static_cast<short>(value) : static_cast<int>(value);
}

// The counted queue, as deliveries: the name of each message queued, in order. Fails the test
// where a counted record is not part of a whole delivery of a known message to exactly the slots
// in use, or where the copies do not lie back to back from position 1.
std::vector<std::string> queued_messages(const ScratchDir& dir,
                                         const std::map<std::string, std::string>& name_of_copy,
                                         const std::vector<int>& slots) {
  std::vector<std::string> names;
  const std::string pointers = dir.exists("game/messpnt.ext") ? dir.read("game/messpnt.ext") : "";
  const std::string texts = dir.exists("game/mess.ext") ? dir.read("game/mess.ext") : "";
  if (pointers.size() < 2) {
    EXPECT_TRUE(pointers.empty()) << "messpnt.ext holds half a count";
    return names;
  }
  const long count = get_le(pointers, 0, 2);
  EXPECT_EQ(count % static_cast<long>(slots.size()), 0) << "a delivery is counted in part";
  EXPECT_LE(static_cast<std::size_t>(2 + 8 * count), pointers.size()) << "records are missing";
  long next = 1;
  for (long r = 0; r < count && static_cast<std::size_t>(2 + 8 * (r + 1)) <= pointers.size(); ++r) {
    const auto at = static_cast<std::size_t>(2 + 8 * r);
    const long start = get_le(pointers, at + 2, 4);
    const long length = get_le(pointers, at + 6, 2);
    const int slot = slots[static_cast<std::size_t>(r) % slots.size()];
    EXPECT_EQ(get_le(pointers, at, 2), slot) << "record " << r + 1;
    EXPECT_EQ(start, next) << "record " << r + 1 << " does not follow the copy before it";
    if (start < 1 || length < 0 || static_cast<std::size_t>(start - 1 + length) > texts.size()) {
      ADD_FAILURE() << "record " << r + 1 << " points outside mess.ext";
      return names;
    }
    const auto found = name_of_copy.find(
        texts.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
    if (found == name_of_copy.end()) {
      ADD_FAILURE() << "record " << r + 1 << " points at a copy of no message sent (torn?)";
      return names;
    }
    if (static_cast<std::size_t>(r) % slots.size() == 0) {
      names.push_back(found->second);
    } else {
      EXPECT_EQ(found->second, names.back()) << "record " << r + 1 << " is another message's";
    }
    next = start + length;
  }
  return names;
}

// dovrane.log cut into its blocks, each ending in the separator; a rest without one is a block
// that was not written whole, and is returned as the last piece.
std::vector<std::string> log_blocks(const std::string& log) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find(kSeparator, at);
    if (end == std::string::npos) {
      blocks.push_back(log.substr(at));
      break;
    }
    blocks.push_back(log.substr(at, end + kSeparator.size() - at));
    at = end + kSeparator.size();
  }
  return blocks;
}

// ---- Processes started at once ----

struct Started {
  enum class Kind { deliver, retract, check } kind;
  int run = 0;  // deliver: the run's number in its round
  pid_t pid = -1;
  Clock::time_point began{};
  std::string out_file{};
  std::string err_file{};
  int status = -1;
  bool hung = false;
  Clock::duration took{};
};

// Waits for all of `started`, killing any that runs for kHung; fills in status and time.
void reap(std::vector<Started>& started) {
  std::map<pid_t, Started*> running;
  for (Started& s : started) running[s.pid] = &s;
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    const auto now = Clock::now();
    if (pid > 0) {
      auto found = running.find(pid);
      if (found == running.end()) continue;
      Started& s = *found->second;
      s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      s.took = now - s.began;
      running.erase(found);
      continue;
    }
    for (auto& [running_pid, s] : running) {
      if (now - s->began > kHung && !s->hung) {
        s->hung = true;
        ::kill(running_pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(1ms);
  }
}

Invocation queue_tool_run(const ScratchDir& dir, const std::string& mode) {
  Invocation run;
  run.program = dovrane_queue_binary();
  run.args = {mode, dos_path(dir, "game")};
  run.env = {"LC_ALL=C.UTF-8"};
  return run;
}

// ---- 64 at once ----

struct LoadCase {
  const char* name;
  std::vector<int> slot_words;  // gen.hst
  int retracts;                 // dovrane-queue --retract runs among each round's deliveries
  int checks;                   // dovrane-queue --check runs among them
};

class Load : public ::testing::TestWithParam<LoadCase> {};

constexpr int kRuns = 64;
constexpr int kRounds = 3;

TEST_P(Load, EveryMessageOnceEveryBlockWholeEveryStatusRight) {
  const LoadCase& c = GetParam();
  std::vector<int> slots;
  for (std::size_t i = 0; i < c.slot_words.size(); ++i)
    if (c.slot_words[i] != 0) slots.push_back(static_cast<int>(i + 1));
  ScratchDir dir;
  // No message file and no log yet: the first round also races to create them.
  write_game(dir, "game", c.slot_words);

  std::map<std::string, std::string> name_of_copy;
  std::map<std::string, Sent> messages;
  std::set<std::string> delivered;  // runs that exited 0, over all rounds
  std::set<std::string> logged;     // runs whose block the log must hold once
  std::set<std::string> taken_back;
  int retracted = 0;
  std::mt19937 shuffle(20260222);
  int slowest_ms = 0;

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Started> started;
    for (int i = 0; i < kRuns; ++i) {
      const Sent message = sent(round, i);
      messages[message.name] = message;
      name_of_copy[message.copy] = message.name;
      dir.write("game/r" + std::to_string(round) + "-" + std::to_string(i) + ".txt",
                text_file(text_lines(round, i)));
      started.push_back(Started{.kind = Started::Kind::deliver, .run = i});
    }
    for (int i = 0; i < c.retracts; ++i) started.push_back(Started{.kind = Started::Kind::retract});
    for (int i = 0; i < c.checks; ++i) started.push_back(Started{.kind = Started::Kind::check});
    std::shuffle(started.begin(), started.end(), shuffle);

    for (std::size_t k = 0; k < started.size(); ++k) {
      Started& s = started[k];
      s.out_file = dir / ("out" + std::to_string(k));
      s.err_file = dir / ("err" + std::to_string(k));
      Invocation run;
      if (s.kind == Started::Kind::deliver) {
        run.args = {dos_path(dir, "game"),
                    "r" + std::to_string(round) + "-" + std::to_string(s.run) + ".txt"};
      } else {
        run = queue_tool_run(dir, s.kind == Started::Kind::retract ? "--retract" : "--check");
      }
      s.began = Clock::now();
      s.pid = start_binary(run, s.out_file, s.err_file);
    }
    reap(started);

    for (const Started& s : started) {
      slowest_ms = std::max(
          slowest_ms,
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(s.took).count()));
      ASSERT_FALSE(s.hung) << "a run was still running after " << kHung.count() << " s";
      const std::string out = dir.read(s.out_file.substr(dir.path().size() + 1));
      const std::string err = dir.read(s.err_file.substr(dir.path().size() + 1));
      const bool waited_out = s.took >= kLockWait;
      switch (s.kind) {
        case Started::Kind::deliver: {
          const Sent& message = messages.at(marker(round, s.run));
          if (s.status == 0) {
            EXPECT_EQ(out, message.echo) << message.name;
            delivered.insert(message.name);
            logged.insert(message.name);
          } else if (s.status == 70 && waited_out) {
            // The lock wait was lost: on the log (nothing written) or on messpnt.ext (the block
            // is in the log, nothing queued).
            const std::string on_log = kBanner + "\r\n" + masked_report("Permission denied");
            const std::string on_queue = message.echo + masked_report("Permission denied");
            EXPECT_TRUE(masked(out) == on_log || masked(out) == on_queue) << masked(out);
            if (masked(out) == on_queue) logged.insert(message.name);
            std::cout << message.name << " lost the lock wait after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(s.took).count()
                      << " ms\n";
          } else {
            ADD_FAILURE() << message.name << " exited with " << s.status << " after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(s.took).count()
                          << " ms: " << masked(out);
          }
          break;
        }
        case Started::Kind::check:
          EXPECT_EQ(s.status, 0) << out << err;
          EXPECT_EQ(out, "");
          EXPECT_EQ(err, "");
          break;
        case Started::Kind::retract: {
          if (s.status == 0) {
            // The listing of what was taken back names the message by its lines.
            EXPECT_TRUE(out.starts_with("count: ")) << out;
            EXPECT_EQ(err, "");
            std::vector<std::string> named;
            for (const auto& [name, message] : messages)
              if (out.find("    | " + name + "\n") != std::string::npos) named.push_back(name);
            ASSERT_EQ(named.size(), 1u) << "the retract does not name one message: " << out;
            EXPECT_TRUE(taken_back.insert(named.front()).second)
                << named.front() << " taken back twice";
            ++retracted;
          } else if (s.status == 1) {
            // Nothing queued; or a run has logged its block and not yet queued its copies, so
            // that the log's newest block is not the queue's newest message and the tool cannot
            // tell which delivery that message was: it refuses and changes nothing.
            EXPECT_EQ(out, "");
            EXPECT_TRUE(
                err == "dovrane-queue: nothing taken back: nothing is queued\n" ||
                err.starts_with(
                    "dovrane-queue: nothing taken back: the newest message may be more than one "
                    "delivery\n"))
                << err;
          } else if (s.status == 2 && waited_out) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "dovrane-queue: " + dos_path(dir, "game") +
                               ": Permission denied (error 70)\n");
          } else {
            ADD_FAILURE() << "a retract exited with " << s.status << ": " << out << err;
          }
          break;
        }
      }
    }

    // The queue: the messages delivered and not taken back, each once, in whole deliveries.
    const std::vector<std::string> queued = queued_messages(dir, name_of_copy, slots);
    std::set<std::string> in_queue;
    for (const std::string& name : queued)
      EXPECT_TRUE(in_queue.insert(name).second) << name << " is queued twice";
    std::set<std::string> expected;
    for (const std::string& name : delivered)
      if (!taken_back.count(name)) expected.insert(name);
    EXPECT_EQ(in_queue, expected);
    for (const std::string& name : taken_back)
      EXPECT_TRUE(delivered.count(name)) << name << " was taken back but never delivered";
    const std::string pointers = dir.read("game/messpnt.ext");
    ASSERT_GE(pointers.size(), 2u);
    EXPECT_EQ(get_le(pointers, 0, 2), static_cast<long>(queued.size() * slots.size()));

    // The log: every block whole; the block of each run that got as far as the log once; and
    // nothing else but, where the queue tool logs what it takes back, one block for each retract.
    std::map<std::string, int> blocks_of;
    int other_blocks = 0;
    for (const std::string& block : log_blocks(dir.read("game/dovrane.log"))) {
      ASSERT_TRUE(block.ends_with(kSeparator)) << "the log ends in a torn block: " << block;
      bool a_run = false;
      for (const std::string& name : logged) {
        if (block == messages.at(name).block) {
          ++blocks_of[name];
          a_run = true;
        }
      }
      if (!a_run) ++other_blocks;
    }
    for (const std::string& name : logged)
      EXPECT_EQ(blocks_of[name], 1) << "the log holds " << name << "'s block whole so often";
    EXPECT_TRUE(other_blocks == 0 || other_blocks == retracted)
        << other_blocks << " blocks of the log are no run's (retracts so far: " << retracted << ")";

    const RunResult checked = run_binary(queue_tool_run(dir, "--check"));
    EXPECT_EQ(checked.exit_status, 0) << checked.out;
  }
  std::cout << c.name << ": " << kRounds << " rounds of " << kRuns << " deliveries, " << c.retracts
            << " retracts and " << c.checks << " checks at once; " << retracted
            << " messages taken back; the slowest process took " << slowest_ms << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(AtOnce, Load,
                         ::testing::Values(LoadCase{.name = "OneSlot",
                                                    .slot_words = {0, 0, 0, 0, 0, 0, 1},
                                                    .retracts = 0,
                                                    .checks = 0},
                                           LoadCase{.name = "AllElevenSlotsWithRetractsAndChecks",
                                                    .slot_words = std::vector<int>(11, 1),
                                                    .retracts = 8,
                                                    .checks = 16}),
                         case_name);

// ---- Killed at random moments ----

// A run of the sanitizers' build costs several times a plain one: its kill loop is shorter, so that
// it stays well inside the test's time limit.
constexpr int kKills = kSanitizerRuntime ? 150 : 400;

unsigned kill_seed() {
  if (const char* given = std::getenv("DOVRANE_LOAD_SEED"))
    return static_cast<unsigned>(std::stoul(given));
  return std::random_device{}();
}

// Where a run can be killed right before a system call on a file of the game directory `gamedir`
// (a path): the call's name and which of its calls it is, from 1, as
// `strace -e inject=NAME:signal=KILL:when=N` takes them; from a trace of `run`.
std::vector<std::pair<std::string, int>> kill_points(const Invocation& run,
                                                     const std::string& gamedir,
                                                     const std::string& trace_file) {
  std::vector<std::pair<std::string, int>> points;
  std::map<std::string, int> seen;
  // -y shows the path of each descriptor, so that the calls on the game's files can be told.
  const TracedRun traced = run_under_strace(run, {"-qq", "-y", "-e", "trace=all"}, trace_file);
  EXPECT_EQ(traced.result.exit_status, 0);
  for (const std::string& line : traced.trace) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0) continue;
    const std::string call = line.substr(0, paren);
    if (!std::all_of(call.begin(), call.end(), [](char c) { return std::isalnum(c) || c == '_'; }))
      continue;
    const int nth = ++seen[call];
    if (line.find(gamedir) != std::string::npos) points.emplace_back(call, nth);
  }
  return points;
}

// Several hundred runs, deliveries and retracts, killed with SIGKILL: half of them at a random
// moment of their run, half right before one of their system calls on the files, each call in
// turn (with strace's injection, where strace is installed). After each kill, --check must find
// the queue sound, every counted message must be whole, and a real run must deliver behind it.
TEST(KilledRuns, EveryQueueSoundEveryMessageWholeOrAbsent) {
  const unsigned seed = kill_seed();
  std::cout << "DOVRANE_LOAD_SEED=" << seed << "\n";
  SCOPED_TRACE("DOVRANE_LOAD_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  const std::vector<int> slots = {1, 3, 4};
  ScratchDir dir;
  write_game(dir, "game", {1, 0, 1, 1});
  std::map<std::string, std::string> name_of_copy;
  int sequence = 0;
  // The next message: its text file written, its name and file returned.
  auto next_text = [&] {
    const int round = 1 + sequence / 100;
    const int run = sequence % 100;
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) about "t" + std::string.
    std::string file = "t";
    file += std::to_string(sequence++);
    file += ".txt";
    const Sent message = sent(round, run);
    name_of_copy[message.copy] = message.name;
    dir.write("game/" + file, text_file(text_lines(round, run)));
    return std::pair{message, file};
  };
  auto delivering = [&](const std::string& file) {
    Invocation run;
    run.args = {dos_path(dir, "game"), file};
    return run;
  };

  // How long a whole delivery takes here: the timed kills fall anywhere in it, and a little after.
  std::vector<long> micros;
  for (int i = 0; i < 5; ++i) {
    const auto [message, file] = next_text();
    const auto began = Clock::now();
    ASSERT_EQ(wait_binary(start_binary(delivering(file), dir / "timed.out")), 0);
    micros.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()));
  }
  std::sort(micros.begin(), micros.end());
  const long window = std::max(2000L, micros[2] * 3 / 2);
  std::uniform_int_distribution<long> moment(0, window);

  // The system calls of a delivery and of a retract on this queue, each in a random order.
  std::vector<std::pair<std::string, int>> delivery_points, retract_points;
  const bool traced = !strace_binary().empty();
  if (traced) {
    delivery_points = kill_points(delivering(next_text().second), dir / "game", dir / "kill.trace");
    ASSERT_EQ(run_binary(delivering(next_text().second)).exit_status, 0);
    retract_points =
        kill_points(queue_tool_run(dir, "--retract"), dir / "game", dir / "kill.trace");
    std::shuffle(delivery_points.begin(), delivery_points.end(), random);
    std::shuffle(retract_points.begin(), retract_points.end(), random);
  } else {
    std::cout << "strace is not installed: every kill falls at a random moment\n";
  }

  int killed = 0, finished = 0, retracts = 0, before_a_call = 0;
  std::size_t next_delivery_point = 0, next_retract_point = 0;
  const auto began = Clock::now();
  for (int i = 0; i < kKills; ++i) {
    // Every fourth run killed is a retract, the others deliveries; every second is killed right
    // before a system call.
    const bool retract = i % 4 == 3;
    retracts += retract;
    Invocation victim = retract ? queue_tool_run(dir, "--retract") : delivering(next_text().second);
    std::string when;
    int status = 0;
    if (traced && i % 2 == 1) {
      auto& points = retract ? retract_points : delivery_points;
      auto& next = retract ? next_retract_point : next_delivery_point;
      const auto& [call, nth] = points[next++ % points.size()];
      when = "before " + call + " number " + std::to_string(nth);
      const TracedRun run =
          run_under_strace(victim,
                           {"-qq", "-e", "trace=" + call, "-e",
                            "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)},
                           dir / "victim.trace");
      ++before_a_call;
      if (run.result.signal == SIGKILL || run.result.exit_status == 128 + SIGKILL) {
        ++killed;
      } else {
        ++finished;
        EXPECT_EQ(run.result.exit_status, 0) << when << ": " << run.result.out << run.result.err;
      }
    } else {
      const long after = moment(random);
      when = std::to_string(after) + " us into the run";
      const pid_t pid = start_binary(victim, dir / "victim.out");
      std::this_thread::sleep_for(std::chrono::microseconds(after));
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) {
        ++killed;
      } else {
        // Done before the kill: a delivery, or the retract of the newest message queued.
        ++finished;
        EXPECT_EQ(WEXITSTATUS(status), 0) << dir.read("victim.out");
      }
    }
    SCOPED_TRACE("kill " + std::to_string(i + 1) + (retract ? " (a retract) " : " ") + when);

    const RunResult checked = run_binary(queue_tool_run(dir, "--check"));
    ASSERT_EQ(checked.exit_status, 0) << checked.out << checked.err;
    ASSERT_EQ(checked.out, "");
    const std::vector<std::string> before = queued_messages(dir, name_of_copy, slots);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::set<std::string> unique(before.begin(), before.end());
    ASSERT_EQ(unique.size(), before.size()) << "a message is queued twice";

    const auto [message, file] = next_text();
    const RunResult next = run_binary(delivering(file));
    ASSERT_EQ(next.exit_status, 0) << masked(next.out);
    EXPECT_EQ(next.out, message.echo);
    std::vector<std::string> after_next = before;
    after_next.push_back(message.name);
    ASSERT_EQ(queued_messages(dir, name_of_copy, slots), after_next);
    const std::vector<std::string> blocks = log_blocks(dir.read("game/dovrane.log"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back(), message.block);
  }
  std::cout << kKills << " runs killed (" << retracts << " of them retracts; " << before_a_call
            << " right before one of " << delivery_points.size() << " system calls of a delivery "
            << "or " << retract_points.size() << " of a retract, the others at random within "
            << window << " us): " << killed << " killed, " << finished
            << " finished first; a typical delivery took " << micros[2] << " us; the loop took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()
            << " ms\n";
}

}  // namespace
}  // namespace dovrane::test
