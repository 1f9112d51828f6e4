// The queue reader of dovrane-queue on any messpnt.ext and mess.ext, held against what the file
// formats say (worked out in queue_oracle.h, apart from the program): the count, the counted
// records, the problems that a check names and in which order, the deliveries, each copy and its
// lines; then the take-back of the newest message or of the last K records, which changes only the
// count and only on a sound queue; and a read of mess.ext that fails, which ends the scan with that
// failure and changes nothing.
//
// Input: a flags byte (bit 0: messpnt.ext there, bit 1: mess.ext there, bit 2: take back, bit 3:
// a read of mess.ext fails, bit 4: the take-back names K records), the occurrence of the failing
// read (also K), messpnt.ext and mess.ext (each a length word and bytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gamedir/context.h"
#include "gamedir/raised_failure.h"
#include "message/queue.h"
#include "queue_oracle.h"
#include "run/console.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"

namespace dovrane::fuzz {
namespace {

const std::string kPointers = "/Game/messpnt.ext";
const std::string kTexts = "/Game/mess.ext";

bool same_kind(QueueProblem::Kind kind, OracleProblem::Kind expected) {
  using K = QueueProblem::Kind;
  using O = OracleProblem::Kind;
  switch (kind) {
    case K::negative_count:
      return expected == O::negative_count;
    case K::records_missing:
      return expected == O::records_missing;
    case K::recipient_outside:
      return expected == O::recipient;
    case K::start_below_one:
      return expected == O::start;
    case K::length_below_zero:
      return expected == O::length;
    case K::copy_past_end:
      return expected == O::copy_past_end;
    case K::copy_without_cr:
      return expected == O::no_cr_at_the_end;
    case K::byte_below_13:
      return expected == O::byte_below_13;
    case K::copies_overlap:
      return expected == O::overlap;
  }
  return false;
}

// The reader and the scan against the oracle; the scan may end with the armed read failure.
void check_scan(Context& context, const OracleQueue& want, const std::optional<std::string>& texts,
                bool read_may_fail) {
  try {
    const QueueReader queue = QueueReader::open(context, test::open_game_directory(context));
    check(queue.count() == want.count, "the count");
    check(queue.records_in_file() == want.records_in_file, "the records in the file");
    check(queue.text_size() == want.text_size, "the size of mess.ext");
    check(queue.records().size() == want.records.size(), "the counted records present");
    for (std::size_t i = 0; i < want.records.size(); ++i) {
      const MessagePointer& got = queue.records()[i];
      const OracleRecord& r = want.records[i];
      check(got.recipient == r.recipient && got.start == r.start && got.length == r.length,
            "a record");
      check(queue.copy_readable(got) == oracle_readable(r, want.text_size), "readable");
      if (oracle_readable(r, want.text_size)) {
        const std::string copy = queue.read_copy(got);
        check(copy == oracle_copy(r, texts), "a copy");
        check(decode_copy(copy) == oracle_lines(copy), "a copy's lines");
      }
    }

    const QueueScan scan = scan_queue(queue);
    check(scan.problems.size() == want.problems.size(), "the number of problems");
    for (std::size_t i = 0; i < want.problems.size(); ++i) {
      const QueueProblem& got = scan.problems[i];
      const OracleProblem& p = want.problems[i];
      check(same_kind(got.kind, p.kind), "a problem's kind, or the problems' order");
      check(got.record == p.record, "a problem's record");
      if (p.kind == OracleProblem::Kind::records_missing)
        check(got.last_record == p.last_record, "the last missing record");
      if (p.kind == OracleProblem::Kind::negative_count ||
          p.kind == OracleProblem::Kind::records_missing ||
          p.kind == OracleProblem::Kind::copy_past_end ||
          p.kind == OracleProblem::Kind::no_cr_at_the_end ||
          p.kind == OracleProblem::Kind::byte_below_13)
        check(got.detail == p.detail, "a problem's detail");
      if (p.kind == OracleProblem::Kind::byte_below_13)
        check(got.position == p.position, "the position of a byte below 13");
      if (p.kind == OracleProblem::Kind::overlap)
        check(got.other == p.other, "the copy that a copy overlaps");
      check(!describe(got).empty(), "a problem described");
    }
    check(scan.sound() == want.problems.empty(), "sound");
    check(scan.deliveries.size() == want.deliveries.size(), "the number of deliveries");
    for (std::size_t i = 0; i < want.deliveries.size(); ++i)
      check(scan.deliveries[i].first == want.deliveries[i].first &&
                scan.deliveries[i].last == want.deliveries[i].second,
            "a delivery");
  } catch (const RaisedFailure& raised) {
    check(read_may_fail && raised.failure.number == ErrorNumber::device_io_error,
          "a failure that no fault made");
  }
}

}  // namespace
}  // namespace dovrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dovrane;
  using namespace dovrane::fuzz;
  Input input(data, size);
  const std::uint8_t flags = input.byte();
  const int failing_read = 1 + input.byte() % 8;
  const std::string pointer_bytes = input.sized(400);
  const std::string text_bytes = input.sized(2000);
  std::optional<std::string> pointers, texts;
  if (flags & 1) pointers = pointer_bytes;
  if (flags & 2) texts = text_bytes;
  const bool take_back = flags & 4;
  const bool read_fails = flags & 8;
  // Bit 4: the take-back names the last 1 to 8 records (the failing read's byte, reused).
  const std::optional<std::int32_t> records =
      flags & 16 ? std::optional<std::int32_t>(failing_read) : std::nullopt;

  test::FakePlatform os;
  os.add_directory("/Game");
  if (pointers) os.add_file(kPointers, *pointers);
  if (texts) os.add_file(kTexts, *texts);
  if (read_fails)
    os.fail(test::Call::read, {"mess.ext", failing_read}, ErrorNumber::device_io_error);
  Console console(os);
  RaisingFailures failures;
  Context context{os, console, failures};
  const OracleQueue want = oracle_queue(pointers, texts);

  check_scan(context, want, texts, read_fails);
  check(os.file(kPointers) == pointers && os.file(kTexts) == texts, "reading changed a file");
  check(os.open_files().empty(), "a file left open");

  if (take_back) {
    // The plain take-back, or exactly the last K records. There is no log: a message of several
    // records shows no border and is refused; a single record, or K records, is certain.
    os.restart();
    os.add_file("/Game/gen.hst", std::string(68, '\x01'));
    std::optional<Retraction> taken;
    try {
      taken = retract(context, test::open_game_directory(context), records);
    } catch (const RaisedFailure&) {
      check(false, "a take-back failed with no fault armed");
    }
    std::optional<std::string> expected = pointers;
    if (taken) {
      using O = Retraction::Outcome;
      const bool sound = want.problems.empty();
      std::int64_t left = -1;  // the count after a take-back; -1: nothing taken back
      if (!pointers || (sound && want.deliveries.empty())) {
        check(taken->outcome == O::empty, "nothing to take back");
      } else if (!sound) {
        check(taken->outcome == O::unsound, "an unsound queue refused");
      } else if (records) {
        if (*records > want.count) {
          check(taken->outcome == O::past_count, "more records than the count refused");
        } else {
          check(taken->outcome == O::taken_back, "the last records taken back");
          left = want.count - *records;
        }
      } else if (want.deliveries.back().first != want.deliveries.back().second) {
        check(taken->outcome == O::uncertain, "a message of several records with no log refused");
      } else {
        check(taken->outcome == O::taken_back, "a single record taken back");
        left = want.deliveries.back().first - 1;
      }
      if (left >= 0) {
        check(taken->count_before == want.count, "the count before");
        check(taken->count_after == left, "the count after");
        expected->replace(
            0, 2,
            std::string{static_cast<char>(left & 0xFF), static_cast<char>((left >> 8) & 0xFF)});
      }
    }
    check(os.file(kPointers) == expected, "the take-back changed more than the count");
    check(os.file(kTexts) == texts, "the take-back changed mess.ext");
    check(os.open_files().empty(), "a file left open after the take-back");
  }
  return 0;
}
