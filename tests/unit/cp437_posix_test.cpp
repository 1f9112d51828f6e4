// The program's one code page 437 table against an independent mapping of the whole code page:
// the system's own (glibc's iconv, "CP437"). Every byte from 0x80 to 0xFF maps to the character
// that the table gives it and back, and the reverse mapping of the table gives each byte from 0x80
// to 0xF2 for its character and no byte for the others.
#include <iconv.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/cp437.h"

namespace dovrane::test {
namespace {

// One conversion through iconv between CP437 and UTF-32LE.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) ::iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The output for `input`; nullopt when iconv refuses it.
  std::optional<std::string> convert(std::string input) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* in_at = input.data();
    std::size_t in_left = input.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    if (::iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
      return std::nullopt;
    return std::string(out, static_cast<std::size_t>(out_at - out));
  }

 private:
  iconv_t cd_;
};

std::string utf32le(char32_t c) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((c >> (8 * i)) & 0xFF);
  return bytes;
}

std::optional<char32_t> from_utf32le(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() != 4) return std::nullopt;
  char32_t c = 0;
  for (int i = 3; i >= 0; --i)
    c = (c << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
  return c;
}

TEST(Cp437Table, HighHalfIsTheSystemsMapping) {
  Iconv to_unicode("UTF-32LE", "CP437");
  Iconv to_cp437("CP437", "UTF-32LE");
  ASSERT_TRUE(to_unicode.ok() && to_cp437.ok()) << "iconv has no CP437: " << std::strerror(errno);
  for (int value = 0x80; value <= 0xFF; ++value) {
    SCOPED_TRACE("byte " + std::to_string(value));
    const auto byte = static_cast<unsigned char>(value);
    const char32_t c = cp437_character(byte);
    EXPECT_EQ(from_utf32le(to_unicode.convert(std::string(1, static_cast<char>(byte)))), c);
    EXPECT_EQ(to_cp437.convert(utf32le(c)), std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(cp437_high_byte(c),
              value <= 0xF2 ? std::optional<unsigned char>(byte) : std::nullopt);
  }
}

// The characters that the low bytes and 0x7F show are no bytes of the high half.
TEST(Cp437Table, ReverseMappingIsTheHighHalfOnly) {
  for (int value = 0x00; value <= 0x7F; ++value) {
    const char32_t c = cp437_character(static_cast<unsigned char>(value));
    EXPECT_EQ(cp437_high_byte(c), std::nullopt) << "byte " << value;
  }
  EXPECT_EQ(cp437_high_byte(U'€'), std::nullopt);
  EXPECT_EQ(cp437_high_byte(0), std::nullopt);
  EXPECT_EQ(cp437_high_byte(0x10FFFF), std::nullopt);
}

}  // namespace
}  // namespace dovrane::test
