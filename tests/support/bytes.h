// Byte strings as the game's files hold them, for building fixtures and expected contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dovrane::test {

// The bytes of a little-endian 16-bit value.
inline std::string le16(int value) {
  const auto v = static_cast<unsigned>(value);
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The bytes of a little-endian 32-bit value.
inline std::string le32(long value) {
  const auto v = static_cast<unsigned long>(value);
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

// The signed little-endian number of `size` bytes at `at` in `bytes`; bytes past the end read as
// zeros, as a read past a file's end gives them.
inline std::int64_t le_signed(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    value = (value << 8) | (index < bytes.size() ? static_cast<unsigned char>(bytes[index]) : 0u);
  }
  const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

// The plain message encoded as the message files hold it: every byte raised by 13.
inline std::string encoded(const std::string& plain) {
  std::string out = plain;
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) + 13);
  return out;
}

// gen.hst as the game's programs leave it: the given slot words at byte offset 46, the rest
// zeros, 200 bytes in all.
inline std::string gen_hst(const std::vector<int>& slot_words) {
  std::string gen(200, '\0');
  for (std::size_t i = 0; i < slot_words.size(); ++i)
    gen.replace(46 + 2 * i, 2, le16(slot_words[i]));
  return gen;
}

}  // namespace dovrane::test
