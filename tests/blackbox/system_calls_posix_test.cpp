// What a delivery promises about its system calls, checked on the calls themselves as strace shows
// them, whatever their order otherwise: each file is opened once at most; nothing outside the game
// directory is written or created; the log is on the disk before a message file is opened; the
// copies and the records are on the disk before the count is written, and the count before
// messpnt.ext is closed; a file that the run creates has its directory entry made durable before
// anything is written to it. The checker is shown to pass a harmless reordering and to catch each
// of those faults, made by changing a real trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/strace_calls.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<StraceCall>;

bool is_sync(const StraceCall& call) {
  return call.name == "fdatasync" || call.name == "fsync";
}

bool writes_data(const StraceCall& call) {
  return call.name == "pwrite64" || call.name == "write" || call.name == "pwritev" ||
         call.name == "writev" || call.name == "ftruncate" || call.name == "fallocate";
}

// The descriptor of a standard stream (the console), or a pipe (a sanitizer's runtime checks
// memory by writes to pipes of its own): the run's own output, not a file's.
bool on_standard_stream(const StraceCall& call) {
  return call.args.rfind("1<", 0) == 0 || call.args.rfind("2<", 0) == 0 ||
         call.path.rfind("pipe:", 0) == 0;
}

bool opens_a_file(const StraceCall& call) {
  return call.name == "openat" && !call.failed() &&
         call.args.find("O_DIRECTORY") == std::string::npos &&
         call.args.find("O_PATH") == std::string::npos;
}

bool opens_for_writing(const StraceCall& call) {
  return call.name == "openat" && (call.args.find("O_RDWR") != std::string::npos ||
                                   call.args.find("O_WRONLY") != std::string::npos ||
                                   call.args.find("O_CREAT") != std::string::npos);
}

// The index of the first call at or after `from` that `match` picks; calls.size() when none.
std::size_t find_call(const Calls& calls, std::size_t from,
                      const std::function<bool(const StraceCall&)>& match) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (match(calls[i])) return i;
  return calls.size();
}

// The promises that the calls of a run in the game directory `game` break, each in a line.
std::vector<std::string> broken_promises(const Calls& calls, const std::string& game) {
  std::vector<std::string> broken;
  const std::string log = game + "/dovrane.log";
  const std::string pointers = game + "/messpnt.ext";
  const std::string texts = game + "/mess.ext";

  std::map<std::string, int> opens;
  for (const StraceCall& call : calls) {
    if (opens_a_file(call) && ++opens[call.path] == 2)
      broken.push_back(call.path + " is opened twice");
    const bool changes = (writes_data(call) && !on_standard_stream(call)) ||
                         opens_for_writing(call) || call.name.rfind("unlink", 0) == 0 ||
                         call.name.rfind("rename", 0) == 0 || call.name.rfind("mkdir", 0) == 0;
    if (changes && !lies_in(call.path, game))
      broken.push_back("outside the game directory: " + call.line);
  }

  const auto on = [](const std::string& path, auto&& test) {
    return [&path, test](const StraceCall& call) { return call.path == path && test(call); };
  };
  const auto write_call = [](const StraceCall& call) { return call.name == "pwrite64"; };
  const auto last_index = [&](const std::function<bool(const StraceCall&)>& match,
                              std::size_t end) {
    for (std::size_t i = end; i-- > 0;)
      if (match(calls[i])) return i;
    return calls.size();
  };

  // The log is on the disk before a message file is opened.
  const std::size_t queue_opened = find_call(calls, 0, [&](const StraceCall& call) {
    return opens_a_file(call) && (call.path == pointers || call.path == texts);
  });
  const std::size_t last_log_write = last_index(on(log, write_call), queue_opened);
  if (last_log_write != calls.size() &&
      find_call(calls, last_log_write, on(log, is_sync)) >= queue_opened)
    broken.push_back("the log is not synced before the message files are opened");

  // The count: the write of two bytes at the head of messpnt.ext.
  const std::size_t count = find_call(calls, 0, on(pointers, [](const StraceCall& call) {
                                        return call.name == "pwrite64" &&
                                               call.write_offset() == 0 && call.write_size() == 2;
                                      }));
  if (count == calls.size()) {
    broken.push_back("the record count is never written");
  } else {
    for (const std::string& file : {texts, pointers}) {
      const std::size_t last_write = last_index(on(file, write_call), count);
      if (last_write != calls.size() && find_call(calls, last_write, on(file, is_sync)) >= count)
        broken.push_back(file + " is not synced before the count is written");
    }
    const std::size_t closed = find_call(
        calls, count, on(pointers, [](const StraceCall& call) { return call.name == "close"; }));
    if (find_call(calls, count, on(pointers, is_sync)) >= closed)
      broken.push_back("the count is not synced before messpnt.ext is closed");
  }

  // A created file's entry is made durable (an fsync of its directory, or a syncfs) right after
  // the creation: before any other file is opened or anything is written.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i].creates()) continue;
    const std::string directory = fs::path(calls[i].path).parent_path().string();
    const std::size_t next = find_call(calls, i + 1, [](const StraceCall& call) {
      return call.name == "openat" || (writes_data(call) && !on_standard_stream(call));
    });
    const std::size_t synced = find_call(calls, i + 1, [&](const StraceCall& call) {
      return (call.name == "fsync" && call.path == directory) || call.name == "syncfs";
    });
    if (synced >= next)
      broken.push_back("the directory entry of " + calls[i].path + " is not synced");
  }
  return broken;
}

// The trace of one run of dovrane in `game` (its working directory), and the game directory's
// path as strace shows it.
struct Traced {
  Calls calls;
  std::string game;
};

std::optional<Traced> trace_run(const ScratchDir& dir) {
  Invocation run;
  run.cwd = dir / "game";
  const TracedRun traced =
      run_under_strace(run, {"-f", "-qq", "-y", "-e", "trace=%file,%desc"}, dir / "trace");
  EXPECT_EQ(traced.result.exit_status, 0) << traced.result.out;
  std::ifstream in(dir / "trace");
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (trace.find("openat(") == std::string::npos) return std::nullopt;
  return Traced{parse_strace(trace), fs::canonical(dir / "game").string()};
}

// A game directory with nothing but gen.hst and the text, where the run creates nextturn.hst, the
// log and both message files.
void first_game(const ScratchDir& dir) {
  write_game(dir, "game", {1, 0, 1}, std::nullopt);
  dir.write("game/dovrane.txt", kAbcText);
}

struct GameCase {
  std::string name;
  void (*write)(const ScratchDir&);
};

class SystemCallPromises : public ::testing::TestWithParam<GameCase> {};

TEST_P(SystemCallPromises, HoldOnARealRun) {
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  GetParam().write(dir);
  const std::optional<Traced> traced = trace_run(dir);
  if (!traced) GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";
  EXPECT_EQ(broken_promises(traced->calls, traced->game), std::vector<std::string>{});
}

// The typical game has a log and a queue.
INSTANTIATE_TEST_SUITE_P(Games, SystemCallPromises,
                         ::testing::Values(GameCase{"Typical", write_typical_game},
                                           GameCase{"First", first_game}),
                         case_name);

// A change made to a real trace, and whether the checker must then find a broken promise.
struct Mutation {
  std::string name;
  bool breaks;
  std::function<void(Calls&, const std::string& game)> apply;
};

// The index of the first call on `file` (a name in the game directory) that `name` names.
std::size_t index_of(const Calls& calls, const std::string& game, const std::string& file,
                     const std::string& name, int occurrence = 1) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == name && calls[i].path == game + "/" + file && --occurrence == 0) return i;
  ADD_FAILURE() << "no " << name << " of " << file << " in the trace";
  return calls.size();
}

void erase_at(Calls& calls, std::size_t i) {
  if (i < calls.size()) calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(i));
}

class CheckerOnAChangedTrace : public ::testing::TestWithParam<Mutation> {};

TEST_P(CheckerOnAChangedTrace, FindsTheFaultAndOnlyTheFault) {
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  first_game(dir);
  std::optional<Traced> traced = trace_run(dir);
  if (!traced) GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";
  ASSERT_EQ(broken_promises(traced->calls, traced->game), std::vector<std::string>{});
  GetParam().apply(traced->calls, traced->game);
  EXPECT_EQ(!broken_promises(traced->calls, traced->game).empty(), GetParam().breaks);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, CheckerOnAChangedTrace,
    ::testing::Values(
        // gen.hst's slots read after nextturn.hst's open: nothing that a promise names moves.
        Mutation{"HarmlessReordering", false,
                 [](Calls& calls, const std::string& game) {
                   const std::size_t read = index_of(calls, game, "gen.hst", "pread64");
                   const std::size_t open = index_of(calls, game, "nextturn.hst", "openat", 2);
                   ASSERT_LT(read, open);
                   std::rotate(calls.begin() + static_cast<std::ptrdiff_t>(read),
                               calls.begin() + static_cast<std::ptrdiff_t>(read) + 1,
                               calls.begin() + static_cast<std::ptrdiff_t>(open) + 1);
                 }},
        Mutation{"FileOpenedTwice", true,
                 [](Calls& calls, const std::string& game) {
                   const std::size_t open = index_of(calls, game, "dovrane.log", "openat", 2);
                   if (open < calls.size())
                     calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(open), calls[open]);
                 }},
        Mutation{"WriteOutsideTheGameDirectory", true,
                 [](Calls& calls, const std::string& game) {
                   StraceCall write = calls[index_of(calls, game, "dovrane.log", "pwrite64")];
                   write.path = fs::path(game).parent_path().string() + "/elsewhere";
                   calls.push_back(write);
                 }},
        Mutation{"LogNotSynced", true,
                 [](Calls& calls, const std::string& game) {
                   erase_at(calls, index_of(calls, game, "dovrane.log", "fdatasync"));
                 }},
        Mutation{"CopiesNotSyncedBeforeTheCount", true,
                 [](Calls& calls, const std::string& game) {
                   erase_at(calls, index_of(calls, game, "mess.ext", "fdatasync"));
                 }},
        Mutation{"RecordsNotSyncedBeforeTheCount", true,
                 [](Calls& calls, const std::string& game) {
                   erase_at(calls, index_of(calls, game, "messpnt.ext", "fdatasync", 1));
                 }},
        Mutation{"CountNotSyncedBeforeTheClose", true,
                 [](Calls& calls, const std::string& game) {
                   erase_at(calls, index_of(calls, game, "messpnt.ext", "fdatasync", 2));
                 }},
        Mutation{"DirectoryNotSyncedAfterACreation", true,
                 [](Calls& calls, const std::string& game) {
                   for (std::size_t i = 0; i < calls.size(); ++i) {
                     if (calls[i].name == "fsync" && calls[i].path == game) {
                       erase_at(calls, i);
                       return;
                     }
                   }
                   ADD_FAILURE() << "no fsync of the game directory in the trace";
                 }}),
    case_name);

}  // namespace
}  // namespace dovrane::test
