// The system calls of a run as `strace -f -y` writes them, one line a call, read into their parts:
// the call's name, its arguments and result, and the file that it works on. With -y strace shows a
// descriptor with its path (3</tmp/game/messpnt.ext>, AT_FDCWD</tmp/game>), so that an openat
// relative to a directory descriptor names the file it opens whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dovrane::test {

struct StraceCall {
  std::string name;    // as strace names it: "openat", "pwrite64", "fdatasync"
  std::string args;    // the arguments as strace shows them, between the parentheses
  std::string result;  // what follows " = ": "3</tmp/game/gen.hst>", "-1 ENOENT (...)", "0"
  // The file that the call works on: for an openat the path it opens (its directory argument's
  // path joined with the name given), for a call on a descriptor that descriptor's path, for a
  // call with a path argument (newfstatat with a name, unlink) that path; empty where none.
  std::string path;
  int number = 0;  // counted from 1 among the calls of this name, as strace's when=N counts them
  std::string line;

  bool failed() const { return result.rfind("-1", 0) == 0; }
  // For an openat that succeeded: whether it asked for O_CREAT.
  bool creates() const;
  // For a pwrite64: the offset and the byte count, from its last two arguments.
  std::optional<long long> write_offset() const;
  std::optional<long long> write_size() const;
};

// The calls of a trace, in order; lines that are no call (signals, exits, resumed halves) are
// left out.
std::vector<StraceCall> parse_strace(const std::string& trace);

// Whether `path` is `directory` or lies below it.
bool lies_in(const std::string& path, const std::string& directory);

}  // namespace dovrane::test
