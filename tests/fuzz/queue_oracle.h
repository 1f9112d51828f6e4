// What the queue in messpnt.ext and mess.ext holds, worked out here from the file formats alone and
// apart from the program, for the queue reader's fuzz target to hold the reader against: the count,
// the records, which of them are sound, which problems a check names, how the records fall into
// deliveries and how a copy decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovrane::fuzz {

struct OracleRecord {
  std::int64_t recipient = 0;  // a signed 16-bit number
  std::int64_t start = 0;      // a signed 32-bit number: the copy's first position, from 1
  std::int64_t length = 0;     // a signed 16-bit number
};

// One problem, as a check names it: its kind, the record (from 1; 0 for the count), the last
// record of a run of missing ones, its detail (the count, the records in the file, the size of
// mess.ext, a copy's last byte, or its first byte below 13), and for that byte its position, for
// two overlapping copies the other record.
struct OracleProblem {
  enum class Kind {
    negative_count,
    records_missing,
    recipient,
    start,
    length,
    copy_past_end,
    no_cr_at_the_end,
    byte_below_13,
    overlap
  };
  Kind kind;
  std::int64_t record = 0;
  std::int64_t last_record = 0;
  std::int64_t detail = 0;
  std::int64_t position = 0;
  std::int64_t other = 0;
};

struct OracleQueue {
  std::int64_t count = 0;               // 0 for a missing or empty messpnt.ext
  std::int64_t records_in_file = 0;     // whole 8-byte records behind the count
  std::vector<OracleRecord> records;    // the counted records that the file holds whole
  std::uint64_t text_size = 0;          // of mess.ext; 0 when missing
  std::vector<OracleProblem> problems;  // the count, then each record's in order, missing last
  // Each delivery as its first and last record number (from 1).
  std::vector<std::pair<std::int64_t, std::int64_t>> deliveries;
};

inline std::int64_t signed_field(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    const std::uint64_t byte = index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0;
    value |= byte << (8 * i);
  }
  const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

// Whether the copy of `r` lies inside a mess.ext of `size` bytes: a start of 1 or more, a length
// of 0 or more, and its last byte (if any) inside the file.
inline bool oracle_readable(const OracleRecord& r, std::uint64_t size) {
  if (r.start < 1 || r.length < 0) return false;
  return static_cast<std::uint64_t>(r.start - 1 + r.length) <= size || r.length == 0;
}

// The copy's bytes as mess.ext stores them; zeros for a copy of a missing file.
inline std::string oracle_copy(const OracleRecord& r, const std::optional<std::string>& texts) {
  const auto length = static_cast<std::size_t>(r.length);
  if (!texts || length == 0) return std::string(length, '\0');
  return texts->substr(static_cast<std::size_t>(r.start - 1), length);
}

// The queue that the two files hold; nullopt for a file that is missing.
inline OracleQueue oracle_queue(const std::optional<std::string>& pointers,
                                const std::optional<std::string>& texts) {
  OracleQueue q;
  const std::string p = pointers.value_or("");
  q.text_size = texts ? texts->size() : 0;
  if (!p.empty()) q.count = signed_field(p, 0, 2);
  q.records_in_file = p.size() > 2 ? static_cast<std::int64_t>((p.size() - 2) / 8) : 0;
  const std::int64_t present = q.count < 0 ? 0 : std::min(q.count, q.records_in_file);
  for (std::int64_t i = 0; i < present; ++i) {
    const std::size_t at = 2 + 8 * static_cast<std::size_t>(i);
    q.records.push_back(
        {signed_field(p, at, 2), signed_field(p, at + 2, 4), signed_field(p, at + 6, 2)});
  }

  using K = OracleProblem::Kind;
  if (q.count < 0) q.problems.push_back({K::negative_count, 0, 0, q.count});
  for (std::size_t i = 0; i < q.records.size(); ++i) {
    const OracleRecord& r = q.records[i];
    const auto number = static_cast<std::int64_t>(i + 1);
    if (r.recipient < 1 || r.recipient > 11) q.problems.push_back({K::recipient, number, 0, 0});
    if (r.start < 1) q.problems.push_back({K::start, number, 0, 0});
    if (r.length < 0) q.problems.push_back({K::length, number, 0, 0});
    if (r.start >= 1 && r.length >= 0 && !oracle_readable(r, q.text_size))
      q.problems.push_back({K::copy_past_end, number, 0, static_cast<std::int64_t>(q.text_size)});
    // What no run writes: every copy ends in an encoded CR (26) and holds no byte below 13.
    if (r.length > 0 && oracle_readable(r, q.text_size)) {
      const std::string copy = oracle_copy(r, texts);
      const auto last = static_cast<unsigned char>(copy.back());
      if (last != 26) q.problems.push_back({K::no_cr_at_the_end, number, 0, last});
      for (std::size_t at = 0; at < copy.size(); ++at) {
        const auto byte = static_cast<unsigned char>(copy[at]);
        if (byte < 13) {
          q.problems.push_back(
              {K::byte_below_13, number, 0, byte, r.start + static_cast<std::int64_t>(at)});
          break;
        }
      }
    }
    // Copies that share a byte: of the two, the one that starts later (or, at one start, comes
    // later in the file) is named, with the copy before it that reaches furthest (the first of
    // those that reach as far).
    if (r.start >= 1 && r.length > 0) {
      const auto before = [&](std::size_t j) {
        const OracleRecord& o = q.records[j];
        return o.start >= 1 && o.length > 0 && (o.start < r.start || (o.start == r.start && j < i));
      };
      std::optional<std::size_t> furthest;
      for (std::size_t j = 0; j < q.records.size(); ++j) {
        if (j == i || !before(j)) continue;
        const std::int64_t end = q.records[j].start + q.records[j].length;
        if (!furthest) {
          furthest = j;
          continue;
        }
        const OracleRecord& f = q.records[*furthest];
        const std::int64_t furthest_end = f.start + f.length;
        // In the order of their starts, the first to reach this far.
        const bool earlier =
            q.records[j].start < f.start || (q.records[j].start == f.start && j < *furthest);
        if (end > furthest_end || (end == furthest_end && earlier)) furthest = j;
      }
      if (furthest && q.records[*furthest].start + q.records[*furthest].length > r.start)
        q.problems.push_back(
            {K::overlap, number, 0, 0, 0, static_cast<std::int64_t>(*furthest + 1)});
    }
  }
  if (q.count > present)
    q.problems.push_back({K::records_missing, present + 1, q.count, q.records_in_file});

  // A record continues the delivery of the record before it when both copies can be read, its
  // recipient is greater, and its copy is the same bytes and starts where the one before ends.
  for (std::size_t i = 0; i < q.records.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i + 1);
    bool joins = false;
    if (i > 0) {
      const OracleRecord& a = q.records[i - 1];
      const OracleRecord& b = q.records[i];
      joins = oracle_readable(a, q.text_size) && oracle_readable(b, q.text_size) &&
              a.recipient < b.recipient && a.length == b.length && a.start + a.length == b.start &&
              oracle_copy(a, texts) == oracle_copy(b, texts);
    }
    if (joins) {
      q.deliveries.back().second = number;
    } else {
      q.deliveries.push_back({number, number});
    }
  }
  return q;
}

// The lines of a stored copy: each byte lowered by 13, split at each CR (which is not kept); what
// follows the last CR is a last line of its own.
inline std::vector<std::string> oracle_lines(const std::string& stored) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : stored) {
    const auto plain = static_cast<char>(static_cast<unsigned char>(c) - 13);
    if (plain == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += plain;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace dovrane::fuzz
