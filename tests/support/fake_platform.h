// An in-memory Platform for in-process tests: a file system on drive C, a captured console, and
// failures injected at any call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dovrane::test {

// Thrown by FakePlatform::exit_process instead of ending the process. A test that runs code which
// may stop catches it and reads the status.
struct FakeExit {
  int status;
};

// The calls that a fault can hit.
enum class Call { current_directory, open, read, write, file_size, lock, close };

// Which calls a fault hits: those on a file whose path ends in the components of `path` (letter
// case ignored; any file when empty), and of those the `occurrence`-th, counted from 1, or every
// one when `occurrence` is 0. An open is matched by the path asked for, every other call by the
// path of the open file; current_directory only by an empty `path`.
struct Match {
  std::string path;
  int occurrence = 0;
};

// What a file's permission bits allow.
enum class Mode { read_write, read_only, write_only, none };

// Paths given to the set-up and inspection functions are absolute, separated by '/', spelled as
// stored ("/Game/gen.hst"). Look-up by the program works as on the real system: the exact spelling
// first, else the first entry in byte order that matches when ASCII letter case is ignored.
class FakePlatform final : public Platform {
 public:
  // The file system. Missing parent directories are created.
  void add_directory(std::string_view path);
  void add_file(std::string_view path, std::string bytes, Mode mode = Mode::read_write);
  // The bytes of the regular file spelled exactly so; nullopt when there is none.
  std::optional<std::string> file(std::string_view path) const;
  // Every regular file with its bytes, by path.
  std::map<std::string, std::string> files() const;
  void set_current_directory(std::string_view path);
  // The paths of the files open now, and of those that were open when exit_process was called.
  std::vector<std::string> open_files() const;
  const std::vector<std::string>& open_files_at_exit() const { return open_at_exit_; }

  // Console and process.
  void set_command_tail(std::string tail) { tail_ = std::move(tail); }
  void set_terminals(bool stdin_terminal, bool stdout_terminal);
  void set_terminal_width(int columns) { width_ = columns; }
  void set_utf8(bool utf8) { utf8_ = utf8; }
  // Everything written to standard output, and what each write_stdout call wrote, in order.
  const std::string& out() const { return out_; }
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
  // the calls that it matches, whether or not an earlier one hit. A failed open, read, file_size or
  // lock changes nothing; a failed write stores nothing; a failed close still releases the handle.
  void fail(Call call, Match where, ErrorNumber error);
  // The writes that `where` picks store at most their first `stored` bytes and report "Disk full".
  void short_write(Match where, std::size_t stored);

  // Platform.
  std::string command_tail() override { return tail_; }
  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }
  std::optional<std::vector<std::string>> current_directory(char drive) override;
  OpenResult open(const ResolvedPath& path, OpenIntent intent) override;
  IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) override;
  IoResult write_at(FileHandle file, std::uint64_t offset, const char* data,
                    std::size_t size) override;
  std::optional<ErrorNumber> file_size(FileHandle file, std::uint64_t& size) override;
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
  void wait_for_key() override { key_waits_.push_back(out_.size()); }
  // Throws FakeExit{status}.
  [[noreturn]] void exit_process(int status) override;

 private:
  using Path = std::vector<std::string>;
  struct Node {
    bool directory = false;
    std::string data;
    Mode mode = Mode::read_write;
  };
  struct Handle {
    Path path;
    Access access;
    bool locked = false;
  };
  struct Fault {
    Call call;
    Match where;
    std::optional<ErrorNumber> error;  // none: a short write
    std::size_t stored = 0;
    int seen = 0;
  };

  const Fault* fault_for(Call call, const Path& path);
  std::optional<Path> find(const Path& directory, const std::string& name) const;
  Handle* handle(FileHandle file);

  std::map<Path, Node> nodes_;  // the root directory is implicit
  Path current_;
  std::map<FileHandle, Handle> handles_;
  FileHandle next_handle_ = 3;
  std::vector<Fault> faults_;
  std::vector<std::string> open_at_exit_;

  std::string tail_;
  bool stdin_terminal_ = false;
  bool stdout_terminal_ = false;
  int width_ = 80;
  bool utf8_ = true;
  std::string out_;
  std::vector<std::string> stdout_writes_;
  std::vector<std::size_t> key_waits_;
  std::vector<std::size_t> lock_waits_;
};

}  // namespace dovrane::test
