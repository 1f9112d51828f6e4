/*
 * Turns the text of a trace into StraceCall records. Each line is split at its opening parenthesis
 * and at the " = " before its result, then the file worked on is derived from the arguments. The
 * accessors for offset and size read the stored arguments again when asked.
 */
#include "support/strace_calls.h"

#include <map>
#include <set>
#include <sstream>

namespace dovrane::test {

namespace {

// The path that strace -y shows for the argument starting at `at` ("3</a/b>", "AT_FDCWD</a>"),
// and where the argument ends; nullopt when it shows none.
std::optional<std::string> described_path(const std::string& args, std::size_t at,
                                          std::size_t& end) {
  const std::size_t comma = args.find(", ", at);
  const std::size_t limit = comma == std::string::npos ? args.size() : comma;
  const std::size_t lt = args.find('<', at);
  end = limit;
  if (lt == std::string::npos || lt >= limit) return std::nullopt;
  // Searching backwards keeps a '>' that is part of the path itself.
  const std::size_t gt = args.rfind('>', limit);
  if (gt == std::string::npos || gt < lt) return std::nullopt;
  return args.substr(lt + 1, gt - lt - 1);
}

// The quoted string that starts at `at`, if one does.
std::optional<std::string> quoted_at(const std::string& args, std::size_t at) {
  if (at >= args.size() || args[at] != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    if (args[i] == '\\' && i + 1 < args.size()) {
      // An escaped character is taken literally, so an escaped quotation mark does not end the
      // string.
      text += args[++i];
    } else if (args[i] == '"') {
      return text;
    } else {
      text += args[i];
    }
  }
  return std::nullopt;
}

std::string joined(const std::string& directory, const std::string& name) {
  // An empty name stands for the directory itself, an absolute one ignores the directory, and a
  // root directory gets no second slash.
  if (name.empty() || name == ".") return directory;
  if (name.front() == '/') return name;
  std::string relative = name.rfind("./", 0) == 0 ? name.substr(2) : name;
  return directory == "/" ? "/" + relative : directory + "/" + relative;
}

// Reads a leading number; text that has none, or one out of range, gives nullopt instead of an
// exception.
std::optional<long long> number_in(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The last `count`-th argument, counted from the end from 1.
std::string argument_from_end(const std::string& args, int count) {
  // Counting from the end keeps commas inside the data string from shifting the arguments: in
  // `3</a>, "x, y", 4, 100` the second from the end is "4".
  std::size_t end = args.size();
  for (int i = 1; i < count; ++i) {
    const std::size_t comma = args.rfind(", ", end - 1);
    if (comma == std::string::npos || comma == 0) return {};
    end = comma;
  }
  const std::size_t comma = args.rfind(", ", end - 1);
  const std::size_t start = comma == std::string::npos ? 0 : comma + 2;
  return args.substr(start, end - start);
}

}  // namespace

bool StraceCall::creates() const {
  return name == "openat" && !failed() && args.find("O_CREAT") != std::string::npos;
}

std::optional<long long> StraceCall::write_offset() const {
  return number_in(argument_from_end(args, 1));
}

std::optional<long long> StraceCall::write_size() const {
  return number_in(argument_from_end(args, 2));
}

std::vector<StraceCall> parse_strace(const std::string& trace) {
  std::vector<StraceCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // Skips the process id that may stand before the call's name.
    std::size_t at = line.find_first_not_of("0123456789 ");
    if (at == std::string::npos || line.compare(at, 3, "---") == 0 ||
        line.compare(at, 3, "+++") == 0 || line.find("<unfinished") != std::string::npos ||
        line.find("resumed>") != std::string::npos)
      continue;
    // name(args) = result, the result column padded with blanks.
    const std::size_t open = line.find('(', at);
    std::size_t close = std::string::npos;
    // Goes from the right to the first " = " that follows a closing parenthesis, blanks aside. In
    // `openat(...) = 3</tmp/a = b>` the last " = " follows "a", so the search moves left to the
    // one before the result.
    std::size_t equals = line.rfind(" = ");
    for (; equals != std::string::npos && equals > 0; equals = line.rfind(" = ", equals - 1)) {
      const std::size_t last = line.find_last_not_of(' ', equals);
      if (last != std::string::npos && line[last] == ')') {
        close = last;
        break;
      }
    }
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    StraceCall call;
    call.name = line.substr(at, open - at);
    call.args = line.substr(open + 1, close - open - 1);
    call.result = line.substr(equals + 3);
    call.line = line;
    // Failed calls are counted too.
    call.number = ++seen[call.name];
    std::size_t first_end = 0;
    const std::optional<std::string> first = described_path(call.args, 0, first_end);
    // The calls that take a directory and a name in it; any other call's string is data.
    static const std::set<std::string> kNamedInADirectory = {
        "openat",    "newfstatat", "fstatat64",  "statx",      "unlinkat",  "mkdirat",  "renameat",
        "renameat2", "faccessat",  "faccessat2", "readlinkat", "utimensat", "fchmodat", "fchownat"};
    std::optional<std::string> name;
    // The 2 steps over the comma and blank after the first argument; past the end of the arguments
    // quoted_at gives nullopt.
    if (first && kNamedInADirectory.count(call.name)) name = quoted_at(call.args, first_end + 2);
    if (first && name) {
      call.path = joined(*first, *name);
    } else if (first) {
      call.path = *first;
    } else if (const auto alone = quoted_at(call.args, 0)) {
      call.path = *alone;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

bool lies_in(const std::string& path, const std::string& directory) {
  // The added slash keeps "/tmp/game2" from counting as inside "/tmp/game".
  return path == directory || path.rfind(directory + "/", 0) == 0;
}

}  // namespace dovrane::test
