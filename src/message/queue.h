// The queue that waits in a game directory's messpnt.ext and mess.ext, as the next delivery and
// the game's programs read it: read without changing anything, checked, split into deliveries,
// and its newest delivery taken back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/open_file.h"
#include "message/delivery.h"

namespace dovrane {

struct Retraction;

// The queue's two files, open for reading. The record count and the records that messpnt.ext
// holds are read at once (at most 32,767 records of 8 bytes); of mess.ext only its size is
// learnt, and a copy is read when it is asked for, so memory stays small whatever mess.ext holds.
// A missing file reads as an empty one.
class QueueReader {
 public:
  // Opens messpnt.ext and mess.ext in the game directory for reading only; creates and changes
  // nothing. A failure to open, other than a missing file, or to read ends the run.
  static QueueReader open(Context& context, const GameDirectory& directory);

  // The record count at the head of messpnt.ext; 0 for a missing or empty file.
  std::int16_t count() const { return count_; }
  // The counted records that lie wholly inside messpnt.ext, record number n (from 1) at index
  // n - 1: fewer than the count when the file is shorter than the count says, none when the count
  // is negative.
  const std::vector<MessagePointer>& records() const { return records_; }
  // How many whole records messpnt.ext holds behind its count, counted or not.
  std::int64_t records_in_file() const { return records_in_file_; }
  // The size of mess.ext in bytes; 0 when it is missing.
  std::uint64_t text_size() const { return text_size_; }

  // Whether the copy that `record` describes lies in mess.ext: a start of at least 1, a length of
  // at least 0 and its last byte inside the file. A copy of length 0 is always readable then.
  bool copy_readable(const MessagePointer& record) const;
  // The bytes of a readable copy as mess.ext stores them (encoded). A failure to read ends the run.
  std::string read_copy(const MessagePointer& record,
                        const CallSite& where = CallSite::current()) const;

 private:
  friend Retraction retract_newest_delivery(Context& context, const GameDirectory& directory);

  // Reads the count and the records from `pointers` and the size of `texts`; either may be null
  // (a missing file).
  QueueReader(Context& context, std::unique_ptr<OpenFile> pointers, std::unique_ptr<OpenFile> texts,
              const CallSite& where);

  Context* context_;
  std::unique_ptr<OpenFile> pointers_;
  std::unique_ptr<OpenFile> texts_;
  std::int16_t count_ = 0;
  std::vector<MessagePointer> records_;
  std::int64_t records_in_file_ = 0;
  std::uint64_t text_size_ = 0;
};

// Records `first` to `last` (numbers from 1, both included): one delivery, the copies of one
// message.
struct QueueDelivery {
  std::int32_t first = 0;
  std::int32_t last = 0;

  friend bool operator==(const QueueDelivery&, const QueueDelivery&) = default;
};

// Something in the queue that the next delivery or the game's programs would trip over.
struct QueueProblem {
  enum class Kind {
    negative_count,     // the record count is below 0; `detail` is the count
    records_missing,    // records `record` to `last_record` lie outside messpnt.ext, which holds
                        // `detail` whole records
    recipient_outside,  // the record's recipient is not a slot number, 1 to 11
    start_below_one,    // the record's start is below 1
    length_below_zero,  // the record's length is below 0
    copy_past_end,      // the record's copy passes the end of mess.ext, which holds `detail` bytes
  };
  Kind kind;
  std::int32_t record = 0;       // the number (from 1) of the record concerned; 0 for the count
  std::int32_t last_record = 0;  // records_missing: the last of the missing records
  MessagePointer pointer{};      // the record concerned
  std::int64_t detail = 0;
};

// The problem in one line, without a line end: "record 3: start 0 is below 1".
std::string describe(const QueueProblem& problem);

// What a scan of the whole queue found.
struct QueueScan {
  // Every record of QueueReader::records() in exactly one delivery, in record order. A record
  // belongs to the delivery of the record before it when its recipient is greater than that
  // record's, and its copy is identical to that record's copy (the same length and the same bytes)
  // and starts where that copy ends. A record whose copy cannot be read is a delivery of its own.
  // So two deliveries of the same text whose recipients happen to rise across the border between
  // them read as one.
  std::vector<QueueDelivery> deliveries;
  // In record order: the count first, then each record's problems, the missing records last.
  std::vector<QueueProblem> problems;

  bool sound() const { return problems.empty(); }
};

// Checks the queue and splits it into deliveries, reading each readable copy once, one at a time.
// A failure to read ends the run.
QueueScan scan_queue(const QueueReader& queue);

// The lines of a copy as mess.ext stores it, decoded (every byte lowered by ENCODING_OFFSET), each
// without the CR that ends it. Bytes behind the last CR make a last line of their own.
std::vector<std::string> decode_copy(std::string_view stored);

// What retract_newest_delivery did.
struct Retraction {
  enum class Outcome {
    taken_back,  // the newest delivery is no longer counted
    empty,       // nothing is queued (messpnt.ext missing, or a count of 0): nothing changed
    unsound,     // the queue has problems: nothing changed
  };
  Outcome outcome = Outcome::empty;
  std::int16_t count_before = 0;
  QueueDelivery delivery{};             // taken_back: the records taken back
  std::vector<MessagePointer> records;  // taken_back: those records
  std::string copy;                     // taken_back: their copy, as mess.ext stores it
  std::vector<QueueProblem> problems;   // unsound: what is wrong
};

// Takes back the newest delivery by lowering the record count of messpnt.ext by its records, so
// that the next delivery writes its records over theirs and its first copy where theirs began.
// Holds the exclusive lock that a delivery holds on messpnt.ext (waiting ten seconds at most, else
// "Permission denied") from before the count is read until the new count is written and the file
// closed. Changes nothing, and creates nothing, when the queue is empty or unsound. A failure ends
// the run; the count is the only thing written, so before its write nothing has changed.
Retraction retract_newest_delivery(Context& context, const GameDirectory& directory);

}  // namespace dovrane
