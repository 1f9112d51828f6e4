// The first of a few given bytes in a range of memory, in one pass over the range however many
// bytes are looked for. The range is compared a vector at a time (the vector types of GCC and
// Clang, so one source for every processor), and a vector load never reaches outside the range:
// where the range ends inside a vector, the last vector is loaded so that it ends with the range,
// and a range shorter than one vector is looked at byte by byte.
//
// An x86 build that does not assume AVX2 (the default) has 16-byte vectors, and one pass of their
// compares for three bytes is slower than three passes of the C library's memchr, which uses AVX2
// where the processor has it. So there the same search is compiled a second time for AVX2, with
// 32-byte vectors, and chosen when the processor has it.
//
// A second form stops at any byte above 0x7F as well, in the same pass.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__GNUC__)
#error "byte_search.h needs the vector types of GCC or Clang"
#endif

namespace dovrane {

namespace byte_search {

template <std::size_t width>
struct Vector;
template <>
struct Vector<16> {
  typedef unsigned char Bytes __attribute__((vector_size(16)));
};
template <>
struct Vector<32> {
  typedef unsigned char Bytes __attribute__((vector_size(32)));
};

// The lanes of a compare are 0x00 or 0xFF. They are taken apart as 64-bit words; no function here
// takes or returns a vector by value, whose passing would differ with and without AVX.
template <typename Mask>
[[gnu::always_inline]] inline bool any_set(const Mask& mask) {
  std::uint64_t words[sizeof(Mask) / 8];
  std::memcpy(words, &mask, sizeof(Mask));
  std::uint64_t all = 0;
  for (const std::uint64_t word : words) all |= word;
  return all != 0;
}

// The first lane set in a mask with a lane set.
template <typename Mask>
[[gnu::always_inline]] inline std::size_t first_set(const Mask& mask) {
  std::uint64_t words[sizeof(Mask) / 8];
  std::memcpy(words, &mask, sizeof(Mask));
  std::size_t word = 0;
  while (words[word] == 0) ++word;
  // The first byte in memory is the word's lowest on a little-endian processor, its highest
  // otherwise.
  const int zero_bits = std::endian::native == std::endian::little ? std::countr_zero(words[word])
                                                                   : std::countl_zero(words[word]);
  return word * 8 + static_cast<std::size_t>(zero_bits) / 8;
}

// Sets the lanes of `mask` where `v` holds one of `bytes`, or, when `high`, a byte above 0x7F.
template <bool high, char... bytes, typename Bytes>
[[gnu::always_inline]] inline void match(const Bytes& v, Bytes& mask) {
  mask = (Bytes)(... | (v == static_cast<unsigned char>(bytes)));
  if constexpr (high) mask |= (Bytes)(v > static_cast<unsigned char>(0x7F));
}

// The search with vectors of `width` bytes.
template <std::size_t width, bool high, char... bytes>
[[gnu::always_inline]] inline const char* find_with(const char* from, const char* to) {
  static_assert(sizeof...(bytes) > 0, "a search for no byte at all");
  using Bytes = typename Vector<width>::Bytes;
  const auto left = [&](const char* at) { return static_cast<std::size_t>(to - at); };
  const char* at = from;
  if (left(at) >= width) {
    // Four vectors a step, with one test for all four: most steps hold none of the bytes.
    for (; left(at) >= 4 * width; at += 4 * width) {
      Bytes v0, v1, v2, v3;
      std::memcpy(&v0, at, width);
      std::memcpy(&v1, at + width, width);
      std::memcpy(&v2, at + 2 * width, width);
      std::memcpy(&v3, at + 3 * width, width);
      Bytes m0, m1, m2, m3;
      match<high, bytes...>(v0, m0);
      match<high, bytes...>(v1, m1);
      match<high, bytes...>(v2, m2);
      match<high, bytes...>(v3, m3);
      const Bytes all = m0 | m1 | m2 | m3;
      if (!any_set(all)) continue;
      if (any_set(m0)) return at + first_set(m0);
      if (any_set(m1)) return at + width + first_set(m1);
      if (any_set(m2)) return at + 2 * width + first_set(m2);
      return at + 3 * width + first_set(m3);
    }
    // The rest a vector at a time, the last one ending with the range. It may overlap the bytes
    // already looked at, which hold none of those searched for.
    while (at != to) {
      if (left(at) < width) at = to - width;
      Bytes v;
      std::memcpy(&v, at, width);
      Bytes m;
      match<high, bytes...>(v, m);
      if (any_set(m)) return at + first_set(m);
      at += width;
    }
    return to;
  }
  for (; at < to; ++at)
    if (((*at == bytes) || ...) || (high && static_cast<unsigned char>(*at) > 0x7F)) return at;
  return to;
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
template <bool high, char... bytes>
[[gnu::target("avx2")]] const char* find_with_avx2(const char* from, const char* to) {
  return find_with<32, high, bytes...>(from, to);
}
#endif

template <bool high, char... bytes>
const char* find_first(const char* from, const char* to) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
  if (__builtin_cpu_supports("avx2")) return find_with_avx2<high, bytes...>(from, to);
  return find_with<16, high, bytes...>(from, to);
#elif defined(__AVX2__)
  return find_with<32, high, bytes...>(from, to);
#else
  return find_with<16, high, bytes...>(from, to);
#endif
}

}  // namespace byte_search

// The first byte in [from, to) that is one of `bytes`, or `to` when there is none. No byte outside
// [from, to) is read.
template <char... bytes>
const char* find_first_of_bytes(const char* from, const char* to) {
  return byte_search::find_first<false, bytes...>(from, to);
}

// The same search that also stops at any byte above 0x7F.
template <char... bytes>
const char* find_first_of_bytes_or_high(const char* from, const char* to) {
  return byte_search::find_first<true, bytes...>(from, to);
}

}  // namespace dovrane
