#include "run/command_line.h"

#include <algorithm>
#include <array>

namespace dovrane {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

class CommandLineParser {
 public:
  explicit CommandLineParser(std::string_view raw, const RootDirectoryQuestion& root_directory = {})
      : root_directory_(root_directory) {
    // The tail ends at the first CR or NUL; leading spaces (not TABs) go; a to z become upper case.
    raw = raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2)));
    raw.remove_prefix(std::min(raw.find_first_not_of(' '), raw.size()));
    tail_.assign(raw);
    for (char& c : tail_)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }

  RunOptions parse() {
    // Phase 1: the game directory; phase 2: the file name; phase 3: nothing more may follow.
    for (int phase = 1; phase <= 3; ++phase) {
      std::string token;
      do {
        token = next_token();
        classify_token(token);
        if (options_.help || options_.bad_parameter) return options_;
      } while (switch_mark_);
      switch (phase) {
        case 1:
          options_.gamedir = game_directory(token);
          break;
        case 2:
          options_.filename = token.empty() ? std::string(DEFAULT_FILENAME) : token;
          break;
        case 3:
          if (!token.empty()) options_.bad_parameter = true;
          break;
      }
    }
    return options_;
  }

 private:
  // The next run of bytes other than space and TAB; empty once the tail is used up.
  std::string next_token() {
    while (position_ < tail_.size() && is_blank(tail_[position_])) ++position_;
    std::size_t start = position_;
    while (position_ < tail_.size() && !is_blank(tail_[position_])) ++position_;
    return tail_.substr(start, position_ - start);
  }

  void classify_token(const std::string& token) {
    switch_mark_ = false;
    if (token == "?" || token == "/?") {
      options_.help = true;
    } else if (token == "/NDT" || token == "/NTS") {
      bool& flag = token == "/NDT" ? options_.no_title : options_.no_stamp;
      if (flag) {
        options_.bad_parameter = true;
      } else {
        flag = true;
        switch_mark_ = true;
      }
    } else if (token.starts_with(TO_SWITCH)) {
      classify_to(std::string_view(token).substr(TO_SWITCH.size()));
    } else if (!token.empty() && token.front() == '/' && !is_absolute_path(token)) {
      options_.bad_parameter = true;
    }
  }

  // /TO, like the other switches, may stand once; a list that does not parse is an invalid
  // parameter, as an unknown switch is.
  void classify_to(std::string_view list) {
    std::optional<SlotList> slots = parse_slot_list(list);
    if (!slots || !options_.to.empty()) {
      options_.bad_parameter = true;
      return;
    }
    options_.to = std::move(*slots);
    switch_mark_ = true;
  }

  // Whether a word that begins with "/" is an absolute path: its first component names a
  // directory in the root.
  bool is_absolute_path(std::string_view token) const {
    if (!root_directory_) return false;
    const std::string_view first = token.substr(1, token.find_first_of("/\\", 1) - 1);
    return !first.empty() && root_directory_(first);
  }

  RootDirectoryQuestion root_directory_;
  std::string tail_;
  std::size_t position_ = 0;
  bool switch_mark_ = false;
  RunOptions options_;
};

}  // namespace

std::string game_directory(std::string_view word) {
  if (word.empty()) return std::string(DEFAULT_GAMEDIR);
  std::string gamedir(word);
  for (char& c : gamedir)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (gamedir.back() != '\\') gamedir += '\\';
  return gamedir;
}

std::optional<SlotList> parse_slot_list(std::string_view list) {
  std::array<bool, PLAYER_SLOT_COUNT + 1> named{};
  std::size_t at = 0;
  do {
    if (at > 0) ++at;  // the comma before this number
    const std::size_t end = std::min(list.find(',', at), list.size());
    if (end == at) return std::nullopt;
    int slot = 0;
    for (char c : list.substr(at, end - at)) {
      if (c < '0' || c > '9') return std::nullopt;
      slot = slot * 10 + (c - '0');
      if (slot > static_cast<int>(PLAYER_SLOT_COUNT)) return std::nullopt;
    }
    if (slot < 1) return std::nullopt;
    named[static_cast<std::size_t>(slot)] = true;
    at = end;
  } while (at < list.size());
  SlotList slots;
  for (std::size_t slot = 1; slot <= PLAYER_SLOT_COUNT; ++slot)
    if (named[slot]) slots.push_back(static_cast<int>(slot));
  return slots;
}

RunOptions parse_command_line(std::string_view command_tail,
                              const RootDirectoryQuestion& root_directory) {
  return CommandLineParser(command_tail, root_directory).parse();
}

CommandWord posix_command_word(std::string_view command_tail) {
  // The tail as the parser takes it, without copying it (the question comes before anything is
  // shown, and a tail too long for memory must still get its failure report after the banner).
  std::string_view tail =
      command_tail.substr(0, command_tail.find_first_of(std::string_view("\r\0", 2)));
  const auto blank_end = [&tail](std::size_t from) {
    while (from < tail.size() && is_blank(tail[from])) ++from;
    return from;
  };
  const std::size_t start = blank_end(0);
  std::size_t end = start;
  while (end < tail.size() && !is_blank(tail[end])) ++end;
  if (blank_end(end) != tail.size()) return CommandWord::none;  // a second word
  const std::string_view word = tail.substr(start, end - start);
  const auto is = [word](std::string_view name) {
    return word.size() == name.size() &&
           std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
  };
  if (is("--HELP") || is("-H")) return CommandWord::help;
  if (is("--VERSION")) return CommandWord::version;
  return CommandWord::none;
}

}  // namespace dovrane
