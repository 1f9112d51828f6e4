// Running the real dovrane binary on real files: a scratch directory and a run with a given
// command line, working directory, standard input and standard output. One implementation for
// POSIX (blackbox.cpp: fork and exec) and one for Windows (blackbox_win32.cpp: CreateProcessW).
// On Windows the command line is the program's quoted path and the arguments joined with single
// spaces, so that the program's command tail is what the POSIX run gives it; modes stand for the
// read-only attribute (set when the owner may not write); there is no other user to become, no
// limit on file size, descriptors or address space, and no signal, and the peak memory is not
// measured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace dovrane::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path of `relative` inside the directory.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `bytes` to `relative`, creating missing parent directories.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  void mkdir(const std::string& relative) const;
  // Removes the file (or empty directory) `relative`; renames `from` to `to`.
  void remove(const std::string& relative) const;
  void rename(const std::string& from, const std::string& to) const;
  void chmod(const std::string& relative, mode_t mode) const;
  // Gives the whole tree to the unprivileged user, so that a run without root's privilege can use
  // it (does nothing when the tests do not run as root).
  void hand_to_unprivileged_user() const;
  // Every regular file below the directory with its bytes, for "nothing changed" checks.
  std::vector<std::pair<std::string, std::string>> snapshot() const;

 private:
  std::string path_;
};

// A game directory as the game's programs leave it: gen.hst of gen_hst(slot_words) and, when
// `stamp` is set, nextturn.hst.
void write_game(const ScratchDir& dir, const std::string& gamedir,
                const std::vector<int> slot_words,
                const std::optional<std::string>& stamp = std::string("12-22-202610:23:00"));

struct Invocation {
  std::string program;            // the binary to run; empty: dovrane
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;                // working directory; empty: the test's own
  enum class Input { none, file, pipe } stdin_kind = Input::none;  // none: the null device
  std::string stdin_bytes;
  // broken_pipe: a pipe whose reader has gone away; null_device: /dev/null or NUL, whose output
  // is lost.
  enum class Output { file, pipe, broken_pipe, null_device } stdout_kind = Output::file;
  // Standard streams (0, 1, 2) that the program starts without, as a caller that closed them
  // before the exec leaves them.
  std::vector<int> closed_streams;
  bool unprivileged = false;  // without root's privilege (uid and gid 65534)
  // The largest file that the program may write, in bytes (RLIMIT_FSIZE, as `ulimit -f` sets
  // it); none when not set.
  std::optional<std::uint64_t> file_size_limit;
  // The most descriptors that the program may have open at once (RLIMIT_NOFILE) and the most
  // address space that it may take, in bytes (RLIMIT_AS); none when not set. POSIX only.
  std::optional<std::uint64_t> open_files_limit;
  std::optional<std::uint64_t> address_space_limit;
  std::vector<std::string> env;  // extra NAME=value entries; LC_ALL is C unless they set it
  std::chrono::milliseconds timeout{20000};
};

struct RunResult {
  std::string out;       // all of standard output
  std::string err;       // all of standard error
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  long max_rss_kib = 0;  // the most memory that the process held at once (its peak RSS); POSIX
};

// Runs the binary that `run` names (dovrane by default) once and waits for it.
RunResult run_binary(const Invocation& run);

// Starts the binary and returns its process id, for runs that must overlap. Standard error goes
// to `stderr_file`, or is lost when that is empty.
pid_t start_binary(const Invocation& run, const std::string& stdout_file,
                   const std::string& stderr_file = "");
// Waits for a started run; its exit status, -1 after a signal.
int wait_binary(pid_t pid);

bool running_as_root();

// Whether the binaries under test carry AddressSanitizer's runtime (the sanitizers' build), which
// reads its own files at start, needs descriptors and far more address space than the programs
// do, and runs several times slower: measures of the programs' own cost then measure the runtime.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = false;
#endif
#else
inline constexpr bool kSanitizerRuntime = false;
#endif

// The path of strace, for tests that watch a run's system calls; empty where it is not installed
// (always on Windows).
const std::string& strace_binary();

struct TracedRun {
  RunResult result;
  std::vector<std::string> trace;  // strace's lines; none where it could not trace the run
};

// Runs `run` (dovrane by default) once under strace with `strace_options` (the calls to trace and
// how to show them), writing the trace to `trace_file`. A sanitizer build's leak check, which
// cannot work under ptrace and would end the run with status 1, is turned off. POSIX only; the
// caller skips where strace_binary() is empty.
TracedRun run_under_strace(Invocation run, const std::vector<std::string>& strace_options,
                           const std::string& trace_file);

// The binaries under test.
const std::string& dovrane_binary();
const std::string& dovrane_queue_binary();

}  // namespace dovrane::test
