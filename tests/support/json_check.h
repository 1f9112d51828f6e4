// Whether a text is exactly one well-formed JSON value (RFC 8259), for tests of JSON output.
#pragma once

#include <cstddef>
#include <string_view>

namespace dovrane::test {

// Checks JSON syntax by recursive descent, building no values. whole_value() skips blanks and
// calls value(), which picks a rule by the next character; arrays and objects call value() again
// for what they hold. The methods share the position at_, which only moves forward and is not
// reset, so a checker serves for one whole_value() call, as in is_json. A false from value() ends
// the whole check, with at_ left where it stopped.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  // True when the whole text is one JSON value with only whitespace around it.
  bool whole_value() {
    blanks();
    if (!value()) return false;
    blanks();
    // Anything left over, such as the 2 in "1 2", makes the answer false.
    return at_ == text_.size();
  }

 private:
  bool value() {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return members('}', true);
      case '[':
        return members(']', false);
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // An object ('}') or an array (']') from its opening bracket on.
  bool members(char close, bool named) {
    ++at_;
    blanks();
    // Only an empty pair closes here; after a comma the loop demands another element, so "[1,]"
    // fails in value().
    if (take(close)) return true;
    do {
      blanks();
      if (named) {
        if (!string()) return false;
        blanks();
        if (!take(':')) return false;
        blanks();
      }
      if (!value()) return false;
      blanks();
    } while (take(','));
    return take(close);
  }

  bool string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      // Unsigned, as bytes from 0x80 up would be negative where char is signed and fail the
      // control character test.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char escaped = text_[at_++];
        if (escaped == 'u') {
          for (int i = 0; i < 4; ++i)
            if (at_ >= text_.size() || !is_hex(text_[at_++])) return false;
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }

  bool number() {
    take('-');
    // A leading 0 stands alone: in "01" the 1 stays unread, and whole_value() then returns false.
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool word(std::string_view w) {
    // substr gives fewer characters near the end, so a cut-off "tru" compares unequal.
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void blanks() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
      ++at_;
  }

  static bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

inline bool is_json(std::string_view text) {
  return JsonChecker(text).whole_value();
}

}  // namespace dovrane::test
