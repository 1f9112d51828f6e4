// The command line: any command tail parses, into what a parser written here from the rules gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "run/command_line.h"

namespace dovrane::fuzz {
namespace {

// The rules, worked out apart from the program: the tail up to its first CR or NUL, leading
// blanks gone, a to z in upper case, split at blanks and TABs; "?" and "/?" ask for help, "/NDT"
// and "/NTS" are switches that may come once each, so is "/TO:" with its list of slots, any other
// word that begins with "/" is bad, and the first two other words are the game directory and the
// file name.

// The list after "/TO:": comma-separated parts, each digits only with the value 1 to 11; the
// slots sorted, each once. Empty for a list that breaks the rule.
std::vector<int> expected_slots(const std::string& list) {
  std::set<int> slots;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    std::string part =
        list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
    part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
    if (part.empty() || part.size() > 2 || std::stoi(part) > 11) return {};
    slots.insert(std::stoi(part));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return std::vector<int>(slots.begin(), slots.end());
}

RunOptions expected_options(std::string_view raw) {
  std::string tail(raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2))));
  tail.erase(0, std::min(tail.find_first_not_of(' '), tail.size()));
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::vector<std::string> words;
  std::string word;
  for (char c : tail + ' ') {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  RunOptions options;
  std::vector<std::string> positional;
  for (const std::string& w : words) {
    if (w == "?" || w == "/?") {
      options.help = true;
      return options;
    }
    if (w == "/NDT" || w == "/NTS") {
      bool& flag = w == "/NDT" ? options.no_title : options.no_stamp;
      if (flag) {
        options.bad_parameter = true;
        return options;
      }
      flag = true;
      continue;
    }
    if (w.rfind("/TO:", 0) == 0) {
      const std::vector<int> slots = expected_slots(w.substr(4));
      if (slots.empty() || !options.to.empty()) {
        options.bad_parameter = true;
        return options;
      }
      options.to = slots;
      continue;
    }
    if (w[0] == '/' || positional.size() == 2) {
      options.bad_parameter = true;
      return options;
    }
    positional.push_back(w);
    if (positional.size() == 1) options.gamedir = w.back() == '\\' ? w : w + '\\';
    if (positional.size() == 2) options.filename = w;
  }
  if (positional.empty()) options.gamedir = ".\\";
  if (positional.size() < 2) options.filename = "dovrane.txt";
  return options;
}

}  // namespace
}  // namespace dovrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dovrane;
  using fuzz::check;
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const RunOptions got = parse_command_line(tail);
  const RunOptions want = fuzz::expected_options(tail);
  check(!(got.help && got.bad_parameter), "help and an invalid command line at once");
  check(got.help == want.help, "help");
  check(got.bad_parameter == want.bad_parameter, "invalid command line");
  if (got.help || got.bad_parameter) return 0;
  check(got.gamedir == want.gamedir, "game directory");
  check(got.filename == want.filename, "file name");
  check(got.no_title == want.no_title, "/NDT");
  check(got.no_stamp == want.no_stamp, "/NTS");
  check(got.to == want.to, "/TO");
  check(!got.gamedir.empty() && got.gamedir.back() == '\\', "game directory ends in a backslash");
  return 0;
}
