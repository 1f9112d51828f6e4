// Code page 437, the character set of the players' screens: the one table of the program, from
// byte to Unicode character and back.
#pragma once

#include <optional>

namespace dovrane {

// The Unicode character that code page 437 shows for `byte`. NUL shows as a blank, the other
// control bytes as their glyphs (0x01 as U+263A and so on).
char32_t cp437_character(unsigned char byte);

// The byte from 0x80 to 0xF2 that code page 437 shows `character` with; nullopt for a character
// that none of those bytes shows. Bytes 0xF3 to 0xFF are left out: a message cannot hold them.
std::optional<unsigned char> cp437_high_byte(char32_t character);

}  // namespace dovrane
