// Lines of the host's message text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "gamedir/context.h"
#include "gamedir/open_file.h"
#include "message/message_lines.h"

namespace dovrane {

// What a character of a UTF-8 text file becomes in the message: ASCII stays as it is; a character
// that code page 437 shows with a byte from 0x80 to 0xF2 becomes that byte; the typographic
// characters that editors put in on their own become their ASCII forms (quotes ' and ", dashes
// and the minus sign -, the ellipsis ..., the Unicode spaces a blank); the zero-width ones
// (U+200B to U+200D, U+2060, U+FEFF) become nothing. nullopt for every other character: one that
// the players' screens cannot show.
std::optional<std::string_view> cp437_form(char32_t character);

// A character that the message would hold and that code page 437 cannot carry: the number of the
// file line that holds it (from 1) and the character.
struct RefusedCharacter {
  std::size_t line = 0;
  char32_t character = 0;

  friend bool operator==(const RefusedCharacter&, const RefusedCharacter&) = default;
};

// Reads the lines of an open text file. The file ends at its physical end or at its first Ctrl-Z.
// NUL bytes are dropped. A CR ends a line (a LF right after it belongs to the line end) unless it
// directly follows a LF stored in the line; LF is stored and never ends a line. Where the platform
// says that its text files may end lines in LF, a file that holds no CR before its end is read
// with LF line ends instead: each LF ends a line and is not stored.
//
// A file that is well-formed UTF-8 up to its end and holds a byte above 0x7F there (a byte order
// mark at its start is such bytes) is read as UTF-8: each character becomes its cp437_form first,
// and the rules above apply to the result. Any other file is read byte for byte.
//
// Which of these readings holds is known only at the first CR (for the line ends) or at the end
// of the file (for UTF-8, unless a byte that is not UTF-8 comes first), so the reader reads the
// file once, from its start and in blocks, in each of the ways that are still possible at the
// same time, keeping of each only the lines that a message can take, cut to their first `keep`
// bytes (every line is read to its end all the same). It reads no further than the outcome
// needs: once the ways still possible agree on the lines taken, the rest of the file is not
// looked at; where they do not, the rest is read only to settle which holds. The reading happens
// at the first call of at_end or refused_character; a failed read ends the run there.
class TextLineReader {
 public:
  // Keeps at most `lines_taken` lines.
  TextLineReader(Context& context, const OpenFile& file, std::size_t lines_taken,
                 std::size_t keep = MAX_TEXT_LINE_LENGTH);

  // True when no line is left: the file holds no more, or `lines_taken` have been read.
  bool at_end(const CallSite& where = CallSite::current());
  // The first `keep` bytes of the next line; call it only when at_end() is false.
  std::string read_line();
  // For a file read as UTF-8, the first character that one of the lines taken holds within its
  // first `keep` bytes and that has no cp437_form; nullopt when there is none.
  std::optional<RefusedCharacter> refused_character(const CallSite& where = CallSite::current());

  // The size of a read: large enough that a long line costs few reads, and a short file is one.
  static constexpr std::size_t kBlock = 64 * 1024;

 private:
  // The lines of one reading of the file: by one of the two line-end rules, over the bytes as
  // they stand or as converted from UTF-8. It is handed the bytes in order and keeps the lines
  // that a message takes.
  class Lines {
   public:
    Lines(bool lf_ends_lines, std::size_t lines_taken, std::size_t keep);

    // Whether every line that a message takes has been read.
    bool full() const { return lines_.size() == lines_taken_ && !in_line_; }
    // Whether the next byte may be stored: not full, and not past the cut of a line.
    bool storing() const { return !full() && (!in_line_ || lines_.back().size() < keep_); }
    // Bytes that neither are CR nor LF nor end the file; NUL among them.
    void bytes(const char* from, const char* to);
    void cr();
    void lf();
    // A character that the message cannot hold: it stands in the line as one byte would.
    void refused(char32_t character);
    // Bytes that neither are CR nor end the file, past the cut of the line or once the reading is
    // full (storing() is false): none is stored, and only whether the last was a LF matters.
    void passed(bool last_is_lf) {
      if (full()) return;
      after_lf_ = last_is_lf;
      after_cr_ = false;
    }
    // The end of the file.
    void end() { in_line_ = false; }

    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string>& lines() { return lines_; }
    const std::optional<RefusedCharacter>& refused() const { return refused_; }
    // The same lines and the same refusal: the message does not depend on which is used.
    bool same_as(const Lines& other) const {
      return lines_ == other.lines_ && refused_ == other.refused_;
    }

   private:
    // The line that the next byte belongs to, begun if need be.
    std::string& line();

    bool lf_ends_lines_;
    std::size_t lines_taken_;
    std::size_t keep_;
    std::vector<std::string> lines_;  // the last one still growing while in_line_
    std::optional<RefusedCharacter> refused_;
    bool in_line_ = false;
    bool after_lf_ = false;  // the last byte was a LF stored in this line
    bool after_cr_ = false;  // the last byte was the CR that ended the line before
  };

  // Whether the file read so far is UTF-8: no byte above 0x7F yet, or well formed with one, or
  // not UTF-8.
  enum class Text { ascii, utf8, not_utf8 };

  // Reads the file as far as the outcome needs and settles which reading counts.
  void read_lines(const CallSite& where);
  // Reads the next block; false at the end of the file.
  bool read_block(const CallSite& where);
  // Hands the bytes [from, to) of the current block to the readings, up to where the outcome is
  // settled; false when the file ends there (a Ctrl-Z).
  bool scan(const char* from, const char* to);
  // Whether every reading has its lines, and only whether the rest of the file is UTF-8 up to its
  // end is still open.
  bool only_utf8_open() const;
  // Passes over [from, to) as far as that question needs; false when the file ends there.
  bool skim(const char* from, const char* to);
  // Takes the character beyond ASCII at `at` (or the rest of the one that the block before
  // began), moving `at` past what it took: `complete` (the decoder holds the character), `more`
  // (the block ends in it), or `invalid` (the text is not UTF-8; `at` stays at the byte that does
  // not fit).
  Utf8Decoder::Step take_character(const char*& at, const char* to);
  // Whether a reading of the converted text may store the next byte.
  bool utf8_storing() const;
  // Decodes the characters beyond ASCII from `from` on, one after the other, for the readings of
  // the converted text; stops at the next ASCII byte or where the text is not UTF-8.
  const char* characters(const char* from, const char* to);
  // Whether no CR has been met, the readings with LF line ends have their lines and the others
  // store nothing more of their line: until a CR, only whether the text is UTF-8 is open.
  bool awaiting_cr() const;
  // Passes over the bytes from `from` to the next CR or Ctrl-Z while awaiting_cr(), decoding
  // them while the text may be UTF-8; stops there, or at the first byte beyond ASCII.
  const char* await_cr(const char* from, const char* to);
  // Passes over the bytes from `from` to the next CR, LF or Ctrl-Z while no reading of the
  // converted text stores them, decoding them; stops there or where the text is not UTF-8.
  const char* pass_over(const char* from, const char* to);
  // The end of the file: a character that is not complete there makes it no UTF-8.
  void end_of_file();
  // Hands [from, to) to the readings of the bytes as they stand.
  void raw_bytes(const char* from, const char* to);
  // A CR or LF to every reading; a CR ends the readings with LF line ends.
  void line_end(char byte);
  // A whole character beyond ASCII to the readings of the converted text.
  void converted(char32_t character);
  // The file is not UTF-8: only the readings of the bytes as they stand go on.
  void not_utf8();
  // Whether nothing that the rest of the file holds can change the message.
  bool settled() const;

  Context& context_;
  const OpenFile& file_;
  std::uint64_t file_offset_ = 0;  // of the byte after the block in buffer_
  bool last_block_ = false;        // no byte of the file is left after those in buffer_
  std::size_t filled_ = 0;         // bytes in buffer_
  bool read_ = false;              // read_lines has run

  // The readings: by CR rules and, while no CR has been met where the platform allows it, by LF
  // line ends; of the bytes as they stand and, while the file may be UTF-8, of the converted text.
  Lines raw_cr_;
  std::optional<Lines> raw_lf_;
  std::optional<Lines> utf8_cr_;
  std::optional<Lines> utf8_lf_;
  Text text_ = Text::ascii;
  Utf8Decoder decoder_;
  // Once both CR readings are full: whether they agree.
  std::optional<bool> same_;
  // What the reading that counts gave, once read_lines has run; the next line to return.
  std::vector<std::string> taken_;
  std::optional<RefusedCharacter> refused_;
  std::size_t next_line_ = 0;

  // Aligned to a cache line: the kernel copies a read into a misaligned buffer several times
  // more slowly.
  alignas(64) char buffer_[kBlock];
};

}  // namespace dovrane
