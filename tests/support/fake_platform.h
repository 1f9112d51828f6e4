// An in-memory Platform for in-process tests: a file system on drive C, a captured console, and
// failures injected at any call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dovrane::test {

// The moment that a FakePlatform's clock shows unless a test sets another: 14:03:27 on 22 December
// 2026.
inline constexpr LocalTime kFakeLocalTime{2026, 12, 22, 14, 3, 27};

// Thrown by FakePlatform::exit_process instead of ending the process. A test that runs code which
// may stop catches it and reads the status.
struct FakeExit {
  int status;
};

// Thrown by a call that a crash fault hits: the machine stops there, as at a power loss. The call
// does nothing, and neither does any call after it.
struct FakeCrash {};

// The calls that a fault can hit. `list` is the listing of a directory, which a look-up reads
// when neither the exact nor the lower-case spelling of a name is there; `open_directory` the open
// of a directory where files are then opened.
enum class Call {
  current_directory,
  open_directory,
  open,
  read,
  write,
  file_size,
  lock,
  close,
  sync,
  list
};

// A file's bytes, stored sparsely: its size and the extents that were written, so that a write far
// beyond the end costs only its own bytes. What no extent holds reads as zeros.
class SparseBytes {
 public:
  SparseBytes() = default;
  explicit SparseBytes(std::string_view bytes) { write(0, bytes); }

  std::uint64_t size() const { return size_; }
  // Overwrites and extends; never shortens.
  void write(std::uint64_t offset, std::string_view bytes);
  // Up to `count` bytes from `offset`, fewer at the end.
  std::string read(std::uint64_t offset, std::size_t count) const;
  // All the bytes; a file too large to hold in memory throws std::length_error.
  std::string whole() const;

 private:
  std::uint64_t size_ = 0;
  std::map<std::uint64_t, std::string> extents_;  // by offset; none overlap or touch
};

// Which calls a fault hits: those on a file whose path ends in the components of `path` (letter
// case ignored; any file when empty), and of those the `occurrence`-th, counted from 1, or every
// one when `occurrence` is 0. An open is matched by the path asked for (the path of its directory
// as stored, then the name asked for), the open of a directory by its path as asked for, a listing
// by the path of the directory as stored, every other call by the path of the open file;
// current_directory only by an empty `path`.
struct Match {
  std::string path;
  int occurrence = 0;
};

// What a file's permission bits allow.
enum class Mode { read_write, read_only, write_only, none };

// Paths given to the set-up and inspection functions are absolute, separated by '/', spelled as
// stored ("/Game/gen.hst"). Look-up by the program works as on the real system, component by
// component: the exact spelling, else the all-lower-case spelling, else the first entry in byte
// order that matches when ASCII letter case is ignored, from the directory's listing. A listing
// that succeeded is kept for the rest of the run (the platform object's life), a failed one is not.
class FakePlatform final : public Platform {
 public:
  // The file system. Missing parent directories are created.
  void add_directory(std::string_view path);
  // The directory may be searched but neither listed nor written, as a directory of mode 0711
  // owned by another user: a look-up in it finds only the exact and the lower-case spelling, and
  // no file can be created in it.
  void make_unlistable(std::string_view path);
  void add_file(std::string_view path, std::string bytes, Mode mode = Mode::read_write);
  // The bytes of the regular file spelled exactly so; nullopt when there is none. A file too large
  // to hold in memory throws std::length_error: read it with file_size and file_range.
  std::optional<std::string> file(std::string_view path) const;
  std::optional<std::uint64_t> file_size(std::string_view path) const;
  // Up to `count` bytes of the file from `offset`; nullopt when there is no such file.
  std::optional<std::string> file_range(std::string_view path, std::uint64_t offset,
                                        std::size_t count) const;
  // Every regular file with its bytes, by path.
  std::map<std::string, std::string> files() const;
  // Every regular file as a power loss now would leave it: what it held when it was last synced
  // (or added, or created empty), with those of the writes since that `persists` picks applied in
  // the order in which they were made. Each write is shown to `persists` with its file's path.
  using Persists =
      std::function<bool(const std::string& path, std::uint64_t offset, std::string_view bytes)>;
  std::map<std::string, std::string> files_after_power_loss(const Persists& persists) const;
  void set_current_directory(std::string_view path);
  // The paths of the files open now, and of those that were open when exit_process was called.
  std::vector<std::string> open_files() const;
  const std::vector<std::string>& open_files_at_exit() const { return open_at_exit_; }

  // Console and process.
  void set_command_tail(std::string tail) { tail_ = std::move(tail); }
  void set_terminals(bool stdin_terminal, bool stdout_terminal);
  void set_terminal_width(int columns) { width_ = columns; }
  void set_utf8(bool utf8) { utf8_ = utf8; }
  // Whether text files without a CR are read with LF line ends (true, as on POSIX, unless set).
  void set_lf_text_files(bool lf) { lf_text_files_ = lf; }
  // What local_time() gives: a fixed moment, kFakeLocalTime unless set; nullopt models a system
  // that cannot tell the time.
  void set_local_time(std::optional<LocalTime> time) { local_time_ = time; }
  // Everything written to standard output (by write_stdout and write_text), and what each
  // write_stdout call wrote, in order; what write_text wrote to standard error.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const std::vector<std::string>& stdout_writes() const { return stdout_writes_; }
  // For each wait_for_key call, how many bytes standard output held at that moment.
  const std::vector<std::size_t>& key_waits() const { return key_waits_; }
  // For each lock that had to be waited for, how many bytes standard output held when the wait
  // began (after the caller's before_waiting).
  const std::vector<std::size_t>& lock_waits() const { return lock_waits_; }

  // Opens the file at `path` (spelled as stored) and locks it, as another program would, so that
  // the runs after it must wait for the lock; it stays held. False when it could not be taken.
  bool hold_lock(std::string_view path);

  // Faults, tried in the order they were added; the first that hits decides. Every fault counts
  // the calls that it matches, whether or not an earlier one hit. A failed open, read, file_size,
  // lock or sync changes nothing; a failed write stores nothing; a failed close still releases the
  // handle.
  void fail(Call call, Match where, ErrorNumber error);
  // The writes that `where` picks store at most their first `stored` bytes; those that store fewer
  // bytes than they were given report "Disk full".
  void short_write(Match where, std::size_t stored);
  // The call that `where` picks throws FakeCrash instead of happening.
  void crash(Call call, Match where);
  // How many calls of each kind were made, crashed ones included.
  int calls(Call call) const;
  // The calls that a fault hit, in order, with the path asked for or of the open file.
  struct Hit {
    Call call;
    std::string path;
  };
  const std::vector<Hit>& hits() const { return hits_; }

  // Ends the run as the end of its process would: no file is open or locked any more, no fault is
  // armed, and standard output, the key and lock waits, the call counts and the hits start afresh.
  // With `power_loss`, the machine lost its power first: every file becomes what
  // files_after_power_loss(*power_loss) shows.
  void restart(const Persists* power_loss = nullptr);

  // Platform.
  std::string_view command_tail() override { return tail_; }
  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }
  std::optional<std::vector<std::string>> current_directory(char drive) override;
  DirectoryResult open_directory(const ResolvedPath& path) override;
  DirectoryResult open_subdirectory(DirectoryHandle directory,
                                    std::span<const std::string> components) override;
  void close_directory(DirectoryHandle directory) override;
  OpenResult open(DirectoryHandle directory, std::string_view name, OpenIntent intent) override;
  IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) override;
  IoResult write_at(FileHandle file, std::uint64_t offset, const char* data,
                    std::size_t size) override;
  std::optional<ErrorNumber> file_size(FileHandle file, std::uint64_t& size) override;
  std::optional<ErrorNumber> sync(FileHandle file) override;
  // A lock that another handle holds is waited for when `patience` is not zero: before_waiting
  // is called and the wait recorded, and as nothing releases it, "Permission denied" follows.
  std::optional<ErrorNumber> lock_exclusive(FileHandle file, std::chrono::milliseconds patience,
                                            const std::function<void()>& before_waiting) override;
  std::optional<ErrorNumber> close(FileHandle file) override;
  bool stdin_is_terminal() override { return stdin_terminal_; }
  bool stdout_is_terminal() override { return stdout_terminal_; }
  int terminal_width() override { return width_; }
  bool terminal_takes_utf8() override { return utf8_; }
  void write_stdout(std::string_view bytes) override;
  std::optional<std::string> write_text(StandardStream stream, std::string_view text) override;
  void wait_for_key() override { key_waits_.push_back(out_.size()); }
  // Throws FakeExit{status}.
  [[noreturn]] void exit_process(int status) override;
  bool text_files_may_end_lines_in_lf() override { return lf_text_files_; }
  std::optional<LocalTime> local_time() override { return local_time_; }

 private:
  using Path = std::vector<std::string>;
  struct Write {
    std::uint64_t offset;
    std::string bytes;
  };
  struct Node {
    bool directory = false;
    SparseBytes data;
    Mode mode = Mode::read_write;
    SparseBytes synced;          // what the medium holds for certain
    std::vector<Write> pending;  // the writes since, which a power loss may or may not keep
  };
  struct Handle {
    Path path;
    Access access;
    bool locked = false;
  };
  struct Fault {
    enum class Kind { error, short_write, crash } kind;
    Call call;
    Match where;
    ErrorNumber error = ErrorNumber::device_io_error;
    std::size_t stored = 0;
    int seen = 0;
  };

  // What the look-up of one name in a directory found: the entry's path, nothing, or the failure
  // of the directory's listing.
  struct Found {
    std::optional<Path> entry;
    std::optional<ErrorNumber> error;
  };

  // What a power loss leaves of the file at `path`.
  static SparseBytes kept_by_power_loss(const Path& path, const Node& node,
                                        const Persists& persists);
  // The fault that hits this call, if any; throws FakeCrash when it is a crash.
  const Fault* fault_for(Call call, const Path& path);
  Found find(const Path& directory, const std::string& name);
  // Opens the directory reached from `start` through `components`.
  DirectoryResult walk(Path start, std::span<const std::string> components);
  Handle* handle(FileHandle file);

  std::map<Path, Node> nodes_;  // the root directory is implicit
  std::set<Path> unlistable_;
  Path current_;
  std::map<FileHandle, Handle> handles_;
  std::map<DirectoryHandle, Path> directories_;
  FileHandle next_handle_ = 3;
  std::vector<Fault> faults_;
  std::map<Call, int> calls_;
  std::vector<Hit> hits_;
  bool crashed_ = false;
  std::vector<std::string> open_at_exit_;

  std::string tail_;
  bool stdin_terminal_ = false;
  bool stdout_terminal_ = false;
  int width_ = 80;
  bool utf8_ = true;
  bool lf_text_files_ = true;
  std::optional<LocalTime> local_time_ = kFakeLocalTime;
  std::string out_;
  std::string err_;
  std::vector<std::string> stdout_writes_;
  std::vector<std::size_t> key_waits_;
  std::vector<std::size_t> lock_waits_;
};

}  // namespace dovrane::test
