// dovrane-queue: lists the messages queued in a game directory's messpnt.ext and mess.ext, one
// record at a time: its number, recipient, start, length and the decoded text.
//
//   dovrane-queue GAMEDIR
//
// Exit status 0 when both files could be read, 2 otherwise.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kEncodingOffset = 13;

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

long little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  if (size == 2) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

// The decoded copy, one message line per output line; bytes that do not print as \xNN.
std::string decoded(const std::string& text) {
  std::string out;
  bool line_open = false;
  for (char c : text) {
    if (!line_open) out += "    | ";
    line_open = true;
    const int plain = static_cast<unsigned char>(c) - kEncodingOffset;
    if (plain == '\r') {
      out += '\n';
      line_open = false;
    } else if (plain >= 0x20 && plain < 0x7F) {
      out += static_cast<char>(plain);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", plain & 0xFF);
      out += escaped;
    }
  }
  if (line_open) out += '\n';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on POSIX: the C runtime's text mode would turn every LF into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: dovrane-queue GAMEDIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  std::string pointers, texts;
  if (!read_file(dir + "messpnt.ext", pointers) || !read_file(dir + "mess.ext", texts)) {
    std::fprintf(stderr, "dovrane-queue: cannot read messpnt.ext and mess.ext in %s\n", argv[1]);
    return 2;
  }
  const long count = pointers.size() >= 2 ? little_endian(pointers, 0, 2) : 0;
  std::printf("%ld record(s) queued in %smesspnt.ext\n", count, dir.c_str());
  for (long i = 0; i < count; ++i) {
    const std::size_t at = 2 + 8 * static_cast<std::size_t>(i);
    if (at + 8 > pointers.size()) {
      std::printf("record %ld: missing (messpnt.ext ends at byte %zu)\n", i + 1, pointers.size());
      return 2;
    }
    const long recipient = little_endian(pointers, at, 2);
    const long start = little_endian(pointers, at + 2, 4);
    const long length = little_endian(pointers, at + 6, 2);
    std::printf("record %ld: player %ld, start %ld, length %ld\n", i + 1, recipient, start, length);
    if (start < 1 || length < 0 || static_cast<std::size_t>(start - 1 + length) > texts.size()) {
      std::printf("    (text lies outside mess.ext, which holds %zu bytes)\n", texts.size());
      continue;
    }
    std::fputs(
        decoded(texts.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)))
            .c_str(),
        stdout);
  }
  return 0;
}
