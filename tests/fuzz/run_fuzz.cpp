// A whole run in process on the fake platform, with faults, held against what the rules say a
// run must leave behind (worked out in oracle.h, apart from the program):
// - a run that succeeds has queued the composed message once for each slot in use, the records
//   back to back from the old next free position, and appended its block to the log;
// - a run that fails has left the count, the records it counts and everything in mess.ext before
//   the old next free position as they were (the one exception: the count's sync fails and the
//   old count cannot be put back either, which takes two faults on messpnt.ext);
// - a run that the machine's crash stops leaves, after the power loss, one of the two;
// - a run without faults gives the exit status that the rules predict;
// - a second run without faults then does what the rules predict for the files as they are.
//
// Input: a flags byte, the 11 slot words, nextturn.hst, the text file, the log, messpnt.ext and
// mess.ext (each a length word and bytes), then up to three faults of four bytes each.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "oracle.h"
#include "run/run.h"
#include "support/fake_platform.h"

namespace dovrane::fuzz {
namespace {

using test::Call;
using test::FakePlatform;

const std::string kGame = "/Game/";
const std::string kPointers = kGame + "messpnt.ext";
const std::string kTexts = kGame + "mess.ext";
const std::string kLog = kGame + "dovrane.log";

using Slots = std::array<std::int16_t, 11>;

// The error numbers that a failure stop may end with, and the status of the usage screens.
bool valid_status(int status) {
  static const int kValid[] = {0,  1,  5,  6,  7,  14, 24, 25, 27, 53, 57,
                               61, 63, 64, 67, 68, 70, 71, 72, 75, 76};
  for (int valid : kValid)
    if (status == valid) return true;
  return false;
}

std::string contents(const FakePlatform& os, const std::string& path, std::uint64_t offset,
                     std::size_t count) {
  return os.file_range(path, offset, count).value_or("");
}

// `bytes` from `offset` for `count` bytes, zeros where it ends.
std::string padded(const std::string& bytes, std::size_t offset, std::size_t count) {
  std::string part = offset < bytes.size() ? bytes.substr(offset, count) : "";
  part.resize(count, '\0');
  return part;
}

// What the queue files held before a run, to check what they hold after it. Of mess.ext only the
// part before the old next free position matters, which may be 2 GB long: its first 64 KiB and
// the 4 KiB right before the next free position are compared.
struct OldQueue {
  struct Window {
    std::uint64_t offset;
    std::string bytes;
  };
  std::string pointers;  // "" when missing
  std::vector<Window> texts;

  static OldQueue of(const FakePlatform& os) {
    OldQueue old;
    old.pointers = os.file(kPointers).value_or("");
    const QueueHead head = head_of(old.pointers);
    std::uint64_t end = os.file_size(kTexts).value_or(0);
    if (head.count >= 0 && head.next >= 1) end = static_cast<std::uint64_t>(head.next - 1);
    const std::uint64_t tail = end > 4096 ? end - 4096 : 0;
    for (auto [offset, size] : {std::pair{std::uint64_t{0}, std::min<std::uint64_t>(end, 65536)},
                                std::pair{tail, end - tail}}) {
      const auto n = static_cast<std::size_t>(size);
      old.texts.push_back({offset, padded(contents(os, kTexts, offset, n), 0, n)});
    }
    return old;
  }

  // The count, the records that it counts, and mess.ext before the old next free position (as far
  // as anything was written to it) unchanged.
  bool kept_in(const FakePlatform& os) const {
    const std::string now = os.file(kPointers).value_or("");
    return le_signed(now, 0, 2) == head_of(pointers).count && counted_part_kept_in(os);
  }

  // The counted part kept, and `message` queued once behind it for each slot in use.
  bool delivered_in(const FakePlatform& os, const std::vector<std::string>& message,
                    const Slots& slots) const {
    const QueueHead head = head_of(pointers);
    if (head.count < 0 || head.next < 1 || !counted_part_kept_in(os)) return false;
    const std::string copy = encoded(message);
    const std::string now = os.file(kPointers).value_or("");
    std::int64_t added = 0;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot] == 0) continue;
      const auto at = 2 + 8 * static_cast<std::size_t>(head.count + added);
      const std::int64_t start = head.next + added * static_cast<std::int64_t>(copy.size());
      if (now.size() < at + 8 || le_signed(now, at, 2) != static_cast<std::int64_t>(slot + 1) ||
          le_signed(now, at + 2, 4) != start ||
          le_signed(now, at + 6, 2) != static_cast<std::int64_t>(copy.size()) ||
          contents(os, kTexts, static_cast<std::uint64_t>(start - 1), copy.size()) != copy)
        return false;
      ++added;
    }
    return le_signed(now, 0, 2) == head.count + added;
  }

 private:
  bool counted_part_kept_in(const FakePlatform& os) const {
    const QueueHead head = head_of(pointers);
    const std::string now = os.file(kPointers).value_or("");
    if (head.count > 0) {
      const auto counted = 8 * static_cast<std::size_t>(head.count);
      if (padded(now, 2, counted) != padded(pointers, 2, counted)) return false;
    }
    for (const Window& window : texts) {
      const std::size_t n = window.bytes.size();
      if (padded(contents(os, kTexts, window.offset, n), 0, n) != window.bytes) return false;
    }
    return true;
  }
};

struct Outcome {
  int status = -1;
  bool crashed = false;
};

Outcome run(FakePlatform& os) {
  try {
    return {run_dovrane(os), false};
  } catch (const test::FakeExit& exit) {
    return {exit.status, false};
  } catch (const test::FakeCrash&) {
    return {-1, true};
  }
}

struct Game {
  bool no_title = false;
  bool no_stamp = false;
  Slots slots{};
  std::string text;
};

// What a run on the files as they stand must do: the messages that the text file may give, with
// the status that a run without faults gives for each; for a text that is refused, no message
// and status 5 alone.
struct Prediction {
  std::vector<std::vector<std::string>> messages;
  std::vector<int> statuses;
};

Prediction predict(const FakePlatform& os, const Game& game) {
  std::string stamp = os.file(kGame + "nextturn.hst").value_or("");
  stamp = padded(stamp, 0, 18);
  Prediction prediction;
  const Composed composed_text = composed(game.text, game.no_title, game.no_stamp, stamp);
  if (composed_text.refused) {
    prediction.statuses.push_back(5);
    return prediction;
  }
  prediction.messages.push_back(composed_text.message);
  const std::string pointers = os.file(kPointers).value_or("");
  for (const auto& message : prediction.messages)
    prediction.statuses.push_back(delivery_status(pointers, message, game.slots));
  return prediction;
}

// The run delivered one of the predicted messages, appended its log block, and was predicted to
// succeed with it.
bool succeeded_as_predicted(const FakePlatform& os, const Prediction& prediction,
                            const OldQueue& old, const std::string& old_log, const Game& game) {
  for (std::size_t i = 0; i < prediction.messages.size(); ++i) {
    if (prediction.statuses[i] != 0) continue;
    if (old.delivered_in(os, prediction.messages[i], game.slots) &&
        os.file(kLog) == log_after(old_log, prediction.messages[i]))
      return true;
  }
  return false;
}

bool status_predicted(const Prediction& prediction, int status) {
  for (int predicted : prediction.statuses)
    if (predicted == status) return true;
  return false;
}

// Two faults on messpnt.ext's writes or syncs: the count's sync failed and the old count could
// not be put back, so the message may stay queued behind the failure.
bool count_may_stay(const FakePlatform& os) {
  int on_pointers = 0;
  for (const auto& hit : os.hits())
    if (hit.path == kPointers && (hit.call == Call::write || hit.call == Call::sync)) ++on_pointers;
  return on_pointers >= 2;
}

void arm_fault(FakePlatform& os, Input& input) {
  static const Call kCalls[] = {Call::current_directory, Call::open, Call::read,  Call::write,
                                Call::file_size,         Call::lock, Call::close, Call::sync};
  static const char* const kFiles[] = {
      "",         "gen.hst",     "nextturn.hst", "dovrane.txt", "dovrane.log", "messpnt.ext",
      "mess.ext", "~dovrane.$$$"};
  static const ErrorNumber kErrors[] = {
      ErrorNumber::device_io_error,   ErrorNumber::disk_full,
      ErrorNumber::permission_denied, ErrorNumber::path_file_access_error,
      ErrorNumber::disk_not_ready,    ErrorNumber::file_not_found,
      ErrorNumber::path_not_found,    ErrorNumber::out_of_memory,
      ErrorNumber::too_many_files,    ErrorNumber::device_fault};
  const std::uint8_t kind = input.byte();
  const std::string file = kFiles[input.byte() % 8];
  const int occurrence = input.byte() % 6;
  const std::uint8_t value = input.byte();
  const Call call = kCalls[kind % 8];
  switch ((kind >> 3) % 3) {
    case 0:
      os.fail(call, {file, occurrence}, kErrors[value % (sizeof kErrors / sizeof kErrors[0])]);
      break;
    case 1:
      os.short_write({file, occurrence}, value % 16);
      break;
    default:
      os.crash(call, {file, occurrence});
      break;
  }
}

}  // namespace
}  // namespace dovrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dovrane;
  using namespace dovrane::fuzz;
  Input input(data, size);
  const std::uint8_t flags = input.byte();
  Game game;
  game.no_title = flags & 1;
  game.no_stamp = flags & 2;
  const bool gamedir_given = flags & 4;
  for (std::int16_t& word : game.slots) word = static_cast<std::int16_t>(input.word());
  const std::string nextturn = input.sized(40);
  game.text = input.sized(3000);
  const std::string log = input.sized(400);
  const std::string pointers = input.sized(200);
  const std::string texts = input.sized(2000);

  FakePlatform os;
  std::string gen(200, '\0');
  for (std::size_t i = 0; i < game.slots.size(); ++i) {
    gen[46 + 2 * i] = static_cast<char>(game.slots[i] & 0xFF);
    gen[47 + 2 * i] = static_cast<char>((game.slots[i] >> 8) & 0xFF);
  }
  os.add_file("/Game/gen.hst", gen);
  if (!(flags & 8)) os.add_file(kGame + "nextturn.hst", nextturn);
  os.add_file("/Game/dovrane.txt", game.text);
  if (flags & 16) os.add_file(kLog, log);
  if (flags & 32) os.add_file(kPointers, pointers);
  if (flags & 64) os.add_file(kTexts, texts);
  os.set_current_directory("/Game");
  os.set_command_tail(std::string(gamedir_given ? "C:\\GAME " : "") +
                      (game.no_title ? "/NDT " : "") + (game.no_stamp ? "/NTS" : ""));
  const int faults = input.byte() % 4;
  for (int i = 0; i < faults; ++i) arm_fault(os, input);

  // The first run, with the faults.
  const OldQueue old = OldQueue::of(os);
  const std::string old_log = os.file(kLog).value_or("");
  const Prediction prediction = predict(os, game);
  const Outcome first = run(os);

  if (first.crashed) {
    const FakePlatform::Persists persists = [&](const std::string&, std::uint64_t,
                                                std::string_view) { return (flags & 128) != 0; };
    os.restart(&persists);
    bool either = old.kept_in(os);
    for (const auto& message : prediction.messages)
      either = either || old.delivered_in(os, message, game.slots);
    check(either, "after a power loss the queue is neither the old one nor the message queued");
  } else {
    check(valid_status(first.status), "the exit status is no error number");
    if (first.status == 0) {
      check(succeeded_as_predicted(os, prediction, old, old_log, game),
            "a run that succeeded did not queue and log the message once");
    } else {
      bool queued = false;
      for (const auto& message : prediction.messages)
        queued = queued || old.delivered_in(os, message, game.slots);
      check(old.kept_in(os) || (queued && count_may_stay(os)),
            "a run that failed changed the queue");
    }
    if (os.hits().empty()) check(status_predicted(prediction, first.status), "the exit status");
    os.restart();
  }

  // The next run, without faults, on whatever the first left.
  const OldQueue before_next = OldQueue::of(os);
  const std::string log_before_next = os.file(kLog).value_or("");
  const Prediction next_prediction = predict(os, game);
  const Outcome next = run(os);
  check(!next.crashed, "a crash without a fault");
  check(status_predicted(next_prediction, next.status), "the exit status of the next run");
  if (next.status == 0) {
    check(succeeded_as_predicted(os, next_prediction, before_next, log_before_next, game),
          "the next run did not queue and log the message once");
  } else {
    check(before_next.kept_in(os), "the next run failed and changed the queue");
  }
  return 0;
}
