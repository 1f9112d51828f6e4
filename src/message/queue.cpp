#include "message/queue.h"

#include <algorithm>
#include <limits>

#include "base/little_endian.h"
#include "gamedir/host_data.h"

namespace dovrane {

namespace {

constexpr std::uint64_t kRecordsOffset = 2;  // behind the count

// Opens `path` as `intent` asks; null when the file does not exist, any other failure ends the run.
std::unique_ptr<OpenFile> open_if_present(Context& context, const GameDirectory& directory,
                                          std::string_view name, OpenIntent intent,
                                          const CallSite& where) {
  OpenAttempt attempt = try_open(context, directory, name, intent, where);
  if (attempt.file) return std::move(attempt.file);
  if (*attempt.error == ErrorNumber::file_not_found) return nullptr;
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
      return record + "the copy at positions " + std::to_string(p.start) + " to " +
             std::to_string(std::int64_t{p.start} + p.length - 1) +
             " passes the end of mess.ext, which holds " + std::to_string(problem.detail) +
             (problem.detail == 1 ? " byte" : " bytes");
  }
  return {};
}

QueueScan scan_queue(const QueueReader& queue) {
  using K = QueueProblem::Kind;
  QueueScan scan;
  if (queue.count() < 0) scan.problems.push_back({K::negative_count, 0, 0, {}, queue.count()});

  const std::vector<MessagePointer>& records = queue.records();
  std::string previous_copy;
  bool previous_readable = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MessagePointer& record = records[i];
    const auto number = static_cast<std::int32_t>(i + 1);
    if (record.recipient < 1 || record.recipient > static_cast<int>(PLAYER_SLOT_COUNT))
      scan.problems.push_back({K::recipient_outside, number, 0, record, 0});
    if (record.start < 1) scan.problems.push_back({K::start_below_one, number, 0, record, 0});
    if (record.length < 0) scan.problems.push_back({K::length_below_zero, number, 0, record, 0});
    const bool readable = queue.copy_readable(record);
    if (!readable && record.start >= 1 && record.length >= 0) {
      scan.problems.push_back(
          {K::copy_past_end, number, 0, record, static_cast<std::int64_t>(queue.text_size())});
    }

    std::string copy = readable ? queue.read_copy(record) : std::string();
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

Retraction retract_newest_delivery(Context& context, const GameDirectory& directory) {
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

  result.delivery = scan.deliveries.back();
  const auto first = queue.records().begin() + (result.delivery.first - 1);
  result.records.assign(first, queue.records().end());
  result.copy = queue.read_copy(result.records.front());

  // The lowered count is on the disk before the take-back is reported.
  UpdateFile pointer_file(context, std::move(queue.pointers_));
  commit_record_count(context, pointer_file, queue.count(),
                      static_cast<std::int16_t>(result.delivery.first - 1));
  result.outcome = Retraction::Outcome::taken_back;
  return result;
}

}  // namespace dovrane
