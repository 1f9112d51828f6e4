// The search for the first of a few bytes, with each vector width that it may use: every length
// up to a few steps of four vectors, so that every path through it (the steps, the single vectors,
// the last vector that ends with the range, the byte-by-byte look at a short range) meets a match
// in each of its lanes, with a range that starts at every alignment. Each range ends where its
// allocation ends, so that a read past it is one that AddressSanitizer reports (the sanitize
// preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_search.h"
#include "support/case_name.h"

namespace dovrane::test {
namespace {

using Search = const char* (*)(const char* from, const char* to);

struct SearchCase {
  const char* name;
  Search search;
  std::string set;  // the bytes that it looks for
  // Those of them that the tests put in the ranges; all of them when empty. A search that looks
  // for every byte above 0x7F too is tested with a few of those, so that the pairs stay few.
  std::string planted = "";

  const std::string& put() const { return planted.empty() ? set : planted; }
};

// The given bytes and every byte above 0x7F.
std::string with_high(std::string set) {
  for (int value = 0x80; value < 256; ++value) set += static_cast<char>(value);
  return set;
}

class ByteSearch : public ::testing::TestWithParam<SearchCase> {};

constexpr std::size_t kLongest = 300;  // past two steps of four 32-byte vectors and a tail

// Every byte value outside the set, from 0x00 to 0xFF: NUL, the neighbours of each byte of the
// set, and their twins with the high bit set (0x8A, 0x8D, 0x9A for LF, CR, Ctrl-Z).
std::string outside(const std::string& set) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    if (set.find(byte) == std::string::npos) bytes += byte;
  }
  return bytes;
}

// A range of `length` bytes outside the set (all of them in turn, from a phase that changes with
// the length), at the end of an allocation of exactly `length` bytes more than its offset. The
// offset changes with the length too, so that the ranges start at every alignment. The bytes
// before the range are all of the set: a search that looked before its range would find them.
class Range {
 public:
  Range(std::size_t length, const std::string& set)
      : offset_(length % 33), length_(length), bytes_(new char[offset_ + length]) {
    for (std::size_t i = 0; i < offset_; ++i) bytes_[i] = set[i % set.size()];
    const std::string fill = outside(set);
    for (std::size_t i = 0; i < length; ++i) begin()[i] = fill[(i + 31 * length) % fill.size()];
  }
  char* begin() { return bytes_.get() + offset_; }
  char* end() { return begin() + length_; }
  std::size_t length() const { return length_; }

 private:
  std::size_t offset_;
  std::size_t length_;
  std::unique_ptr<char[]> bytes_;
};

// Where the search found a byte, as an index into the range; the range's length for none.
std::size_t found(Search search, Range& range) {
  return static_cast<std::size_t>(search(range.begin(), range.end()) - range.begin());
}

TEST_P(ByteSearch, FindsNoneInBytesOutsideTheSet) {
  const SearchCase& c = GetParam();
  for (std::size_t length = 0; length <= kLongest; ++length) {
    Range range(length, c.set);
    EXPECT_EQ(found(c.search, range), length) << "length " << length;
  }
}

TEST_P(ByteSearch, FindsEachByteOfTheSetAtEachPosition) {
  const SearchCase& c = GetParam();
  for (std::size_t length = 1; length <= kLongest; ++length) {
    Range range(length, c.set);
    for (std::size_t at = 0; at < length; ++at) {
      const char kept = range.begin()[at];
      for (const char byte : c.put()) {
        range.begin()[at] = byte;
        ASSERT_EQ(found(c.search, range), at)
            << "byte " << int{static_cast<unsigned char>(byte)} << ", length " << length;
      }
      range.begin()[at] = kept;
    }
  }
}

// Two bytes of the set, in either order, at distances within one vector and across vectors, in
// ranges of lengths around the multiples of the vector widths.
TEST_P(ByteSearch, FindsTheFirstOfTwoBytesOfTheSet) {
  const SearchCase& c = GetParam();
  const std::vector<std::size_t> distances = {1, 2, 7, 15, 16, 17, 31, 32, 33, 64, 127, 128, 129};
  for (const std::size_t length :
       {2u,  3u,   15u,  16u,  17u,  31u,  32u,  33u,  47u,  63u,  64u,  65u,
        96u, 127u, 128u, 129u, 130u, 159u, 160u, 161u, 255u, 256u, 257u, 300u}) {
    Range range(length, c.set);
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::size_t distance : distances) {
        if (at + distance >= length) break;
        const char kept_first = range.begin()[at];
        const char kept_second = range.begin()[at + distance];
        for (const char first : c.put()) {
          for (const char second : c.put()) {
            range.begin()[at] = first;
            range.begin()[at + distance] = second;
            ASSERT_EQ(found(c.search, range), at)
                << "bytes " << int{static_cast<unsigned char>(first)} << " and "
                << int{static_cast<unsigned char>(second)} << " " << distance << " apart, length "
                << length;
          }
        }
        range.begin()[at] = kept_first;
        range.begin()[at + distance] = kept_second;
      }
    }
  }
}

// From some position on, every byte is of the set, in turn from each of them.
TEST_P(ByteSearch, FindsTheFirstOfARunOfTheSet) {
  const SearchCase& c = GetParam();
  for (std::size_t length = 1; length <= kLongest; ++length) {
    Range range(length, c.set);
    const std::string outside_bytes(range.begin(), range.end());
    for (std::size_t at = 0; at < length; ++at) {
      for (std::size_t turn = 0; turn < c.put().size(); ++turn) {
        for (std::size_t i = at; i < length; ++i)
          range.begin()[i] = c.put()[(i - at + turn) % c.put().size()];
        ASSERT_EQ(found(c.search, range), at) << "turn " << turn << ", length " << length;
      }
      std::copy(outside_bytes.begin() + static_cast<std::ptrdiff_t>(at), outside_bytes.end(),
                range.begin() + at);
    }
  }
}

// The twins of the set with the high bit flipped, NUL and 0xFF over several vectors, then one
// byte of the set as the very last byte of the range.
TEST_P(ByteSearch, FindsTheLastByteBehindNearMisses) {
  const SearchCase& c = GetParam();
  std::string near_misses = {'\0', '\xFF'};
  for (const char byte : c.set) near_misses += static_cast<char>(byte ^ '\x80');
  std::erase_if(near_misses, [&](char byte) { return c.set.find(byte) != std::string::npos; });
  for (const std::size_t length : {1u, 16u, 31u, 32u, 33u, 100u, 128u, 200u}) {
    std::unique_ptr<char[]> bytes(new char[length]);
    for (std::size_t i = 0; i + 1 < length; ++i) bytes[i] = near_misses[i % near_misses.size()];
    bytes[length - 1] = c.put().back();
    EXPECT_EQ(c.search(bytes.get(), bytes.get() + length), bytes.get() + length - 1)
        << "length " << length;
    EXPECT_EQ(c.search(bytes.get(), bytes.get() + length - 1), bytes.get() + length - 1)
        << "length " << length - 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ByteSearch,
    ::testing::Values(
        SearchCase{.name = "CtrlZCrLf",
                   .search = find_first_of_bytes<'\x1A', '\r', '\n'>,
                   .set = "\x1A\r\n"},
        SearchCase{.name = "CtrlZCrLfWidth16",
                   .search = byte_search::find_with<16, false, '\x1A', '\r', '\n'>,
                   .set = "\x1A\r\n"},
        SearchCase{.name = "CtrlZCrLfWidth32",
                   .search = byte_search::find_with<32, false, '\x1A', '\r', '\n'>,
                   .set = "\x1A\r\n"},
        SearchCase{.name = "CtrlZCr", .search = find_first_of_bytes<'\x1A', '\r'>, .set = "\x1A\r"},
        SearchCase{.name = "CtrlZCrWidth16",
                   .search = byte_search::find_with<16, false, '\x1A', '\r'>,
                   .set = "\x1A\r"},
        SearchCase{.name = "CtrlZLf", .search = find_first_of_bytes<'\x1A', '\n'>, .set = "\x1A\n"},
        SearchCase{.name = "Lf", .search = find_first_of_bytes<'\n'>, .set = "\n"},
        SearchCase{.name = "NulAndHighBit",
                   .search = find_first_of_bytes<'\0', '\x8D'>,
                   .set = std::string("\0\x8D", 2)},
        SearchCase{.name = "NulAndHighBitWidth16",
                   .search = byte_search::find_with<16, false, '\0', '\x8D'>,
                   .set = std::string("\0\x8D", 2)},
        SearchCase{.name = "CtrlZCrLfOrHigh",
                   .search = find_first_of_bytes_or_high<'\x1A', '\r', '\n'>,
                   .set = with_high("\x1A\r\n"),
                   .planted = "\x1A\r\n\x80\xBF\xC3\xFF"},
        SearchCase{.name = "CtrlZCrLfOrHighWidth16",
                   .search = byte_search::find_with<16, true, '\x1A', '\r', '\n'>,
                   .set = with_high("\x1A\r\n"),
                   .planted = "\x1A\r\n\x80\xBF\xC3\xFF"},
        SearchCase{.name = "CtrlZCrLfOrHighWidth32",
                   .search = byte_search::find_with<32, true, '\x1A', '\r', '\n'>,
                   .set = with_high("\x1A\r\n"),
                   .planted = "\x1A\r\n\x80\xBF\xC3\xFF"}),
    case_name);

}  // namespace
}  // namespace dovrane::test
