#include "message/text_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_search.h"
#include "base/cp437.h"

namespace dovrane {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;

// Every byte value as a string of one byte, for cp437_form to point into.
constexpr auto kSingleBytes = [] {
  std::array<char, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}();

std::string_view single_byte(unsigned char byte) {
  return {&kSingleBytes[byte], 1};
}

// Zero width space, non-joiner and joiner; word joiner; zero width no-break space (the byte order
// mark).
bool zero_width(char32_t character) {
  return (character >= 0x200B && character <= 0x200D) || character == 0x2060 || character == 0xFEFF;
}

// The end of the well-formed UTF-8 text [from, to) without the zero-width characters that it ends
// in, which the conversion drops: `from` when it holds nothing else. (In well-formed text the lead
// byte E2 or EF begins a character, so three bytes from the end are one when they spell one.)
const char* before_dropped_tail(const char* from, const char* to) {
  while (to - from >= 3) {
    const auto* const last = reinterpret_cast<const unsigned char*>(to - 3);
    const bool dropped =
        (last[0] == 0xE2 && last[1] == 0x80 && last[2] >= 0x8B && last[2] <= 0x8D) ||
        (last[0] == 0xE2 && last[1] == 0x81 && last[2] == 0xA0) ||
        (last[0] == 0xEF && last[1] == 0xBB && last[2] == 0xBF);
    if (!dropped) break;
    to -= 3;
  }
  return to;
}

}  // namespace

std::optional<std::string_view> cp437_form(char32_t character) {
  if (character < 0x80) return single_byte(static_cast<unsigned char>(character));
  if (zero_width(character)) return "";
  switch (character) {
    case 0x2018:  // single quotation marks: left, right, low-9, high-reversed-9
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:  // prime
      return "'";
    case 0x201C:  // double quotation marks: left, right, low-9, high-reversed-9
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:  // double prime
      return "\"";
    case 0x2010:  // hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal bar
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:  // minus sign
      return "-";
    case 0x2026:  // horizontal ellipsis
      return "...";
    case 0x00A0:  // no-break space, narrow no-break space, medium mathematical space,
    case 0x202F:  // and ideographic space
    case 0x205F:
    case 0x3000:
      return " ";
    default:
      break;
  }
  if (character >= 0x2000 && character <= 0x200A) return " ";  // en quad to hair space
  if (const auto byte = cp437_high_byte(character)) return single_byte(*byte);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// One reading.

TextLineReader::Lines::Lines(bool lf_ends_lines, std::size_t lines_taken, std::size_t keep)
    : lf_ends_lines_(lf_ends_lines), lines_taken_(lines_taken), keep_(keep) {}

std::string& TextLineReader::Lines::line() {
  if (!in_line_) {
    lines_.emplace_back();
    lines_.back().reserve(keep_ + 1);  // room for the CR that the composer adds
    in_line_ = true;
  }
  return lines_.back();
}

void TextLineReader::Lines::bytes(const char* from, const char* to) {
  if (full()) return;
  std::string& stored = line();
  after_lf_ = false;
  after_cr_ = false;
  // NULs are dropped; the other bytes are stored while there is room, and the rest of a long
  // line is passed over.
  while (from < to && stored.size() < keep_) {
    const std::size_t room = keep_ - stored.size();
    const char* const run_end = from + std::min(room, static_cast<std::size_t>(to - from));
    const auto* nul =
        static_cast<const char*>(std::memchr(from, '\0', static_cast<std::size_t>(run_end - from)));
    if (nul == nullptr) {
      stored.append(from, run_end);
      from = run_end;
    } else {
      stored.append(from, nul);
      from = nul + 1;
      while (from < to && *from == '\0') ++from;
    }
  }
}

void TextLineReader::Lines::cr() {
  if (full()) return;
  std::string& stored = line();
  after_cr_ = false;
  if (after_lf_) {  // a CR directly after a LF is data
    if (stored.size() < keep_) stored += kCR;
    after_lf_ = false;
    return;
  }
  in_line_ = false;
  after_cr_ = true;
}

void TextLineReader::Lines::lf() {
  if (full()) return;
  if (after_cr_) {  // the rest of a CR LF line end
    after_cr_ = false;
    return;
  }
  std::string& stored = line();
  if (lf_ends_lines_) {
    in_line_ = false;
    return;
  }
  if (stored.size() < keep_) stored += kLF;
  after_lf_ = true;
}

void TextLineReader::Lines::refused(char32_t character) {
  if (full()) return;
  std::string& stored = line();
  after_lf_ = false;
  after_cr_ = false;
  if (stored.size() >= keep_) return;  // past the cut: the message does not hold it
  if (!refused_) refused_ = RefusedCharacter{lines_.size(), character};
  stored += '?';  // a stand-in: a message with a refused character is never sent
}

// ---------------------------------------------------------------------------------------------
// The reader.

TextLineReader::TextLineReader(Context& context, const OpenFile& file, std::size_t lines_taken,
                               std::size_t keep)
    : context_(context), file_(file), raw_cr_(false, lines_taken, keep) {
  if (context.os.text_files_may_end_lines_in_lf()) raw_lf_.emplace(true, lines_taken, keep);
}

bool TextLineReader::read_block(const CallSite& where) {
  if (last_block_) return false;
  // The file is read as it was when it was opened: where its size is known, no read goes past it,
  // and its end costs no read of its own.
  std::size_t wanted = kBlock;
  if (const auto size = file_.size_at_open())
    wanted = *size <= file_offset_
                 ? 0
                 : static_cast<std::size_t>(std::min<std::uint64_t>(*size - file_offset_, kBlock));
  IoResult read{0, std::nullopt};
  if (wanted > 0) read = context_.os.read_at(file_.handle(), file_offset_, buffer_, wanted);
  if (read.error) context_.fail(*read.error, where);
  file_offset_ += read.count;
  filled_ = read.count;
  last_block_ = read.count < kBlock;  // a read stops short only at the end of the file
  return filled_ > 0;
}

void TextLineReader::raw_bytes(const char* from, const char* to) {
  if (from == to) return;
  raw_cr_.bytes(from, to);
  if (raw_lf_) raw_lf_->bytes(from, to);
}

void TextLineReader::line_end(char byte) {
  if (byte == kCR) {
    // The file holds a CR before its end: LF does not end its lines.
    raw_lf_.reset();
    utf8_lf_.reset();
    raw_cr_.cr();
    if (utf8_cr_) utf8_cr_->cr();
  } else {
    raw_cr_.lf();
    if (raw_lf_) raw_lf_->lf();
    if (utf8_cr_) utf8_cr_->lf();
    if (utf8_lf_) utf8_lf_->lf();
  }
  if (utf8_cr_ && !same_ && raw_cr_.full() && utf8_cr_->full()) same_ = utf8_cr_->same_as(raw_cr_);
}

void TextLineReader::converted(char32_t character) {
  const std::optional<std::string_view> form = cp437_form(character);
  for (std::optional<Lines>* reading : {&utf8_cr_, &utf8_lf_}) {
    if (!*reading) continue;
    if (!form) {
      (*reading)->refused(character);
    } else if (!form->empty()) {
      (*reading)->bytes(form->data(), form->data() + form->size());
    }
  }
}

void TextLineReader::not_utf8() {
  text_ = Text::not_utf8;
  utf8_cr_.reset();
  utf8_lf_.reset();
  decoder_.reset();
  same_.reset();
}

bool TextLineReader::settled() const {
  // A CR may still come, or a line that the message takes.
  if (raw_lf_ || !raw_cr_.full()) return false;
  // The converted text may still turn out not to be UTF-8, and it reads otherwise.
  return text_ != Text::utf8 || same_.value_or(false);
}

bool TextLineReader::only_utf8_open() const {
  return !raw_lf_ && raw_cr_.full() && utf8_cr_ && utf8_cr_->full();
}

bool TextLineReader::utf8_storing() const {
  return (utf8_cr_ && utf8_cr_->storing()) || (utf8_lf_ && utf8_lf_->storing());
}

Utf8Decoder::Step TextLineReader::take_character(const char*& at, const char* to) {
  using Step = Utf8Decoder::Step;
  if (!decoder_.pending() && static_cast<std::size_t>(to - at) >= Utf8Decoder::kLongest) {
    std::size_t length = 0;
    if (decoder_.decode(at, length) == Step::invalid) {
      not_utf8();
      return Step::invalid;
    }
    at += length;
    return Step::complete;
  }
  // A character that the block ends in the middle of, or that the block before began.
  while (at < to) {
    const Step step = decoder_.take(static_cast<unsigned char>(*at));
    if (step == Step::invalid) {
      not_utf8();
      return step;
    }
    ++at;
    if (step == Step::complete) return step;
  }
  return Step::more;
}

bool TextLineReader::skim(const char* at, const char* to) {
  while (at < to) {
    // The rest of a character that the block before began; then the well-formed text up to the
    // next Ctrl-Z, checked as a whole; then what stopped the check.
    if (!decoder_.pending()) {
      const char* const stop = find_first_of_bytes<CTRL_Z>(at, to);
      at = Utf8Decoder::well_formed_end(at, stop);
      if (at == stop) {
        if (at != to) return false;  // the Ctrl-Z that ends the text
        continue;
      }
    }
    if (take_character(at, to) == Utf8Decoder::Step::invalid) return true;
  }
  return true;
}

const char* TextLineReader::characters(const char* at, const char* to) {
  while (at < to && (decoder_.pending() || (*at & 0x80))) {
    const Utf8Decoder::Step step = take_character(at, to);
    if (step == Utf8Decoder::Step::invalid) break;
    if (step == Utf8Decoder::Step::complete) converted(decoder_.character());
  }
  return at;
}

const char* TextLineReader::pass_over(const char* at, const char* to) {
  bool passed = false;  // a byte of the converted text was passed over
  while (at < to) {
    if (!decoder_.pending()) {
      // The well-formed text up to the next CR, LF or Ctrl-Z, checked as a whole: only whether it
      // leaves anything in the converted text counts here.
      const char* const stop = find_first_of_bytes<CTRL_Z, kCR, kLF>(at, to);
      const char* const checked = Utf8Decoder::well_formed_end(at, stop);
      passed = passed || before_dropped_tail(at, checked) != at;
      at = checked;
      if (at == stop) {
        if (at != to) break;  // a CR, LF or Ctrl-Z
        continue;
      }
    }
    // A character that the block before began or that the block ends in, or a byte that cannot
    // stand here.
    const Utf8Decoder::Step step = take_character(at, to);
    if (step == Utf8Decoder::Step::invalid) break;
    if (step == Utf8Decoder::Step::complete) passed = passed || !zero_width(decoder_.character());
  }
  if (passed) {
    if (utf8_cr_) utf8_cr_->passed(false);
    if (utf8_lf_) utf8_lf_->passed(false);
  }
  return at;
}

bool TextLineReader::awaiting_cr() const {
  return raw_lf_ && raw_lf_->full() && (!utf8_lf_ || utf8_lf_->full()) && !raw_cr_.storing() &&
         (!utf8_cr_ || !utf8_cr_->storing());
}

const char* TextLineReader::await_cr(const char* at, const char* to) {
  // What was passed over since the last update of the readings: anything, and whether the last
  // byte of it was a LF; for the bytes as they stand and for the converted text.
  bool raw_passed = false;
  bool raw_lf = false;
  bool utf8_passed = false;
  bool utf8_lf = false;
  while (at < to) {
    if (text_ == Text::utf8 && !decoder_.pending()) {
      // The well-formed text up to the next CR or Ctrl-Z, checked as a whole; of it only what its
      // last byte is counts here, and the same of the converted text (which drops zero-width
      // characters).
      const char* const stop = find_first_of_bytes<CTRL_Z, kCR>(at, to);
      const char* const checked = Utf8Decoder::well_formed_end(at, stop);
      if (checked != at) {
        raw_passed = true;
        raw_lf = checked[-1] == kLF;
        const char* const kept = before_dropped_tail(at, checked);
        if (kept != at) {
          utf8_passed = true;
          utf8_lf = kept[-1] == kLF;
        }
      }
      at = checked;
      if (at == stop) {
        if (at != to) break;  // a CR or Ctrl-Z
        continue;
      }
    }
    if (text_ == Text::utf8) {
      // A character that the block before began or that the block ends in, or a byte that cannot
      // stand here (the text is then no UTF-8, and the bytes are searched as they stand).
      const char* const before = at;
      const Utf8Decoder::Step step = take_character(at, to);
      if (at != before) {
        raw_passed = true;
        raw_lf = false;
      }
      if (step == Utf8Decoder::Step::complete && !zero_width(decoder_.character())) {
        utf8_passed = true;
        utf8_lf = false;
      }
      continue;
    }
    const char* const stop = text_ == Text::not_utf8
                                 ? find_first_of_bytes<CTRL_Z, kCR>(at, to)
                                 : find_first_of_bytes_or_high<CTRL_Z, kCR>(at, to);
    if (stop != at) {
      raw_passed = utf8_passed = true;
      raw_lf = utf8_lf = stop[-1] == kLF;
    }
    at = stop;
    // A CR or Ctrl-Z, or the first byte beyond ASCII, from which on the converted text may read
    // otherwise.
    if (at != to && (!(*at & 0x80) || text_ == Text::ascii)) break;
  }
  if (raw_passed) {
    raw_cr_.passed(raw_lf);
    raw_lf_->passed(raw_lf);
  }
  if (utf8_passed) {
    if (utf8_cr_) utf8_cr_->passed(utf8_lf);
    if (utf8_lf_) utf8_lf_->passed(utf8_lf);
  }
  return at;
}

bool TextLineReader::scan(const char* from, const char* to) {
  if (only_utf8_open()) return skim(from, to);
  const char* at = from;
  const char* raw_from = from;  // the bytes from here on are not yet with the raw readings
  while (at < to) {
    if (text_ == Text::ascii && (*at & 0x80)) {
      // The first byte beyond ASCII: from here on the text may read otherwise as UTF-8.
      raw_bytes(raw_from, at);
      raw_from = at;
      utf8_cr_ = raw_cr_;
      utf8_lf_ = raw_lf_;
      text_ = Text::utf8;
    }
    // Up to the next CR, LF or Ctrl-Z the raw readings take the bytes as they are, when they
    // come to the line end; the readings of the converted text take them here.
    if (awaiting_cr()) {
      raw_bytes(raw_from, at);
      at = await_cr(at, to);
      raw_from = at;
    } else if (text_ == Text::utf8 && !utf8_storing()) {
      at = pass_over(at, to);
    } else if (text_ == Text::utf8 && (decoder_.pending() || (*at & 0x80))) {
      at = characters(at, to);
    } else {
      // ASCII bytes that every reading takes alike, up to the next byte above 0x7F while the
      // text may be UTF-8.
      const char* const stop = text_ == Text::not_utf8
                                   ? find_first_of_bytes<CTRL_Z, kCR, kLF>(at, to)
                                   : find_first_of_bytes_or_high<CTRL_Z, kCR, kLF>(at, to);
      if (stop != at) {
        if (utf8_cr_) utf8_cr_->bytes(at, stop);
        if (utf8_lf_) utf8_lf_->bytes(at, stop);
      }
      at = stop;
    }
    if (settled()) return true;  // the text has just turned out not to be UTF-8
    if (at == to) break;
    const char byte = *at;
    if (byte != kCR && byte != kLF && byte != CTRL_Z) continue;
    raw_bytes(raw_from, at);
    raw_from = ++at;
    if (byte == CTRL_Z) return false;
    line_end(byte);
    if (settled()) return true;
    if (only_utf8_open()) return skim(at, to);
  }
  raw_bytes(raw_from, at);
  return true;
}

void TextLineReader::end_of_file() {
  if (decoder_.pending()) not_utf8();
  for (std::optional<Lines>* reading : {&raw_lf_, &utf8_cr_, &utf8_lf_})
    if (*reading) (*reading)->end();
  raw_cr_.end();
}

void TextLineReader::read_lines(const CallSite& where) {
  read_ = true;
  while (!settled()) {
    if (!read_block(where) || !scan(buffer_, buffer_ + filled_)) {
      end_of_file();
      break;
    }
  }
  // Without a CR before the end (where the platform allows it) LF ends the lines; a file that is
  // UTF-8 to its end is read as UTF-8. Where the outcome was settled before the end, the readings
  // left agree.
  Lines& chosen =
      text_ == Text::utf8 ? (utf8_lf_ ? *utf8_lf_ : *utf8_cr_) : (raw_lf_ ? *raw_lf_ : raw_cr_);
  taken_ = std::move(chosen.lines());
  refused_ = chosen.refused();
}

bool TextLineReader::at_end(const CallSite& where) {
  if (!read_) read_lines(where);
  return next_line_ >= taken_.size();
}

std::string TextLineReader::read_line() {
  return std::move(taken_[next_line_++]);
}

std::optional<RefusedCharacter> TextLineReader::refused_character(const CallSite& where) {
  if (!read_) read_lines(where);
  return refused_;
}

}  // namespace dovrane
