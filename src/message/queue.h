// The queue that waits in a game directory's messpnt.ext and mess.ext, as the next delivery and
// the game's programs read it: read without changing anything, checked, split into messages, and
// its newest message, or its last records, taken back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/host_data.h"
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
  friend Retraction retract(Context& context, const GameDirectory& directory,
                            std::optional<std::int32_t> records);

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

// Records `first` to `last` (numbers from 1, both included): the copies of one message, or a part
// of them.
struct QueueDelivery {
  std::int32_t first = 0;
  std::int32_t last = 0;

  friend bool operator==(const QueueDelivery&, const QueueDelivery&) = default;
};

// Something in the queue that the next delivery or the game's programs would trip over, or that
// no delivery writes.
struct QueueProblem {
  enum class Kind {
    negative_count,     // the record count is below 0; `detail` is the count
    records_missing,    // records `record` to `last_record` lie outside messpnt.ext, which holds
                        // `detail` whole records
    recipient_outside,  // the record's recipient is not a slot number, 1 to 11
    start_below_one,    // the record's start is below 1
    length_below_zero,  // the record's length is below 0
    copy_past_end,      // the record's copy passes the end of mess.ext, which holds `detail` bytes
    copy_without_cr,    // the copy's last byte, `detail`, is not an encoded CR (26)
    byte_below_13,      // the copy holds byte `detail` at `position` in mess.ext, which no
                        // encoding gives
    copies_overlap,     // the copy shares bytes of mess.ext with the copy of record `other`
  };
  Kind kind;
  std::int32_t record = 0;       // the number (from 1) of the record concerned; 0 for the count
  std::int32_t last_record = 0;  // records_missing: the last of the missing records
  MessagePointer pointer{};      // the record concerned
  std::int64_t detail = 0;
  std::int64_t position = 0;  // byte_below_13: the byte's position in mess.ext, from 1
  std::int32_t other = 0;     // copies_overlap: the other record's number
  MessagePointer other_pointer{};
};

// The problem in one line, without a line end: "record 3: start 0 is below 1".
std::string describe(const QueueProblem& problem);

// What a scan of the whole queue found.
struct QueueScan {
  // Every record of QueueReader::records() in exactly one message, in record order. A record
  // belongs to the message of the record before it when its recipient is greater than that
  // record's, and its copy is identical to that record's copy (the same length and the same bytes)
  // and starts where that copy ends: the records of one delivery. A record whose copy cannot be
  // read is a message of its own. So two deliveries of the same text whose recipients happen to
  // rise across the border between them read as one message.
  std::vector<QueueDelivery> deliveries;
  // In record order: the count first, then each record's problems, the missing records last. A
  // record's copy is checked to lie in mess.ext and, where it does and is not empty, to end in an
  // encoded CR and to hold no byte below 13; every counted copy that is not empty must share no
  // byte with another. A record is named for an overlap with a copy that starts before its own
  // (or at the same position, in a record before it).
  std::vector<QueueProblem> problems;

  bool sound() const { return problems.empty(); }
};

// Checks the queue and splits it into messages, reading each readable copy once, one at a time.
// A failure to read ends the run.
QueueScan scan_queue(const QueueReader& queue);

// The recipients of records `records`, in record order.
SlotList recipients_of(const QueueReader& queue, const QueueDelivery& records);

// The lines of a copy as mess.ext stores it, decoded (every byte lowered by ENCODING_OFFSET), each
// without the CR that ends it. Bytes behind the last CR make a last line of their own.
std::vector<std::string> decode_copy(std::string_view stored);

// Records of one message that a retraction took back or shows: their numbers, their recipients
// (rising) and their copy, as mess.ext stores it.
struct QueuePart {
  QueueDelivery records;
  SlotList recipients;
  std::string copy;
};

// What retract did.
struct Retraction {
  enum class Outcome {
    taken_back,  // the records of `parts` are no longer counted
    empty,       // nothing is queued (messpnt.ext missing, or a count of 0): nothing changed
    unsound,     // the queue has problems: nothing changed
    uncertain,   // the newest message may be more than one delivery: nothing changed
    past_count,  // more records were asked for than are counted: nothing changed
  };
  Outcome outcome = Outcome::empty;
  std::int16_t count_before = 0;
  std::int16_t count_after = 0;  // taken_back: the count now
  // taken_back: the records taken back, by message, oldest first. uncertain: the newest message.
  std::vector<QueuePart> parts;
  std::vector<QueueProblem> problems;  // unsound: what is wrong
  // uncertain: whether the log's newest block is this message's, and the slots of its "To:" line
  // (none for a run without /TO); the slots that gen.hst has in use; the number of last records
  // (the K of --records K) that go to exactly the slots that the logged run sent it to (its "To:"
  // slots, else those in use), when the newest message ends in such a part smaller than itself
  // (`suggestion_fits`); else all the newest message's records.
  bool logged = false;
  SlotList logged_to;
  SlotList slots_in_use;
  std::int32_t suggested_records = 0;
  bool suggestion_fits = false;
};

// Takes back, by lowering the record count of messpnt.ext, so that the next delivery writes its
// records over the records taken back and its first copy where theirs began:
// - with no `records`, the newest message (as scan_queue groups the records), where the queue and
//   the log show where it begins: when it is a single record; or when the log's newest block is
//   that message (its lines) and its recipients are exactly the slots that the run sent it to:
//   those of the block's "To:" line, else the slots that gen.hst in the game directory has in use
//   now. Otherwise the queue cannot tell one delivery from two deliveries of the same text back to
//   back (to slots 1 and 2 and then to 3 and 4, say, by /TO or with the slots changed between),
//   and it takes nothing back: `uncertain`;
// - with `records`, exactly the last that many records (1 to the count; more is `past_count`).
// Before the count is lowered, the game directory's dovrane.log gets one block (by LogAppend) that
// says when, and, for each message taken back, its decoded lines, each with CR LF, and the line
// "From: " with its recipients ("From: 3, 4"):
//   "Taken back at 12-22-2026 14:03:27:" CR LF, the messages, LOG_SEPARATOR
// (the local time, month first; "Taken back at an unknown time:" where the system cannot tell it).
// Holds the exclusive lock that a delivery holds on messpnt.ext (waiting ten seconds at most, else
// "Permission denied") from before the count is read until the new count is on the disk, and the
// log's lock for its block. Changes and creates nothing when it takes nothing back. A failure ends
// the run, leaving the queue as it was (the log may hold the block); once the lowered count is on
// the disk nothing fails any more.
Retraction retract(Context& context, const GameDirectory& directory,
                   std::optional<std::int32_t> records = std::nullopt);

}  // namespace dovrane
