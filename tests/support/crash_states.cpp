/*
 * Turns an strace log of a program's run into the directory contents that a crash could have left
 * on disk at successive points of that run. CallReader parses the log's lines into calls, and
 * Recorder follows descriptors, offsets and names to reduce them to a list of changes in a
 * RecordedRun. Files there go by number, not by name, so a file keeps its identity through
 * renames. Model then replays the changes, keeping what is durable apart from what is still
 * pending, and combines the pending ones into possible states. A call on the game directory that
 * cannot be modelled throws, so the result does not silently miss a change. Model holds pointers
 * into the run's changes, so the run must outlive it and stay unchanged.
 */
#include "support/crash_states.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace dovrane::test {

// ---- The directory's files ----

DirState read_dir_state(const std::string& path) {
  DirState state;
  for (const auto& entry : fs::directory_iterator(path)) {
    // The symlink test is needed beside the first one, because is_regular_file follows a link and
    // says yes for a link to a regular file.
    if (!entry.is_regular_file() || entry.is_symlink())
      throw std::runtime_error("not a regular file, which the crash model does not hold: " +
                               entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    state[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return state;
}

// Creates or overwrites the files named in `state`. Files in the directory under other names stay
// as they are, so the directory must start empty if it is to hold exactly `state`. The directory
// itself must exist.
void write_dir_state(const std::string& path, const DirState& state) {
  for (const auto& [name, bytes] : state) {
    std::ofstream out(fs::path(path) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path + "/" + name);
  }
}

// The parser and the recorder depend on these options. -f puts a pid before the calls, -y shows
// the path behind a descriptor, and -xx writes strings in hex, so that a quote, comma or bracket
// inside data cannot be taken for syntax. -s bounds the bytes shown of a string; Recorder::write
// refuses a write that was cut short by it.
std::vector<std::string> recording_strace_options() {
  return {"-f",      "-qq", "-y",          "-xx", "-s",
          "1048576", "-e",  "signal=none", "-e",  "trace=%file,%desc,sync"};
}

namespace {

// ---- Reading strace's lines ----

[[noreturn]] void refuse(const std::string& why, const std::string& line) {
  throw TraceNotUnderstood(why + ": " + line);
}

// Gives -1 for a character that is no hex digit, which unescape uses to tell a full \xHH from a
// malformed one.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of text that strace escaped (with -xx every byte is \xHH; the C escapes too).
std::string unescape(std::string_view text, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash. Text that ends in a backslash has none, and
    // reading on would pass the end.
    if (++i == text.size()) refuse("a lone backslash", line);
    const char c = text[i];
    // Both digits must be there. An 'x' without them falls through to the table below, which does
    // not hold 'x', and so is refused.
    if (c == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      // For \x41 this gives 4 * 16 + 1 = 65, the letter A. The 2 added to `i` skips the two
      // digits; the loop's own step then leaves the escape.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (c >= '0' && c <= '7') {
      // An octal escape has one to three digits: \101 gives ((1 * 8) + 0) * 8 + 1 = 65.
      int value = 0;
      int digits = 0;
      for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
        value = value * 8 + (text[i] - '0');
      // The digit loop stops one past the last digit and the outer loop steps once more, so
      // without this the character after the escape would be lost.
      --i;
      out += static_cast<char>(value);
    } else {
      // The two strings pair up by position: the character found at some index in `from` stands
      // for the byte at that index in `to`. An entry added to one needs its partner in the other.
      static const std::string_view from = "nrtvf\\\"'";
      static const std::string_view to = "\n\r\t\v\f\\\"'";
      const std::size_t at = from.find(c);
      if (at == std::string_view::npos) refuse("an unknown escape", line);
      out += to[at];
    }
  }
  return out;
}

// One argument as strace shows it: its text, and what -y and the quotes give.
struct Arg {
  std::string text;                 // as shown
  std::optional<std::string> path;  // the file behind a descriptor: 3</path> or AT_FDCWD</path>
  std::optional<std::string> str;   // a quoted string, unescaped
  bool truncated = false;           // a string that strace cut short ("..."...)
};

// A system call as strace -f -y -xx shows it.
struct Call {
  int pid = 0;
  std::string name;
  std::vector<Arg> args;
  long long result = 0;
  std::optional<std::string> result_path;  // the file behind a descriptor returned
  bool failed = false;
};

// Sorts an argument into one of three forms: a quoted string fills `str`, a descriptor with its
// path fills `path`, and anything else (flags, numbers, structures) is left as text alone.
Arg parse_arg(std::string_view text, const std::string& line) {
  Arg arg;
  arg.text = std::string(text);
  const std::size_t quote = text.find('"');
  const std::size_t lt = text.find('<');
  if (quote == 0) {
    // The next quote ends the string, since -xx writes a quote inside the data as \x22.
    const std::size_t end = text.find('"', 1);
    if (end == std::string_view::npos) refuse("an unterminated string", line);
    arg.str = unescape(text.substr(1, end - 1), line);
    // strace puts three dots after the closing quote of a string longer than its -s limit.
    arg.truncated = text.substr(end + 1).starts_with("...");
  } else if (lt != std::string_view::npos && text.back() == '>' &&
             text.find_first_of("{[\"") == std::string_view::npos) {
    // For 3</a> the '<' is at 1 and the length is 5, so 5 - 1 - 2 = 2 characters are taken: /a.
    // The test above keeps out structures and arrays, in which a '<' may belong to an inner field.
    arg.path = unescape(text.substr(lt + 1, text.size() - lt - 2), line);
    // Cuts the path off the text, so that a descriptor's text is the bare number that
    // Recorder::descriptor reads.
    arg.text = std::string(text.substr(0, lt));
  }
  return arg;
}

// Splits "a, {b, c}, \"d\"" at the commas outside brackets and strings.
std::vector<Arg> parse_args(std::string_view text, const std::string& line) {
  std::vector<Arg> args;
  int depth = 0;
  bool quoted = false;
  std::size_t from = 0;
  // Runs one step past the end, where a comma is made up, so that the last argument is closed by
  // the same branch as the others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (quoted) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string_view piece = text.substr(from, i - from);
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      // An empty piece at the very end is dropped, so that a call without arguments gives an empty
      // list. An empty piece before a real comma is kept, because the recorder finds arguments by
      // position.
      if (!piece.empty() || i < text.size()) args.push_back(parse_arg(piece, line));
      from = i + 1;
    }
  }
  // A string still open or a bracket left over means that the commas may have been judged wrongly,
  // so the line is refused instead of giving shifted arguments.
  if (quoted || depth != 0) refuse("unbalanced arguments", line);
  return args;
}

// The position of the parenthesis that closes the one at `open`.
std::size_t closing_paren(std::string_view text, std::size_t open, const std::string& line) {
  // Starts on the opening parenthesis itself, which raises the depth to 1; the bracket that brings
  // it back to 0 is the answer. Parentheses inside strings do not count.
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  refuse("no closing parenthesis", line);
}

// Joins strace's "<unfinished ...>" and "<... name resumed>" halves and parses each call; signals
// and exits are left out.
class CallReader {
 public:
  // Takes the next line of the trace. Gives nothing for a line that completes no call: an empty
  // one, a signal, an exit or the first half of an interrupted call. Lines must come in trace
  // order, because a resumed half needs its first half to have been read.
  std::optional<Call> read(const std::string& raw) {
    std::string_view text = raw;
    int pid = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Digits count as a pid only when a space follows them. A line without a pid keeps 0.
    if (digits > 0 && digits < text.size() && text[digits] == ' ') {
      pid = std::atoi(std::string(text.substr(0, digits)).c_str());
      text.remove_prefix(digits);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    if (text.empty() || text.starts_with("---") || text.starts_with("+++")) return std::nullopt;
    std::string joined;
    if (text.starts_with("<... ")) {
      const std::size_t end = text.find(" resumed>");
      // Halves are matched by pid, since a thread is inside at most one system call at a time
      // while calls of other threads may lie between the halves.
      auto pending = unfinished_.find(pid);
      if (end == std::string_view::npos || pending == unfinished_.end())
        refuse("a resumed call that was not started", raw);
      // " resumed>" is 9 characters long, so the rest of the line starts at `end` + 9. Glued to
      // the first half it reads like a call that was never interrupted.
      joined = pending->second + std::string(text.substr(end + 9));
      unfinished_.erase(pending);
      // `text` only views its characters, so it must point into `joined`, which lives until the
      // function returns, and not into the map entry just erased.
      text = joined;
    }
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    if (text.ends_with(kUnfinished)) {
      unfinished_[pid] = std::string(text.substr(0, text.size() - kUnfinished.size()));
      return std::nullopt;
    }
    Call call;
    call.pid = pid;
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || open == 0) refuse("no call", raw);
    call.name = std::string(text.substr(0, open));
    // Counting brackets is needed here, because a structure or string among the arguments may hold
    // a ')' of its own.
    const std::size_t close = closing_paren(text, open, raw);
    call.args = parse_args(text.substr(open + 1, close - open - 1), raw);
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.starts_with("=")) refuse("no result", raw);
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.starts_with("?")) {
      // The process ended inside the call (exit_group, or killed).
      call.failed = true;
      call.result = -1;
      return call;
    }
    char* end = nullptr;
    // strtoll needs a terminated string, which a view into the line is not. `end` and `after`
    // point into this copy.
    const std::string result(rest);
    // Base 0 also reads the 0x addresses that mmap returns. Parsing stops at the first character
    // that is no digit, so "3</path>" gives 3 and "-1 ENOENT" gives -1.
    call.result = std::strtoll(result.c_str(), &end, 0);
    if (end == result.c_str()) refuse("a result that is not a number", raw);
    std::string_view after =
        std::string_view(result).substr(static_cast<std::size_t>(end - result.c_str()));
    // The path behind a returned descriptor follows the number directly, as in "3</path>".
    if (after.starts_with("<")) {
      const std::size_t gt = after.find('>');
      if (gt == std::string_view::npos) refuse("an unterminated path", raw);
      call.result_path = unescape(after.substr(1, gt - 1), raw);
    }
    call.failed = call.result < 0;
    return call;
  }

 private:
  // First halves of calls still in progress, by pid, without the "<unfinished ...>" mark.
  std::map<int, std::string> unfinished_;
};

// Finds `flag` as a whole word in a flag list: O_DIRECT is not found in O_DIRECTORY, because the
// character after the match is neither a separator nor the end. The '=', '{', ',' and '}' are
// there for openat2, which shows its flags inside a structure.
bool has_flag(std::string_view flags, std::string_view flag) {
  std::size_t at = 0;
  while ((at = flags.find(flag, at)) != std::string_view::npos) {
    const bool starts = at == 0 || flags[at - 1] == '|' || flags[at - 1] == '=' ||
                        flags[at - 1] == ' ' || flags[at - 1] == '{';
    const std::size_t end = at + flag.size();
    const bool ends = end == flags.size() || flags[end] == '|' || flags[end] == ',' ||
                      flags[end] == ' ' || flags[end] == '}';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

// `name` taken from `base` and made lexical: "." and empty components dropped, ".." applied.
std::string joined_path(const std::string& base, const std::string& name) {
  // An absolute name ignores the base. Nothing is looked up on disk, so symbolic links are not
  // followed: "../b" from "/g/a" gives "/g/b". An empty name gives the base itself.
  const std::string whole = !name.empty() && name.front() == '/' ? name : base + "/" + name;
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= whole.size()) {
    std::size_t slash = whole.find('/', from);
    // Taking the end of the text as the last slash puts `from` one past the end afterwards, which
    // ends the loop.
    if (slash == std::string::npos) slash = whole.size();
    const std::string part = whole.substr(from, slash - from);
    if (part == "..") {
      // A ".." at the root has nothing to take away and is dropped, as the kernel treats it.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    from = slash + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// ---- The recorder ----

class Recorder {
 public:
  // Numbers the files already present in the order of `before`. The game and working directories
  // must be absolute, without a trailing slash, because paths are compared with them as text.
  Recorder(const std::string& game, const std::string& cwd, const DirState& before)
      : game_(game), cwd_(cwd) {
    run_.before = before;
    for (const auto& [name, bytes] : before) {
      run_.files[name] = run_.file_count++;
      // Grows together with the file numbers, so that sizes_[file] belongs to that file; the
      // creation of a file in open() does the same.
      sizes_.push_back(bytes.size());
    }
    // run_.files stays as it was at the start of the run, where Model begins; names_ is the copy
    // that later calls change.
    names_ = run_.files;
  }

  // Turns one call into at most one change. The order of the tests matters: an fcntl that
  // duplicates a descriptor must be caught before the harmless list, which also holds fcntl. What
  // no branch knows is refused at the end if it touches the game directory and ignored otherwise.
  void take(const Call& call, const std::string& line) {
    // Lets the helpers quote the line when they refuse a call. The pointer is good only while this
    // call runs.
    line_ = &line;
    const std::string& n = call.name;
    // Without this, running a program that lies in the game directory would be refused below as a
    // call not understood.
    if (n == "execve" || n == "execveat") return;
    if (n == "open" || n == "openat" || n == "creat" || n == "openat2") return open(call);
    if (n == "close")
      return on_descriptor(call, [&](Change& c, const Fd* fd) {
        // The name must be read first: erasing the entry may free the Fd when no duplicate shares
        // it.
        c.call = "close " + fd->name;
        if (!call.failed) fds_.erase(descriptor(call, 0));
      });
    if (n == "dup" || n == "dup2" || n == "dup3") return dup(call);
    // These two commands of fcntl make a new descriptor, as dup does; its other commands are left
    // to the harmless list.
    if (n == "fcntl" && call.args.size() >= 2 &&
        (call.args[1].text == "F_DUPFD" || call.args[1].text == "F_DUPFD_CLOEXEC"))
      return dup(call);
    if (n == "write" || n == "pwrite64") return write(call);
    if (n == "read" || n == "readv" || n == "preadv" || n == "preadv2") {
      return on_descriptor(call, [&](Change& c, Fd* fd) {
        c.call = n + " " + fd->name;
        if (!call.failed) fd->offset += static_cast<std::uint64_t>(call.result);
      });
    }
    if (n == "lseek") {
      return on_descriptor(call, [&](Change& c, Fd* fd) {
        c.call = "lseek " + fd->name;
        // The result of lseek is the new position from the start of the file, so the offset and
        // whence arguments need no look.
        if (!call.failed) fd->offset = static_cast<std::uint64_t>(call.result);
      });
    }
    if (n == "ftruncate") {
      return on_descriptor(call, [&](Change& c, Fd* fd) {
        c.call = "ftruncate " + fd->name;
        // Leaves the lambda only. on_descriptor still adds the change, with its call text but
        // without a truncation.
        if (call.failed) return;
        if (fd->file < 0) refuse("a truncated directory", line);
        c.kind = Change::Kind::truncate;
        c.file = fd->file;
        c.size = number(call, 1);
        // Keeps the size right for later appends. The descriptor's offset stays where it was,
        // since ftruncate does not move it.
        sizes_[static_cast<std::size_t>(fd->file)] = c.size;
      });
    }
    if (n == "fsync" || n == "fdatasync") {
      return on_descriptor(call, [&](Change& c, Fd* fd) {
        c.call = n + " " + fd->name;
        if (call.failed) return;
        // A sync through a descriptor on the directory makes its names durable, and one on a file
        // makes that file's bytes durable. Neither does the work of the other.
        c.kind = fd->file < 0 ? Change::Kind::sync_dir : Change::Kind::sync_file;
        c.file = fd->file;
      });
    }
    if (n == "syncfs") {
      return on_descriptor(call, [&](Change& c, Fd* fd) {
        c.call = "syncfs " + fd->name;
        if (!call.failed) c.kind = Change::Kind::sync_all;
      });
    }
    if (n == "sync") {
      // sync names no descriptor or path, so it goes straight to add() instead of through
      // on_descriptor.
      Change c;
      c.call = "sync";
      if (!call.failed) c.kind = Change::Kind::sync_all;
      return add(call, std::move(c));
    }
    if (n == "chdir" || n == "fchdir") {
      if (call.failed) return;
      if (n == "chdir") {
        // Followed for directories outside the game directory too, because later relative paths
        // start from here wherever it is.
        cwd_ = path_arg(call, 0, -1);
      } else if (call.args.empty() || !call.args[0].path) {
        refuse("a change of directory that strace -y did not name", *line_);
      } else {
        cwd_ = *call.args[0].path;
      }
      return;
    }
    if (n == "rename" || n == "renameat" || n == "renameat2") return rename(call);
    if (n == "unlink" || n == "unlinkat") return unlink(call);
    if (n == "truncate") {
      // A path outside the game directory gives no name and the call is ignored. The directory
      // itself gives an empty name, which file_named refuses.
      const auto name = game_name(path_arg(call, 0, -1));
      if (!name) return;
      Change c;
      c.call = "truncate " + *name;
      if (!call.failed) {
        c.kind = Change::Kind::truncate;
        c.file = file_named(*name);
        c.size = number(call, 1);
        sizes_[static_cast<std::size_t>(c.file)] = c.size;
      }
      return add(call, std::move(c));
    }
    if (n == "mmap") {
      // Bytes stored through such a mapping reach the file without a system call, so the trace
      // would not show them. A private or read-only mapping cannot change the file and passes.
      if (call.args.size() >= 5 && call.args[4].path && game_name(*call.args[4].path) &&
          has_flag(call.args[2].text, "PROT_WRITE") && has_flag(call.args[3].text, "MAP_SHARED"))
        refuse("a shared writable mapping of a game file, which the recorder does not follow",
               line);
      return;
    }
    // Calls that change nothing in the files: reads of names and attributes, locks, advice, the
    // owner and mode bits (which the crash model does not hold), and a sync of a range, which makes
    // nothing durable.
    static constexpr std::string_view kHarmless =
        " fstat newfstatat fstatat64 stat lstat statx access faccessat faccessat2 readlink"
        " readlinkat getdents getdents64 getcwd flock fcntl ioctl fadvise64 pread64 fchmod"
        " fchmodat chmod fchown fchownat chown lchown utimensat utimes futimesat getxattr"
        " lgetxattr fgetxattr listxattr llistxattr flistxattr statfs fstatfs inotify_add_watch"
        " name_to_handle_at sync_file_range ";
    // The spaces on both sides make this a match of whole names, so that "chow" would not pass as
    // part of "chown".
    if (kHarmless.find(" " + n + " ") != std::string_view::npos) {
      // On the game directory the call is recorded although it changes nothing, which also puts it
      // through the check in add() that a single process is at work.
      if (touches_game(call)) {
        Change c;
        c.call = n + " " + shown_name(call);
        add(call, std::move(c));
      }
      return;
    }
    // Calls such as writev or link end here when they concern the game directory: refusing them
    // keeps a change from going missing in the recording.
    if (touches_game(call))
      refuse("a call on the game directory that the crash model does not understand", line);
  }

  // Moves the run out, so the recorder is used up; the && makes the caller write std::move to show
  // it.
  RecordedRun finish() && { return std::move(run_); }

 private:
  using Change = FileChange;

  // A descriptor open on the game directory (file -1) or on one of its files.
  struct Fd {
    int file = -1;
    std::string name;  // as shown: "mess.ext", "the directory"
    // The place where the next plain write starts. Descriptors made by dup share it, because they
    // share the Fd.
    std::uint64_t offset = 0;
    bool append = false;
  };

  [[noreturn]] void refuse(const std::string& why, const std::string& line) {
    dovrane::test::refuse(why, line);
  }

  // Reads argument `at` in decimal or, with its prefix, in hex or octal. Text without a leading
  // number is refused, not read as 0.
  std::uint64_t number(const Call& call, std::size_t at) {
    if (call.args.size() <= at) refuse("a missing argument", *line_);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(call.args[at].text.c_str(), &end, 0);
    if (end == call.args[at].text.c_str()) refuse("an argument that is not a number", *line_);
    return value;
  }

  // Expects text that starts with a number, which holds for the descriptor arguments it is used
  // on, since parse_arg has cut off the path.
  int descriptor(const Call& call, std::size_t at) {
    return static_cast<int>(std::strtol(call.args.at(at).text.c_str(), nullptr, 10));
  }

  // The name in the game directory of `path`: "" for the directory itself; none for a path
  // outside it. A path below one of its subdirectories is refused.
  std::optional<std::string> game_name(const std::string& path) {
    if (path == game_) return std::string();
    // The added slash keeps a sibling out: with the game in /tmp/game, /tmp/game2/a does not count
    // as inside.
    if (!path.starts_with(game_ + "/")) return std::nullopt;
    std::string name = path.substr(game_.size() + 1);
    if (name.find('/') != std::string::npos)
      refuse("a path below the game directory, which the crash model does not hold", *line_);
    return name;
  }

  // The path that argument `at` names, taken from the directory in argument `dir_at` (-1: the
  // working directory).
  std::string path_arg(const Call& call, std::size_t at, int dir_at) {
    if (call.args.size() <= at || !call.args[at].str) refuse("a path that is no string", *line_);
    std::string base = cwd_;
    if (dir_at >= 0) {
      // AT_FDCWD is shown with its path as well, so a call relative to the working directory takes
      // its base from here like any other.
      const Arg& dir = call.args.at(static_cast<std::size_t>(dir_at));
      if (!dir.path) refuse("a directory descriptor that strace -y did not name", *line_);
      base = *dir.path;
    }
    return joined_path(base, *call.args[at].str);
  }

  // Whether any descriptor or path of the call lies in the game directory.
  bool touches_game(const Call& call) {
    // Does not use game_name, which throws for a path in a subdirectory; here such a path simply
    // counts as inside.
    const auto inside = [&](const std::string& path) {
      return path == game_ || path.starts_with(game_ + "/");
    };
    if (call.result_path && inside(*call.result_path)) return true;
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      const Arg& arg = call.args[i];
      if (arg.path && inside(*arg.path)) return true;
      // An empty string would be joined to its base alone and so stand for the directory, though
      // it names nothing.
      if (arg.str && !arg.str->empty()) {
        // The *at calls give the directory's descriptor just before the name, so the argument in
        // front of a string is its base if it has a path, and the working directory otherwise.
        const std::string base = i > 0 && call.args[i - 1].path ? *call.args[i - 1].path : cwd_;
        if (inside(joined_path(base, *arg.str))) return true;
      }
    }
    return false;
  }

  // A label for the call text, taken from the descriptors' paths. A call that names its file only
  // by a string is shown as "the directory".
  std::string shown_name(const Call& call) {
    for (const Arg& arg : call.args) {
      if (arg.path) {
        if (auto name = game_name(*arg.path)) return name->empty() ? "the directory" : *name;
      }
    }
    return "the directory";
  }

  // Gives the number of the file that bears `name` now, after the renames and unlinks seen so far.
  int file_named(const std::string& name) {
    auto found = names_.find(name);
    if (found == names_.end()) refuse("a file that the recorder does not know: " + name, *line_);
    return found->second;
  }

  // Appends a change. The first call recorded fixes the process, and a change from another pid is
  // refused, because fds_ is kept by descriptor number alone and two processes may use the same
  // number for different files. In a trace without pids all are 0 and pass.
  void add(const Call& call, Change change) {
    if (pid_ == 0) pid_ = call.pid;
    if (call.pid != pid_)
      refuse("a second process on the game directory, whose descriptors are not followed", *line_);
    run_.changes.push_back(std::move(change));
  }

  // A call whose first argument is a descriptor: `act` when it is one of the game directory's.
  template <typename Act>
  void on_descriptor(const Call& call, Act act) {
    if (call.args.empty()) refuse("a call without its descriptor", *line_);
    const int fd = descriptor(call, 0);
    auto found = fds_.find(fd);
    if (found == fds_.end()) {
      // A descriptor that is not in fds_ normally belongs to a file elsewhere. If strace shows
      // that it lies in the game directory, its offset and append mode are unknown, so it cannot
      // be followed.
      if (call.args[0].path && game_name(*call.args[0].path))
        refuse("a descriptor on the game directory whose open was not seen", *line_);
      return;
    }
    Change c;
    // The pointer holds only inside `act`, which may erase the entry, as close does. If `act`
    // refuses the call, nothing is added.
    act(c, found->second.get());
    add(call, std::move(c));
  }

  // Follows an open: binds the new descriptor to an Fd and records a creation, a truncation or a
  // plain open. The file is known by the path strace gives for the result, with links already
  // followed, and not by the name asked for.
  void open(const Call& call) {
    std::string flags;
    std::string asked;
    if (call.name == "openat" || call.name == "openat2") {
      asked = path_arg(call, 1, 0);
      if (call.args.size() < 3) refuse("an open without flags", *line_);
      flags = call.args[2].text;
    } else {
      asked = path_arg(call, 0, -1);
      // creat has no flags argument; it is defined as an open with these three.
      flags = call.name == "creat" ? "O_WRONLY|O_CREAT|O_TRUNC"
                                   : (call.args.size() > 1 ? call.args[1].text : "");
    }
    const bool creates = has_flag(flags, "O_CREAT");
    const bool truncates =
        has_flag(flags, "O_TRUNC") && (has_flag(flags, "O_WRONLY") || has_flag(flags, "O_RDWR"));
    if (call.failed) {
      // A failed open returns no descriptor and so no path, which leaves the name asked for. It is
      // recorded with no effect on names or sizes.
      if (auto name = game_name(asked)) {
        Change c;
        c.call = "open " + (name->empty() ? "the directory" : *name) + " (failed)";
        add(call, std::move(c));
      }
      return;
    }
    const int fd = static_cast<int>(call.result);
    if (!call.result_path) refuse("an open whose file strace -y did not name", *line_);
    const auto name = game_name(*call.result_path);
    if (!name) {
      // A name of the game directory that leads out of it (a symbolic link) is not modelled.
      if (game_name(asked)) refuse("a game file that leads out of the game directory", *line_);
      // The number now stands for a file elsewhere, so an old entry under it must not catch the
      // calls to come.
      fds_.erase(fd);
      return;
    }
    auto opened = std::make_shared<Fd>();
    opened->append = has_flag(flags, "O_APPEND");
    Change c;
    if (name->empty()) {
      opened->name = "the directory";
      c.call = "open the directory";
    } else {
      opened->name = *name;
      if (!names_.count(*name)) {
        // Without O_CREAT the file must have been there already, yet neither `before` nor an
        // earlier call told of it, so its contents are unknown.
        if (!creates) refuse("an open of a file that the recorder does not know", *line_);
        // A new number even when a file of this name existed before and was removed: the old file
        // keeps its own number and contents.
        const int file = run_.file_count++;
        names_[*name] = file;
        sizes_.push_back(0);
        c.kind = Change::Kind::create;
        c.file = file;
        c.name = *name;
        c.call = "create " + *name;
      } else {
        c.call = "open " + *name;
        if (truncates) {
          // Emptying a file by opening it is recorded as a truncation to 0, so a crash may leave
          // the old contents until a sync.
          c.kind = Change::Kind::truncate;
          c.file = names_[*name];
          c.size = 0;
          sizes_[static_cast<std::size_t>(c.file)] = 0;
          c.call = "open " + *name + " with O_TRUNC";
        }
      }
      opened->file = names_[*name];
    }
    // Replaces an entry left under this number, so later calls on it reach the file just opened.
    fds_[fd] = opened;
    add(call, std::move(c));
  }

  void dup(const Call& call) {
    const int from = descriptor(call, 0);
    auto found = fds_.find(from);
    if (call.failed) return;
    const int to = static_cast<int>(call.result);
    if (found == fds_.end()) {
      // The new number now stands for something outside the game directory. With dup2 it may have
      // been a game file until now.
      fds_.erase(to);
      return;
    }
    // Shares the Fd instead of copying it, because duplicates have one common file position: a
    // write through one moves the other.
    fds_[to] = found->second;
    Change c;
    c.call = call.name + " " + found->second->name;
    add(call, std::move(c));
  }

  void write(const Call& call) {
    on_descriptor(call, [&](Change& c, Fd* fd) {
      c.call = call.name + " " + fd->name;
      if (call.failed) return;
      if (fd->file < 0) refuse("a write to a directory", *line_);
      if (call.args.size() < 3 || !call.args[1].str) refuse("a write without its data", *line_);
      // The number of bytes really written, which may be below the number asked for. A write of
      // "abcdef" that returns 4 is recorded as "abcd".
      const auto written = static_cast<std::size_t>(call.result);
      // With fewer bytes shown than written, the file's contents could not be rebuilt.
      if (call.args[1].truncated || call.args[1].str->size() < written)
        refuse("a write whose data strace cut short (raise -s)", *line_);
      std::uint64_t& size = sizes_[static_cast<std::size_t>(fd->file)];
      c.kind = Change::Kind::write;
      c.file = fd->file;
      c.bytes = call.args[1].str->substr(0, written);
      if (call.name == "pwrite64") {
        c.offset = number(call, 3);
      } else {
        // An append goes to the present end, whichever descriptor put it there. With a size of 10
        // and 4 bytes written, the change starts at 10, and offset and size become 14. pwrite64
        // names its own offset and does not move the descriptor's.
        c.offset = fd->append ? size : fd->offset;
        fd->offset = c.offset + written;
      }
      size = std::max<std::uint64_t>(size, c.offset + written);
    });
  }

  void rename(const Call& call) {
    const bool at = call.name != "rename";
    // renameat and renameat2 take a directory before each name, so the names are arguments 1 and
    // 3; plain rename has them at 0 and 1.
    const std::string from = at ? path_arg(call, 1, 0) : path_arg(call, 0, -1);
    const std::string to = at ? path_arg(call, 3, 2) : path_arg(call, 1, -1);
    const auto from_name = game_name(from);
    const auto to_name = game_name(to);
    if (!from_name && !to_name) return;
    // A file that crosses the border would appear with unknown contents or vanish to where it is
    // not followed. Renaming the directory itself would make game_ wrong.
    if (!from_name || !to_name || from_name->empty() || to_name->empty())
      refuse("a rename into or out of the game directory", *line_);
    if (call.name == "renameat2" && call.args.size() > 4 &&
        has_flag(call.args[4].text, "RENAME_EXCHANGE"))
      refuse("an exchange of two names, which the crash model does not hold", *line_);
    Change c;
    c.call = "rename " + *from_name + " to " + *to_name;
    if (!call.failed) {
      c.kind = Change::Kind::rename;
      // The number goes with the file to its new name, so descriptors already open on it still
      // lead to the right contents.
      c.file = file_named(*from_name);
      c.name = *from_name;
      c.target = *to_name;
      names_[*to_name] = c.file;
      names_.erase(*from_name);
    }
    add(call, std::move(c));
  }

  void unlink(const Call& call) {
    const bool at = call.name == "unlinkat";
    const auto name = game_name(at ? path_arg(call, 1, 0) : path_arg(call, 0, -1));
    if (!name) return;
    // AT_REMOVEDIR makes unlinkat act as rmdir, and the model has no subdirectories to remove.
    if (name->empty() ||
        (at && call.args.size() > 2 && has_flag(call.args[2].text, "AT_REMOVEDIR")))
      refuse("a directory removed", *line_);
    Change c;
    c.call = "unlink " + *name;
    if (!call.failed) {
      c.kind = Change::Kind::unlink;
      c.file = file_named(*name);
      c.name = *name;
      // Takes away the name alone. Open descriptors and sizes_ keep the file's number, as a file
      // without a name can still be written to.
      names_.erase(*name);
    }
    add(call, std::move(c));
  }

  std::string game_;
  std::string cwd_;
  RecordedRun run_;
  std::map<std::string, int> names_;  // as the directory names the files now
  std::vector<std::uint64_t> sizes_;  // each file's size now, for writes with O_APPEND
  // Open descriptors on the game directory and its files, by number. Duplicates hold the same Fd.
  std::map<int, std::shared_ptr<Fd>> fds_;
  // The process whose calls are recorded; 0 until the first one.
  int pid_ = 0;
  const std::string* line_ = nullptr;
};

// ---- The crash model ----

void apply_write(std::string& bytes, std::uint64_t offset, std::string_view data) {
  const auto at = static_cast<std::size_t>(offset);
  // Writing past the end fills the gap with zeros, as a hole in a file reads: "xy" at offset 4 of
  // "ab" gives ab, two zero bytes, xy.
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  bytes.replace(at, data.size(), data);
}

// What one pending change to a file's bytes may leave: lost (nothing), kept, and for a write
// each prefix that ends at a block boundary inside it.
struct Outcome {
  std::size_t kept = 0;  // bytes of the write kept; for a truncation 0 or 1
  bool torn = false;
};

std::vector<Outcome> outcomes_of(const FileChange& change) {
  // That the change is lost is always possible and needs no tear, so the list is never empty.
  std::vector<Outcome> outcomes = {{0, false}};
  if (change.kind == FileChange::Kind::truncate) {
    outcomes.push_back({1, false});
    return outcomes;
  }
  const std::uint64_t end = change.offset + change.bytes.size();
  // Starts at the first boundary after the offset, and a boundary equal to `end` is left out, as
  // that is the whole write. With blocks of 512 bytes, say, 1000 bytes written at offset 100 end
  // at 1100 and cross 512 and 1024, so 0, 412, 924 or 1000 bytes may be kept.
  for (std::uint64_t boundary = (change.offset / kBlockSize + 1) * kBlockSize; boundary < end;
       boundary += kBlockSize)
    outcomes.push_back({static_cast<std::size_t>(boundary - change.offset), true});
  if (!change.bytes.empty()) outcomes.push_back({change.bytes.size(), false});
  return outcomes;
}

// One file as the disk may hold it at the cut, and how many torn writes that takes.
struct FileOption {
  std::string bytes;
  int torn = 0;
};

// `durable` is what the last sync left, `current` is what the running program sees, and `pending`
// holds the changes between the two in order. Applying all of `pending` to `durable` gives
// `current`.
struct FileModel {
  std::string durable;
  std::string current;
  std::vector<const FileChange*> pending;
};

// Every content of a file that its pending changes may leave with at most `max_torn` torn writes,
// each once (with the fewest tears); none when the choices to try pass `max`.
std::optional<std::vector<FileOption>> file_options(const FileModel& file, int max_torn,
                                                    std::size_t max) {
  // Maps a content to the fewest tears that lead to it. The lowest number matters, because it
  // leaves the most of the tear limit to the other files in Model::combine.
  std::map<std::string, int> found;
  std::size_t tried = 0;
  // Picks the outcome of change `at` and of those after it, over `bytes` as the ones before left
  // it; false when too many choices were tried.
  const auto pick = [&](const auto& self, std::size_t at, const std::string& bytes,
                        int torn) -> bool {
    if (at == file.pending.size()) {
      auto [entry, added] = found.try_emplace(bytes, torn);
      if (!added) entry->second = std::min(entry->second, torn);
      // Counts finished choices, not distinct contents, so it bounds the work even when many
      // choices end in the same bytes. A false here stops the whole search.
      return ++tried <= max;
    }
    const FileChange& change = *file.pending[at];
    // Changes are decided independently, so a later write may survive while an earlier one is
    // lost. Two pending writes inside one block give 2 * 2 = 4 choices.
    for (const Outcome& outcome : outcomes_of(change)) {
      if (torn + outcome.torn > max_torn) continue;
      std::string next = bytes;
      if (change.kind == FileChange::Kind::truncate) {
        // A truncation that is kept may also lengthen the file, and the new part is zeros.
        if (outcome.kept) next.resize(static_cast<std::size_t>(change.size), '\0');
      } else if (outcome.kept > 0) {
        apply_write(next, change.offset, std::string_view(change.bytes).substr(0, outcome.kept));
      }
      if (!self(self, at + 1, next, torn + outcome.torn)) return false;
    }
    return true;
  };
  if (!pick(pick, 0, file.durable, 0)) return std::nullopt;
  std::vector<FileOption> options;
  for (auto& [bytes, torn] : found) options.push_back({bytes, torn});
  return options;
}

// Applies the pending name changes that `mask` picks, in order, to the durable names. A change
// whose name is no longer there (its creation lost) is lost with it.
std::map<std::string, int> names_after(std::map<std::string, int> names,
                                       const std::vector<const FileChange*>& pending,
                                       std::uint64_t mask) {
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // Bit i stands for pending[i]. With a creation of "t" at bit 0 and its rename at bit 1, mask 2
    // picks the rename alone, finds no "t" and changes nothing, which gives the same names as mask
    // 0.
    if (!(mask >> i & 1)) continue;
    const FileChange& change = *pending[i];
    switch (change.kind) {
      case FileChange::Kind::create:
        names[change.name] = change.file;
        break;
      case FileChange::Kind::rename: {
        auto from = names.find(change.name);
        // The number is compared as well as the name, because in this choice the name may belong
        // to another file, such as an older one whose removal was lost.
        if (from == names.end() || from->second != change.file) break;
        names.erase(from);
        // The old name goes and the target is replaced in one step, so no choice leaves the rename
        // half done.
        names[change.target] = change.file;
        break;
      }
      case FileChange::Kind::unlink: {
        auto found = names.find(change.name);
        if (found != names.end() && found->second == change.file) names.erase(found);
        break;
      }
      default:
        break;
    }
  }
  return names;
}

// The disk during a replay of the run. apply() takes the changes one at a time in recorded order;
// between them, states() gives what a crash could leave and current() what the program sees. It
// stores pointers to the changes, so the vector that holds them must not change meanwhile.
class Model {
 public:
  // Sized for the files created later in the run too, so a file number is an index from the start.
  explicit Model(const RecordedRun& run) : files_(static_cast<std::size_t>(run.file_count)) {
    for (const auto& [name, file] : run.files) {
      files_[static_cast<std::size_t>(file)].durable = run.before.at(name);
      files_[static_cast<std::size_t>(file)].current = run.before.at(name);
    }
    // The directory as it was before the run counts as wholly durable, so a crash before the first
    // change leaves just that.
    durable_names_ = current_names_ = run.files;
  }

  void apply(const FileChange& change) {
    // Null for a change that concerns no single file. The branches that use it are those whose
    // kinds name a file.
    FileModel* file =
        change.file >= 0 ? &files_.at(static_cast<std::size_t>(change.file)) : nullptr;
    switch (change.kind) {
      case FileChange::Kind::none:
        break;
      case FileChange::Kind::create:
        *file = {};
        current_names_[change.name] = change.file;
        // Only the name is pending. A new file has empty durable contents, so if its name survives
        // without a sync of its bytes, it may be found empty.
        pending_names_.push_back(&change);
        break;
      case FileChange::Kind::write:
        apply_write(file->current, change.offset, change.bytes);
        file->pending.push_back(&change);
        break;
      case FileChange::Kind::truncate:
        file->current.resize(static_cast<std::size_t>(change.size), '\0');
        file->pending.push_back(&change);
        break;
      case FileChange::Kind::sync_file:
        // Settles the bytes but not the name: a new file that was synced can still be missing
        // until the directory is synced.
        sync(*file);
        break;
      case FileChange::Kind::sync_dir:
        // Settles the names but not the bytes: after a rename and this sync, the target may still
        // show old or torn contents if the file itself was not synced.
        durable_names_ = current_names_;
        pending_names_.clear();
        break;
      case FileChange::Kind::sync_all:
        for (FileModel& each : files_) sync(each);
        durable_names_ = current_names_;
        pending_names_.clear();
        break;
      case FileChange::Kind::rename:
        current_names_.erase(change.name);
        current_names_[change.target] = change.file;
        pending_names_.push_back(&change);
        break;
      case FileChange::Kind::unlink:
        current_names_.erase(change.name);
        // The file's contents stay in files_, because a crash may lose the removal and bring the
        // name back.
        pending_names_.push_back(&change);
        break;
    }
  }

  DirState current() const {
    DirState state;
    for (const auto& [name, file] : current_names_)
      state[name] = files_[static_cast<std::size_t>(file)].current;
    return state;
  }

  // The states of the disk at this point; empty when there are more than `max` of them.
  std::vector<DirState> states(int max_torn, std::size_t max) const {
    // Goes through the subsets of the pending name changes and, for the names each leaves, through
    // the possible contents of the files. The set merges states reached in several ways. Even an
    // empty directory gives one state, so an empty result can stand for too many.
    std::set<DirState> found;
    // The subsets double with each pending change: 20 already give 1,048,576 rounds of the loop
    // below.
    if (pending_names_.size() > 20) throw std::runtime_error("too many name changes pending");
    // Filled once per file and used again for later masks, since a file's possible contents do not
    // depend on its name.
    std::map<int, std::vector<FileOption>> options;
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << pending_names_.size()); ++mask) {
      const std::map<std::string, int> names = names_after(durable_names_, pending_names_, mask);
      std::vector<std::pair<std::string, const std::vector<FileOption>*>> named;
      for (const auto& [name, file] : names) {
        auto at = options.find(file);
        if (at == options.end()) {
          auto made = file_options(files_[static_cast<std::size_t>(file)], max_torn, max);
          if (!made) return {};
          // The pointers put into `named` stay good while more files are added, because a std::map
          // does not move its elements.
          at = options.emplace(file, std::move(*made)).first;
        }
        named.emplace_back(name, &at->second);
      }
      DirState state;
      if (!combine(named, 0, 0, max_torn, state, found, max)) return {};
    }
    // In the order of the set, so the same run gives the same list each time.
    return {found.begin(), found.end()};
  }

 private:
  static void sync(FileModel& file) {
    file.durable = file.current;
    file.pending.clear();
  }

  // Every choice of one option per named file with at most `max_torn` tears in all; false when
  // more than `max` states come of it.
  static bool combine(
      const std::vector<std::pair<std::string, const std::vector<FileOption>*>>& named,
      std::size_t at, int torn, int max_torn, DirState& state, std::set<DirState>& found,
      std::size_t max) {
    // All names have their contents, so `state` is complete. It is copied into `found`, and the
    // search goes on changing it.
    if (at == named.size()) {
      found.insert(state);
      return found.size() <= max;
    }
    for (const FileOption& option : *named[at].second) {
      // The limit holds for the directory as a whole: with 1, a state may have a torn write in one
      // file or in another, but not in both.
      if (torn + option.torn > max_torn) continue;
      state[named[at].first] = option.bytes;
      if (!combine(named, at + 1, torn + option.torn, max_torn, state, found, max)) return false;
    }
    // Leaves `state` as the caller gave it, without a trace of this name.
    state.erase(named[at].first);
    return true;
  }

  // By file number, including files that have no name at the moment.
  std::vector<FileModel> files_;
  std::map<std::string, int> durable_names_;
  std::map<std::string, int> current_names_;
  // Name changes since the directory was last synced, in order; bit i of a mask in states() means
  // element i.
  std::vector<const FileChange*> pending_names_;
};

}  // namespace

// Reads the whole trace, in order. `before` must be the directory's contents from just before the
// run, since files are known from it or from a creation in the trace.
RecordedRun record_run(const std::vector<std::string>& trace, const std::string& game,
                       const std::string& cwd, const DirState& before) {
  Recorder recorder(game, cwd, before);
  CallReader reader;
  for (const std::string& line : trace) {
    // An interrupted call is taken where it resumes, so its change stands in the order in which
    // calls finished.
    if (auto call = reader.read(line)) recorder.take(*call, line);
  }
  return std::move(recorder).finish();
}

std::optional<int> strace_call_number(const std::vector<std::string>& trace,
                                      const std::string& game, const std::string& call,
                                      const std::string& name, int nth) {
  // Needs a reader of its own, fed from the first line, so that interrupted calls are joined just
  // as in record_run.
  CallReader reader;
  int number = 0;
  int on_file = 0;
  for (const std::string& line : trace) {
    const std::optional<Call> read = reader.read(line);
    if (!read || read->name != call) continue;
    // Counts the calls of this name on whatever file, starting at 1. If the calls go to another
    // file, `name`, another file and `name`, then `nth` 2 gives 4.
    ++number;
    // Matches the path behind a descriptor in the first argument; a call that names the file by a
    // string does not match. `on_file` goes up only when the path fits, because && stops before it
    // otherwise.
    if (!read->args.empty() && read->args[0].path == game + "/" + name && ++on_file == nth)
      return number;
  }
  return std::nullopt;
}

// The directory as the program left it, with changes counted whether or not they were synced.
DirState final_state(const RecordedRun& run) {
  Model model(run);
  for (const FileChange& change : run.changes) model.apply(change);
  return model.current();
}

std::vector<CutStates> crash_states(const RecordedRun& run, const CrashBounds& bounds) {
  std::vector<CutStates> cuts;
  Model model(run);
  // A cut stands before the first change and after each one, so n changes give n + 1 cuts. The
  // model moves on by one change per round and is not built anew.
  for (std::size_t cut = 0; cut <= run.changes.size(); ++cut) {
    if (cut > 0) model.apply(run.changes[cut - 1]);
    CutStates states;
    states.after_change = cut;
    // First without a limit on torn writes. An empty answer means more states than the bounds
    // allow, not that there are none.
    states.states = model.states(std::numeric_limits<int>::max(), bounds.max_states_per_cut);
    if (states.states.empty()) {
      // Tells the caller that this cut was tried with at most one torn write, so states with two
      // or more are not among its list.
      states.tears_limited = true;
      states.states = model.states(1, bounds.max_states_per_cut);
      if (states.states.empty()) {
        throw std::runtime_error("the cut after change " + std::to_string(cut) + " (" +
                                 (cut > 0 ? run.changes[cut - 1].call : "the start") +
                                 ") has more than " + std::to_string(bounds.max_states_per_cut) +
                                 " states even with one torn write at most");
      }
    }
    cuts.push_back(std::move(states));
  }
  return cuts;
}

}  // namespace dovrane::test
