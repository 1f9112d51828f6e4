// What a power cut can leave of a game directory. A run's system calls, recorded by strace, are
// turned into the changes that they make to the files of the game directory (RecordedRun); the
// crash model then builds every state of that directory that the disk may hold after a power cut
// between any two of those calls (crash_states).
//
// The crash model:
// - Data that a write put into a file and that no fsync or fdatasync of that file (nor a syncfs of
//   its file system, nor a sync) has made durable since may, at the cut, be lost, kept, or torn: of
//   such a write the disk keeps a prefix of its blocks (kBlockSize bytes, counted from the start
//   of the file). A truncation that is not yet durable is kept or lost whole.
// - A name that a call put into the game directory (a created file, a rename, an unlink) is
//   durable only after an fsync of the directory (or a syncfs, or a sync); before that the
//   directory may hold the change or not, each change on its own. A file whose name is lost is
//   lost with all its data, synced or not.
// - Files that were there before the run, and their data, are durable.
// Only the game directory's own files are modelled; a call that would change anything else in it
// (a subdirectory, a link, a shared writable mapping, a vectored write) is not understood, and
// the recording fails loudly rather than guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovrane::test {

// The regular files of a game directory: name (no directory part) to bytes.
using DirState = std::map<std::string, std::string>;

// The files of the directory `path` (its subdirectories are refused: they are not modelled).
DirState read_dir_state(const std::string& path);
// Writes `state` into the empty directory `path`.
void write_dir_state(const std::string& path, const DirState& state);

// The unit in which a write that is not yet durable may be torn: the disk's sector.
inline constexpr std::uint64_t kBlockSize = 512;

// One change to the game directory, in the order the run made it. Files are numbered (inodes):
// those that were there before the run from 0 in the order of their names, each created one
// after them.
struct FileChange {
  enum class Kind {
    none,       // a call on the game directory that changes nothing (a read, a stat, a lock)
    create,     // `name` now names the new, empty file `file`
    write,      // `bytes` written into `file` at `offset`
    truncate,   // `file` cut or extended to `size` bytes
    sync_file,  // fsync or fdatasync of `file`: its data and size are durable
    sync_dir,   // fsync of the game directory: its names are durable
    sync_all,   // syncfs of the game directory's file system, or sync: everything is durable
    rename,     // `target` now names the file `file` that `name` named; `name` is gone
    unlink,     // `name` removed
  };
  Kind kind = Kind::none;
  int file = -1;
  std::string name;    // create, unlink; rename: the old name
  std::string target;  // rename: the new name
  std::uint64_t offset = 0;
  std::string bytes;
  std::uint64_t size = 0;
  std::string call;  // the call as a reader knows it: "fdatasync mess.ext"
};

// A run's changes to one game directory, from strace's trace of it.
struct RecordedRun {
  DirState before;                   // the directory before the run
  std::map<std::string, int> files;  // the names of `before` and their file numbers
  int file_count = 0;                // files numbered so far (those created included)
  std::vector<FileChange> changes;   // one per call that touches the game directory
};

// Thrown where the trace holds a call on the game directory that the recorder does not
// understand, or a trace that it cannot read.
struct TraceNotUnderstood : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The strace options that record what record_run reads: every call on a file or a descriptor and
// the sync calls, the file behind each descriptor (-y), every string in hexadecimal (-xx) and in
// full (-s), from every process (-f).
std::vector<std::string> recording_strace_options();

// Reads the trace of a run in the game directory `game` (its canonical path) that `before` held
// when the run started. `cwd` is the run's working directory, for the paths that no descriptor
// anchors.
RecordedRun record_run(const std::vector<std::string>& trace, const std::string& game,
                       const std::string& cwd, const DirState& before);

// The number that strace's `inject=CALL:...:when=N` needs to hit the `nth` call named `call`
// (counted from 1) whose descriptor is on the file `name` of the game directory `game`, in the
// trace of a run; none where the trace holds fewer.
std::optional<int> strace_call_number(const std::vector<std::string>& trace,
                                      const std::string& game, const std::string& call,
                                      const std::string& name, int nth);

// The directory as the run left it in the system's memory: every change applied, nothing lost.
DirState final_state(const RecordedRun& run);

// The states that a cut after change number `after_change` (0: before the first) may leave.
struct CutStates {
  std::size_t after_change = 0;
  std::vector<DirState> states;  // each once
  bool tears_limited = false;    // the bound below was met: at most one torn write per state
};

// How many states one cut may have. The enumeration is the full product of every pending change's
// outcomes (each write lost, kept or torn after any of its blocks; each name change there or
// not); a cut with more than `max_states_per_cut` states so is enumerated again with at most one
// torn write per state (all other writes lost or kept whole); a cut that has more even so throws,
// since its states would no longer be all of them.
struct CrashBounds {
  std::size_t max_states_per_cut = 4096;
};

// Every state that a power cut between any two changes of `run` may leave, cut by cut, from the
// cut before the first change to the cut after the last.
std::vector<CutStates> crash_states(const RecordedRun& run, const CrashBounds& bounds = {});

}  // namespace dovrane::test
