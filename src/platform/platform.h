// The thin operating-system layer. Everything above it is portable; one implementation per
// platform sits behind this interface (platform_posix.cpp, platform_win32.cpp), and tests use a
// fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrane {

// A path after the path rules: the drive, where it starts and its components, spelled as the
// caller gave them. Components are never empty, "." or "..".
struct ResolvedPath {
  char drive = 'C';
  bool from_working_directory = false;  // relative to the process's current directory
  std::vector<std::string> components;
};

enum class OpenIntent {
  read,               // an existing regular file, for reading only
  read_write,         // an existing regular file, for reading and writing; nothing is created
  read_write_create,  // for reading and writing; a missing file is created empty
  update,             // read and write, else write only, else read only; a missing file is created
};

enum class Access { read_write, write_only, read_only };

using FileHandle = int;
// A directory that this run opened: the place where later opens are made.
using DirectoryHandle = int;

struct OpenResult {
  FileHandle handle = -1;
  Access access = Access::read_only;
  std::optional<ErrorNumber> error;  // set when nothing was opened
  // The file's size when it was opened, where the open learnt it on the way.
  std::optional<std::uint64_t> size;
  // The directory holds no entry for the name (the error is then "File not found", which other
  // refusals, such as no free handle, give too).
  bool missing = false;
};

struct DirectoryResult {
  DirectoryHandle handle = -1;
  std::optional<ErrorNumber> error;  // set when nothing was opened
};

struct IoResult {
  std::size_t count = 0;             // bytes moved
  std::optional<ErrorNumber> error;  // set when the operation failed
};

// The two output streams of a program.
enum class StandardStream { output, error };

// A moment as the local clock shows it.
struct LocalTime {
  int year = 0;    // four digits, 2026
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60 (a leap second)
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The text after the program name, as typed: argv[1..] joined with single spaces on POSIX, the
  // raw command line after the program name on Windows; in UTF-8 on both. It lives as long as
  // the platform.
  virtual std::string_view command_tail() = 0;

  // The drive that a path without a drive letter is on.
  virtual char current_drive() = 0;
  // Whether a drive letter (upper case) names a drive.
  virtual bool drive_exists(char drive) = 0;
  // The components of the drive's current directory from its root; nullopt when it cannot be
  // read (no such drive).
  virtual std::optional<std::vector<std::string>> current_directory(char drive) = 0;

  // Names are looked up in a directory by the same rule everywhere: the entry spelled exactly as
  // given, else the all-lower-case spelling, else the first entry in byte order that matches when
  // ASCII letter case is ignored (on POSIX from the directory's listing; on Windows the system's
  // own look-up ignores case). Nothing found by one look-up is kept for another.
  //
  // Opens the directory that `path` names, every component a directory: a missing one or one that
  // is not a directory is "Path not found". The directory stays the one that was opened whatever
  // happens to its path afterwards. A path without components is where it starts.
  virtual DirectoryResult open_directory(const ResolvedPath& path) = 0;
  // The same for `components` below `directory`.
  virtual DirectoryResult open_subdirectory(DirectoryHandle directory,
                                            std::span<const std::string> components) = 0;
  virtual void close_directory(DirectoryHandle directory) = 0;

  // Opens the regular file `name` in `directory` as `intent` asks. A file that a run creates is
  // created as a new file only (never through a symbolic link), with the spelling given, and its
  // directory entry reaches the disk before this returns. A file opened for writing must be a
  // regular file with one name: a symbolic link or a file with several hard links in its place is
  // "Path/File access error" (POSIX). Failures come back classified as error numbers.
  virtual OpenResult open(DirectoryHandle directory, std::string_view name, OpenIntent intent) = 0;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  virtual IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) = 0;
  // Writes all bytes at `offset`; a short write is "Disk full".
  virtual IoResult write_at(FileHandle file, std::uint64_t offset, const char* data,
                            std::size_t size) = 0;
  // The file's size in bytes.
  virtual std::optional<ErrorNumber> file_size(FileHandle file, std::uint64_t& size) = 0;
  // Takes an exclusive lock that only other runs of Dovrane heed (flock(2) on POSIX; on Windows,
  // whose locks are mandatory, the single byte at offset 2^62, far past any data), waiting at
  // most `patience`; "Permission denied" after that. When the lock cannot be had at once,
  // `before_waiting` is called before the wait begins. Where the file system has no such locks,
  // the run goes on unlocked.
  virtual std::optional<ErrorNumber> lock_exclusive(
      FileHandle file, std::chrono::milliseconds patience,
      const std::function<void()>& before_waiting) = 0;
  // Returns once what was written to the file is on the medium (its data and its size), so that a
  // power loss afterwards keeps it. A file that cannot be synced (not one of a disk) passes.
  virtual std::optional<ErrorNumber> sync(FileHandle file) = 0;
  // Closes the file (and releases its lock) whatever happens; reports a failure to close.
  virtual std::optional<ErrorNumber> close(FileHandle file) = 0;

  virtual bool stdin_is_terminal() = 0;
  virtual bool stdout_is_terminal() = 0;
  // The terminal's column count; 80 when it cannot be read or is 0.
  virtual int terminal_width() = 0;
  // Whether the terminal takes UTF-8 (the locale's codeset).
  virtual bool terminal_takes_utf8() = 0;
  // Writes the bytes of Dovrane's screens to standard output, all of them before it returns;
  // failures are ignored. On a terminal they are the terminal bytes of the screen operations
  // (UTF-8 glyphs, CR LF, the cursor sequences); elsewhere the console's bytes as they are.
  virtual void write_stdout(std::string_view bytes) = 0;
  // Writes plain text, UTF-8 with LF line ends (the queue tool's listing and reports): to a file
  // or a pipe byte for byte; to a terminal as text lines that start at the left edge and wrap at
  // its end. Returns the system's description of a failure, when not all of it was written.
  virtual std::optional<std::string> write_text(StandardStream stream, std::string_view text) = 0;
  // Pauses briefly, discards pending key presses, then waits for one new key press, unechoed.
  virtual void wait_for_key() = 0;
  // Ends the process.
  [[noreturn]] virtual void exit_process(int status) = 0;

  // Whether a text file that holds no CR before its end is read with LF line ends, as this
  // system's own text files are written: true on POSIX, false where lines end in CR LF (Windows).
  // A file with a CR is always read by the CR rules.
  virtual bool text_files_may_end_lines_in_lf() = 0;

  // The date and time now by the system's clock, in its local time zone; nullopt when the system
  // cannot tell them.
  virtual std::optional<LocalTime> local_time() = 0;
};

// Opens the file at `path` (the directory of its last component, then the file in it, then that
// directory closed again), for a caller that works with one file alone.
OpenResult open_path(Platform& os, const ResolvedPath& path, OpenIntent intent);

// The platform of the machine that the program runs on. The Windows one reads its command line
// from the system and ignores `argc` and `argv`.
std::unique_ptr<Platform> make_system_platform(int argc, char** argv);

}  // namespace dovrane
