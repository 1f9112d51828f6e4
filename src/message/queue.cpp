#include "message/queue.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/little_endian.h"
#include "gamedir/host_data.h"
#include "message/message_log.h"

namespace dovrane {

namespace {

constexpr std::uint64_t kRecordsOffset = 2;  // behind the count

// Opens `path` as `intent` asks; null when the file does not exist, any other failure ends the run.
std::unique_ptr<OpenFile> open_if_present(Context& context, const GameDirectory& directory,
                                          std::string_view name, OpenIntent intent,
                                          const CallSite& where) {
  OpenAttempt attempt = try_open(context, directory, name, intent, where);
  if (attempt.file) return std::move(attempt.file);
  if (attempt.missing) return nullptr;
  context.fail(*attempt.error, where);
}

std::uint64_t size_of(Context& context, const OpenFile& file, const CallSite& where) {
  std::uint64_t size = 0;
  if (auto failure = context.os.file_size(file.handle(), size)) context.fail(*failure, where);
  return size;
}

// `count` bytes at `offset`; what lies beyond the end of the file reads as zeros.
std::string read_at(Context& context, const OpenFile& file, std::uint64_t offset, std::size_t count,
                    const CallSite& where) {
  std::string bytes(count, '\0');
  IoResult read = context.os.read_at(file.handle(), offset, bytes.data(), count);
  if (read.error) context.fail(*read.error, where);
  return bytes;
}

std::string record_range(std::int32_t first, std::int32_t last) {
  if (first == last) return "record " + std::to_string(first);
  return "records " + std::to_string(first) + " to " + std::to_string(last);
}

constexpr unsigned char kEncodedCR = '\r' + ENCODING_OFFSET;

// "positions 3 to 7": where a copy that is not empty lies in mess.ext.
std::string positions(const MessagePointer& p) {
  return "positions " + std::to_string(p.start) + " to " +
         std::to_string(std::int64_t{p.start} + p.length - 1);
}

// For each record whose copy shares bytes of mess.ext with the copy of a record sorted before it
// (by start, then by number), the index of such a record; -1 for the others. Copies that are empty
// or start below 1 hold no bytes. Every pair of overlapping copies has its later one named: a copy
// that starts before the end of the furthest-reaching copy before it overlaps that one, and one
// that starts at or after it overlaps none of them.
std::vector<std::ptrdiff_t> overlapped_copies(const std::vector<MessagePointer>& records) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].start >= 1 && records[i].length > 0) order.push_back(i);
  std::sort(order.begin(), order.end(), [&records](std::size_t a, std::size_t b) {
    return records[a].start != records[b].start ? records[a].start < records[b].start : a < b;
  });
  const auto end_of = [&records](std::size_t i) {
    return std::int64_t{records[i].start} + records[i].length;
  };
  std::vector<std::ptrdiff_t> partner(records.size(), -1);
  std::optional<std::size_t> furthest;
  for (std::size_t i : order) {
    if (furthest && records[i].start < end_of(*furthest))
      partner[i] = static_cast<std::ptrdiff_t>(*furthest);
    if (!furthest || end_of(i) > end_of(*furthest)) furthest = i;
  }
  return partner;
}

// The month-first date and time of the game's own turn stamp: "12-22-2026 14:03:27".
std::string stamp_text(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour,
                t.minute, t.second);
  return text;
}

// The block that dovrane.log gets for the parts taken back at `when`.
std::string retraction_block(const std::vector<QueuePart>& parts,
                             const std::optional<LocalTime>& when) {
  std::string block(TAKEN_BACK_HEADING);
  block += when ? stamp_text(*when) + ":\r\n" : std::string("an unknown time:\r\n");
  for (const QueuePart& part : parts) {
    for (const std::string& line : decode_copy(part.copy)) block.append(line).append("\r\n");
    block.append("From: ").append(slot_numbers_text(part.recipients)).append("\r\n");
  }
  return block.append(LOG_SEPARATOR);
}

}  // namespace

QueueReader QueueReader::open(Context& context, const GameDirectory& directory) {
  const CallSite here = CallSite::current();
  auto pointers = open_if_present(context, directory, POINTER_FILE_NAME, OpenIntent::read, here);
  auto texts = open_if_present(context, directory, TEXT_FILE_NAME, OpenIntent::read, here);
  return QueueReader(context, std::move(pointers), std::move(texts), here);
}

QueueReader::QueueReader(Context& context, std::unique_ptr<OpenFile> pointers,
                         std::unique_ptr<OpenFile> texts, const CallSite& where)
    : context_(&context), pointers_(std::move(pointers)), texts_(std::move(texts)) {
  if (pointers_) {
    const std::uint64_t size = size_of(context, *pointers_, where);
    count_ = little_endian_int16(read_at(context, *pointers_, 0, 2, where), 0);
    records_in_file_ =
        size > kRecordsOffset ? static_cast<std::int64_t>((size - kRecordsOffset) / 8) : 0;
    const auto present = static_cast<std::size_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(count_, records_in_file_), 0, std::numeric_limits<int16_t>::max()));
    if (present > 0) {
      const std::string bytes =
          read_at(context, *pointers_, kRecordsOffset, present * MessagePointer::SIZE, where);
      records_.reserve(present);
      for (std::size_t i = 0; i < present; ++i) {
        records_.push_back(MessagePointer::decode(
            std::string_view(bytes).substr(i * MessagePointer::SIZE, MessagePointer::SIZE)));
      }
    }
  }
  if (texts_) text_size_ = size_of(context, *texts_, where);
}

bool QueueReader::copy_readable(const MessagePointer& record) const {
  if (record.start < 1 || record.length < 0) return false;
  if (record.length == 0) return true;
  return static_cast<std::uint64_t>(record.start) - 1 + static_cast<std::uint64_t>(record.length) <=
         text_size_;
}

std::string QueueReader::read_copy(const MessagePointer& record, const CallSite& where) const {
  const auto length = static_cast<std::size_t>(std::max<std::int16_t>(record.length, 0));
  if (length == 0 || !texts_) return std::string(length, '\0');
  return read_at(*context_, *texts_, static_cast<std::uint64_t>(record.start) - 1, length, where);
}

std::string describe(const QueueProblem& problem) {
  using K = QueueProblem::Kind;
  const std::string record = "record " + std::to_string(problem.record) + ": ";
  const MessagePointer& p = problem.pointer;
  switch (problem.kind) {
    case K::negative_count:
      return "the record count is " + std::to_string(problem.detail) + ", below 0";
    case K::records_missing:
      return record_range(problem.record, problem.last_record) +
             (problem.record == problem.last_record ? " lies" : " lie") +
             " outside messpnt.ext, which holds " + std::to_string(problem.detail) +
             (problem.detail == 1 ? " whole record" : " whole records");
    case K::recipient_outside:
      return record + "recipient " + std::to_string(p.recipient) + " is outside 1 to 11";
    case K::start_below_one:
      return record + "start " + std::to_string(p.start) + " is below 1";
    case K::length_below_zero:
      return record + "length " + std::to_string(p.length) + " is below 0";
    case K::copy_past_end:
      return record + "the copy at " + positions(p) + " passes the end of mess.ext, which holds " +
             std::to_string(problem.detail) + (problem.detail == 1 ? " byte" : " bytes");
    case K::copy_without_cr:
      return record + "the copy ends in byte " + std::to_string(problem.detail) + " at position " +
             std::to_string(std::int64_t{p.start} + p.length - 1) + ", not in an encoded CR (26)";
    case K::byte_below_13:
      return record + "the copy holds byte " + std::to_string(problem.detail) + " at position " +
             std::to_string(problem.position) + ", below 13, the lowest encoded byte";
    case K::copies_overlap:
      return record + "the copy at " + positions(p) + " overlaps the copy of record " +
             std::to_string(problem.other) + " at " + positions(problem.other_pointer);
  }
  return {};
}

QueueScan scan_queue(const QueueReader& queue) {
  using K = QueueProblem::Kind;
  QueueScan scan;
  if (queue.count() < 0) scan.problems.push_back({K::negative_count, 0, 0, {}, queue.count()});

  const std::vector<MessagePointer>& records = queue.records();
  const std::vector<std::ptrdiff_t> overlaps = overlapped_copies(records);
  std::string previous_copy;
  bool previous_readable = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MessagePointer& record = records[i];
    const auto number = static_cast<std::int32_t>(i + 1);
    if (record.recipient < 1 || record.recipient > static_cast<int>(PLAYER_SLOT_COUNT))
      scan.problems.push_back({K::recipient_outside, number, 0, record});
    if (record.start < 1) scan.problems.push_back({K::start_below_one, number, 0, record});
    if (record.length < 0) scan.problems.push_back({K::length_below_zero, number, 0, record});
    const bool readable = queue.copy_readable(record);
    if (!readable && record.start >= 1 && record.length >= 0) {
      scan.problems.push_back(
          {K::copy_past_end, number, 0, record, static_cast<std::int64_t>(queue.text_size())});
    }

    std::string copy = readable ? queue.read_copy(record) : std::string();
    if (!copy.empty()) {
      const auto last = static_cast<unsigned char>(copy.back());
      if (last != kEncodedCR)
        scan.problems.push_back({K::copy_without_cr, number, 0, record, last});
      const auto low = std::find_if(copy.begin(), copy.end(), [](char c) {
        return static_cast<unsigned char>(c) < ENCODING_OFFSET;
      });
      if (low != copy.end()) {
        scan.problems.push_back({K::byte_below_13, number, 0, record,
                                 static_cast<unsigned char>(*low),
                                 std::int64_t{record.start} + (low - copy.begin())});
      }
    }
    if (overlaps[i] >= 0) {
      const auto other = static_cast<std::size_t>(overlaps[i]);
      scan.problems.push_back({.kind = K::copies_overlap,
                               .record = number,
                               .pointer = record,
                               .other = static_cast<std::int32_t>(other + 1),
                               .other_pointer = records[other]});
    }

    bool joins = false;
    if (i > 0 && readable && previous_readable) {
      const MessagePointer& before = records[i - 1];
      joins = before.recipient < record.recipient && before.length == record.length &&
              std::int64_t{before.start} + before.length == record.start && copy == previous_copy;
    }
    if (joins) {
      scan.deliveries.back().last = number;
    } else {
      scan.deliveries.push_back({number, number});
    }
    previous_copy = std::move(copy);
    previous_readable = readable;
  }

  const auto present = static_cast<std::int32_t>(records.size());
  if (queue.count() > present) {
    scan.problems.push_back(
        {K::records_missing, present + 1, queue.count(), {}, queue.records_in_file()});
  }
  return scan;
}

SlotList recipients_of(const QueueReader& queue, const QueueDelivery& records) {
  SlotList recipients;
  for (std::int32_t n = records.first; n <= records.last; ++n)
    recipients.push_back(queue.records()[static_cast<std::size_t>(n - 1)].recipient);
  return recipients;
}

std::vector<std::string> decode_copy(std::string_view stored) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (char c : stored) {
    const auto plain = static_cast<char>(static_cast<unsigned char>(c) - ENCODING_OFFSET);
    if (plain == '\r') {
      lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line += plain;
      open = true;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

namespace {

// Records `from` to the count, split by the messages that `scan` found.
std::vector<QueuePart> parts_from(const QueueReader& queue, const QueueScan& scan,
                                  std::int32_t from) {
  std::vector<QueuePart> parts;
  for (const QueueDelivery& message : scan.deliveries) {
    if (message.last < from) continue;
    const QueueDelivery part{std::max(message.first, from), message.last};
    parts.push_back({part, recipients_of(queue, part),
                     queue.read_copy(queue.records()[static_cast<std::size_t>(part.first - 1)])});
  }
  return parts;
}

}  // namespace

Retraction retract(Context& context, const GameDirectory& directory,
                   std::optional<std::int32_t> records) {
  Retraction result;
  const CallSite here = CallSite::current();
  auto pointers =
      open_if_present(context, directory, POINTER_FILE_NAME, OpenIntent::read_write, here);
  if (!pointers) return result;
  pointers->lock(here);
  auto texts = open_if_present(context, directory, TEXT_FILE_NAME, OpenIntent::read, here);
  QueueReader queue(context, std::move(pointers), std::move(texts), here);
  result.count_before = queue.count();

  QueueScan scan = scan_queue(queue);
  if (!scan.sound()) {
    result.outcome = Retraction::Outcome::unsound;
    result.problems = std::move(scan.problems);
    return result;
  }
  if (scan.deliveries.empty()) return result;

  std::int32_t from = 0;  // the first record taken back
  std::optional<LogAppend> log;
  if (records) {
    if (*records < 1 || *records > queue.count()) {
      result.outcome = Retraction::Outcome::past_count;
      return result;
    }
    from = queue.count() - *records + 1;
  } else {
    const QueueDelivery newest = scan.deliveries.back();
    if (newest.first != newest.last) {
      // Records of one text to rising slots may be one run or several back to back. The border
      // is certain only where the log's newest run (whose message is not taken back) is this
      // message and its recipients are exactly the slots that run sent it to: those of its "To:"
      // line, or else the slots that gen.hst has in use today.
      const SlotList recipients = recipients_of(queue, newest);
      const auto gen_hst = open_file(context, directory, GEN_HST_NAME, OpenIntent::read, here);
      SlotList in_use = slots_in_use(read_player_slots(context, *gen_hst, here));
      gen_hst->close(here);
      std::string plain =
          queue.read_copy(queue.records()[static_cast<std::size_t>(newest.first - 1)]);
      for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) - ENCODING_OFFSET);
      // Under the log's lock, so that a block being appended is read whole; the same open log
      // takes the take-back's block.
      log = LogAppend::open_existing(context, directory);
      const std::optional<SlotList> logged_to =
          log ? log->run_that_sent(plain, recipients) : std::nullopt;
      const SlotList& sent_to = logged_to && !logged_to->empty() ? *logged_to : in_use;
      if (!logged_to || recipients != sent_to) {
        // The part that would go to the slots that the run sent it to: the newest message's last
        // records, when their recipients are exactly those slots.
        const std::size_t n = recipients.size();
        const bool fits =
            !sent_to.empty() && sent_to.size() < n &&
            std::equal(sent_to.begin(), sent_to.end(),
                       recipients.end() - static_cast<std::ptrdiff_t>(sent_to.size()));
        result.outcome = Retraction::Outcome::uncertain;
        result.parts = parts_from(queue, scan, newest.first);
        result.logged = logged_to.has_value();
        result.logged_to = logged_to.value_or(SlotList{});
        result.suggested_records = static_cast<std::int32_t>(fits ? sent_to.size() : n);
        result.suggestion_fits = fits;
        result.slots_in_use = std::move(in_use);
        if (log) log->close();
        return result;
      }
    }
    from = newest.first;
  }
  result.parts = parts_from(queue, scan, from);
  result.count_after = static_cast<std::int16_t>(from - 1);
  // Nothing more is read of mess.ext; a failure to close a file that was only read loses nothing.
  if (queue.texts_) queue.texts_->try_close();

  // The host's record says what is taken back, and it is on the disk, before the count takes it
  // back: a power loss between the two leaves the queue as it was, with the block in the log.
  if (!log) log.emplace(context, directory);
  log->write(retraction_block(result.parts, context.os.local_time()));

  // The lowered count is on the disk before the take-back is reported.
  UpdateFile pointer_file(context, std::move(queue.pointers_));
  commit_record_count(context, pointer_file, queue.count(), result.count_after);
  result.outcome = Retraction::Outcome::taken_back;
  return result;
}

}  // namespace dovrane
