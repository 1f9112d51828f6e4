// UTF-8: a character's bytes, and a decoder that takes a text in pieces and tells where it stops
// being well formed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dovrane {

// Appends the UTF-8 bytes of `character` (at most U+10FFFF; a lone surrogate gets the three-byte
// form of its value, which keeps a name that the system lists open to the system again).
inline void append_utf8(char32_t character, std::string& out) {
  const auto c = static_cast<std::uint32_t>(character);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the characters beyond ASCII of a text. Well formed is what the Unicode standard calls
// so: no overlong form, no surrogate, nothing above U+10FFFF, no continuation byte out of place.
// A character whose bytes are all at hand is decoded at once (decode); one that a piece of the
// text ends in the middle of is taken a byte at a time (take).
class Utf8Decoder {
 public:
  enum class Step {
    more,      // the byte belongs to the character; more bytes must follow
    complete,  // the character has ended: character() holds it
    invalid,   // the byte cannot stand here; it is not taken, and the decoder starts afresh
  };

  // The longest character: decode needs this many bytes at hand.
  static constexpr std::size_t kLongest = 4;

  // Whether a character has begun and not yet ended.
  bool pending() const { return needed_ > 0; }
  // The character that the last `complete` step ended.
  char32_t character() const { return character_; }

  // Decodes the character whose first byte (above 0x7F) is at `at`, with kLongest bytes at hand
  // and nothing pending: `complete` and the number of its bytes in `length`, or `invalid` when
  // they are not well formed.
  Step decode(const char* at, std::size_t& length) {
    const Lead lead = lead_of(static_cast<unsigned char>(at[0]));
    if (lead.needed == 0) return Step::invalid;
    const auto second = static_cast<unsigned char>(at[1]);
    if (second < lead.low || second > lead.high) return Step::invalid;
    char32_t c = (lead.bits << 6) | (second & 0x3Fu);
    for (int i = 2; i <= lead.needed; ++i) {
      const auto next = static_cast<unsigned char>(at[i]);
      if ((next & 0xC0) != 0x80) return Step::invalid;
      c = (c << 6) | (next & 0x3Fu);
    }
    character_ = c;
    length = static_cast<std::size_t>(lead.needed) + 1;
    return Step::complete;
  }

  // Takes the next byte: the first byte of a character beyond ASCII (0x80 to 0xFF) when nothing
  // is pending, else the next byte of the pending character.
  Step take(unsigned char byte) {
    if (needed_ == 0) {
      const Lead lead = lead_of(byte);
      if (lead.needed == 0) return Step::invalid;
      needed_ = lead.needed;
      character_ = lead.bits;
      low_ = lead.low;
      high_ = lead.high;
      return Step::more;
    }
    if (byte < low_ || byte > high_) {
      needed_ = 0;
      return Step::invalid;
    }
    character_ = (character_ << 6) | (byte & 0x3Fu);
    low_ = 0x80;
    high_ = 0xBF;
    return --needed_ == 0 ? Step::complete : Step::more;
  }

  // Forgets a pending character.
  void reset() { needed_ = 0; }

  // The end of the well-formed text that begins at `at`: the first byte before `to` that begins
  // no character whose bytes are all well formed and lie before `to` (a byte that cannot stand
  // there, or a character that `to` cuts off), else `to`. ASCII is passed over eight bytes at a
  // time: this is the check of a long text's rest, where nothing of it is kept.
  static const char* well_formed_end(const char* at, const char* to) {
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    const auto* const end = reinterpret_cast<const unsigned char*>(to);
    for (;;) {
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        word &= 0x8080808080808080u;
        if (word != 0) {
          if constexpr (std::endian::native == std::endian::little) {
            p += std::countr_zero(word) / 8;
          }
          break;
        }
        p += 8;
      }
      while (p < end && *p < 0x80) ++p;
      if (p == end) return to;
      const Lead lead = lead_of(*p);
      if (lead.needed == 0 || end - p <= lead.needed || p[1] < lead.low || p[1] > lead.high)
        return reinterpret_cast<const char*>(p);
      for (int i = 2; i <= lead.needed; ++i) {
        if ((p[i] & 0xC0) != 0x80) return reinterpret_cast<const char*>(p);
      }
      p += lead.needed + 1;
    }
  }

 private:
  // What the first byte of a character says: how many bytes follow (0: it cannot begin one), its
  // bits of the character, and the range of the byte after it.
  struct Lead {
    int needed;
    char32_t bits;
    unsigned low;
    unsigned high;
  };

  static Lead lead_of(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, byte & 0x1Fu, 0x80, 0xBF};
    if (byte >= 0xE0 && byte <= 0xEF) {
      // E0 would begin overlong forms below 0xA0, ED the surrogates from 0xA0 on.
      return {2, byte & 0x0Fu, byte == 0xE0 ? 0xA0u : 0x80u, byte == 0xED ? 0x9Fu : 0xBFu};
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
      // F0 would begin overlong forms below 0x90, F4 characters past U+10FFFF from 0x90 on.
      return {3, byte & 0x07u, byte == 0xF0 ? 0x90u : 0x80u, byte == 0xF4 ? 0x8Fu : 0xBFu};
    }
    return {0, 0, 0, 0};  // a continuation byte, an overlong lead or one past U+10FFFF
  }

  char32_t character_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  unsigned low_ = 0x80;
  unsigned high_ = 0xBF;
};

}  // namespace dovrane
