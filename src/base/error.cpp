/*
 * Turns the two parts of a failure into what can be printed: the error number into a fixed English
 * text, and the call site into a pair of 16-bit numbers written in hexadecimal. Nothing is
 * allocated until the position is written out as a string.
 */
#include "base/error.h"

#include <cstring>

namespace dovrane {

std::string_view error_text(ErrorNumber number) {
  switch (number) {
    case ErrorNumber::illegal_function_call:
      return "Illegal function call";
    case ErrorNumber::overflow:
      return "Overflow";
    case ErrorNumber::out_of_memory:
      return "Out of memory";
    case ErrorNumber::out_of_string_space:
      return "Out of string space";
    case ErrorNumber::device_timeout:
      return "Device timeout";
    case ErrorNumber::device_fault:
      return "Device fault";
    case ErrorNumber::out_of_paper:
      return "Out of paper";
    case ErrorNumber::file_not_found:
      return "File not found";
    case ErrorNumber::device_io_error:
      return "Device I/O error";
    case ErrorNumber::disk_full:
      return "Disk full";
    case ErrorNumber::bad_record_number:
      return "Bad record number";
    case ErrorNumber::bad_file_name:
      return "Bad file name";
    case ErrorNumber::too_many_files:
      return "Too many files";
    case ErrorNumber::device_unavailable:
      return "Device unavailable";
    case ErrorNumber::permission_denied:
      return "Permission denied";
    case ErrorNumber::disk_not_ready:
      return "Disk not ready";
    case ErrorNumber::disk_media_error:
      return "Disk-media error";
    case ErrorNumber::path_file_access_error:
      return "Path/File access error";
    case ErrorNumber::path_not_found:
      return "Path not found";
  }
  // Reached only by a value that is none of the enumerators, such as a cast from 1.
  return "Unprintable error";
}

CodePosition CodePosition::from(const CallSite& where) {
  // FNV-1a over the file's base name, folded to 16 bits; the build directory does not matter.
  const char* name = where.file_name();
  // The second search starts from what the first one left, so a path that mixes both separators is
  // cut too.
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  if (const char* slash = std::strrchr(name, '\\')) name = slash + 1;
  std::uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
    // hash would differ between platforms.
    hash ^= static_cast<unsigned char>(*p);
    hash *= 16777619u;
  }
  // A hash of 0x12345678 folds to 0x444C; line numbers wrap at 65536.
  return {static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu)),
          static_cast<std::uint16_t>(where.line())};
}

std::string CodePosition::to_string() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  // The digits overwrite every place but index 4, which stays the colon.
  std::string text(9, ':');
  for (std::size_t i = 0; i < 4; ++i) {
    // The lowest digit goes rightmost, so an offset of 781 gives 030D, zeros included.
    text[3 - i] = digits[(segment >> (4 * i)) & 0xFu];
    text[8 - i] = digits[(offset >> (4 * i)) & 0xFu];
  }
  return text;
}

}  // namespace dovrane
