// The game's files hold little-endian integers; they are encoded and decoded byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovrane {

// Appends the low `bytes` bytes of `value`, least significant first.
inline void append_little_endian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// The unsigned value of the `bytes` bytes at `at`, least significant first.
inline std::uint32_t little_endian(std::string_view in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return value;
}

// The signed 16-bit word at `at`.
inline std::int16_t little_endian_int16(std::string_view in, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(little_endian(in, at, 2)));
}

}  // namespace dovrane
