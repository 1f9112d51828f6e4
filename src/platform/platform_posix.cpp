// The POSIX platform: one drive C: at the file system root, files through openat(2) and friends
// below the directories that a run opened.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/descriptors_posix.h"
#include "platform/error_mapping.h"
#include "platform/lock_wait_posix.h"
#include "platform/lookup_posix.h"
#include "platform/platform.h"
#include "platform/terminal_posix.h"

// Every file position is a 64-bit number, whatever the C library's default: a game file may pass
// 2 GiB.
static_assert(sizeof(off_t) == 8, "the build must use 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace dovrane {

namespace {

constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

bool is_reading(OpenIntent intent) {
  return intent == OpenIntent::read;
}

// Why an open gave no file: the errno, and whether the open itself failed or the fstat after it
// (which tells whether a regular file was opened).
struct OpenError {
  int error = 0;
  bool from_status = false;
};

// The error number of a failed open; `operation` is the kind of open that was asked for.
ErrorNumber classify(const OpenError& failure, FileOperation operation) {
  return error_number_for(failure.error, failure.from_status ? FileOperation::status : operation);
}

// Opens `name` below `directory` with `flags`. Only a regular file counts (anything else is refused
// as EISDIR). A file that is opened to be written must also be one with a single name: a symbolic
// link (O_NOFOLLOW) or a file with a second hard link is refused as EISDIR too, so that nothing
// outside the game directory is ever written through a name inside it.
int open_regular(int directory, const char* name, int flags, bool writing, OpenError& failure,
                 std::optional<std::uint64_t>& size) {
  failure = {};
  if (writing) flags |= O_NOFOLLOW;
  const int fd = open_descriptor_at(directory, name, flags | kOpenFlags, 0666);
  if (fd < 0) {
    failure.error = errno;
    struct stat info;
    // A symbolic link where a file is written: not a regular file of the game directory.
    if (writing && failure.error == ELOOP) failure.error = EISDIR;
    // A socket or a device without a driver is refused as open(2) refuses it (ENXIO, ENODEV),
    // but it is a name that is not a file, like any other.
    if ((failure.error == ENXIO || failure.error == ENODEV) &&
        ::fstatat(directory, name, &info, 0) == 0 && !S_ISREG(info.st_mode)) {
      failure.error = EISDIR;
    }
    return -1;
  }
  struct stat info;
  int status;
  do {
    status = ::fstat(fd, &info);
  } while (status != 0 && errno == EINTR);
  if (status != 0 || !S_ISREG(info.st_mode) || (writing && info.st_nlink > 1)) {
    failure = status != 0 ? OpenError{errno, true} : OpenError{EISDIR, false};
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

// The refusals after which an update tries a weaker access: permission bits, a write-protected
// medium, a running program's file (ETXTBSY) and a lease that another program holds (EAGAIN).
bool is_refusal(const OpenError& failure) {
  const int error = failure.error;
  return !failure.from_status && (error == EACCES || error == EPERM || error == EROFS ||
                                  error == ETXTBSY || error == EAGAIN);
}

// An fsync or syncfs, EINTR retried: 0 or the errno.
int retried(int (*sync_call)(int), int fd) {
  while (sync_call(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    // Both signals blocked, in one call; the run starts no other program that could inherit the
    // mask. SIGPIPE: console output never fails the run, a reader that went away is a failed
    // write (EPIPE) and nothing more. SIGXFSZ: a file-size limit (ulimit -f) makes a write fail
    // with EFBIG, "Disk full", instead of killing the run before it can report.
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGPIPE);
    ::sigaddset(&blocked, SIGXFSZ);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail_ += ' ';
      tail_ += argv[i];
    }
  }

  std::string_view command_tail() override { return tail_; }
  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }

  std::optional<std::vector<std::string>> current_directory(char drive) override {
    if (drive != 'C') return std::nullopt;
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::nullopt;
    std::vector<std::string> components;
    std::string_view rest = cwd.get();
    while (!rest.empty()) {
      auto slash = rest.find('/');
      if (slash != 0) components.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return components;
  }

  DirectoryResult open_directory(const ResolvedPath& path) override {
    // The path rules leave no other drive than C: to come this far.
    return opened(
        open_directory_at(AT_FDCWD, path.from_working_directory ? "" : "/", path.components));
  }

  DirectoryResult open_subdirectory(DirectoryHandle directory,
                                    std::span<const std::string> components) override {
    return opened(open_directory_at(directory, "", components));
  }

  void close_directory(DirectoryHandle directory) override {
    searchable_only_.erase(directory);
    ::close(directory);
  }

  OpenResult open(DirectoryHandle directory, std::string_view name, OpenIntent intent) override {
    const std::string given(name);
    // Most names are spelled on disk as given, or in lower case as Dovrane creates them: an open
    // of each answers them without a listing.
    int error = 0;
    OpenResult result = open_existing(directory, given, intent, error);
    if (!result.error || error != ENOENT) return result;
    const std::string lower = lower_case(given);
    if (lower != given) {
      result = open_existing(directory, lower, intent, error);
      if (!result.error || error != ENOENT) return result;
    }
    const Entry entry = entry_in_listing(list_directory(directory), given);
    if (entry.error) return failed(*entry.error);
    if (!entry.name.empty()) {
      // Another spelling; or one that the opens above found missing, which another run may have
      // created since, or which is a dangling symbolic link.
      result = open_existing(directory, entry.name, intent, error);
      if (!result.error || error != ENOENT) return result;
    }
    if (is_reading(intent) || intent == OpenIntent::read_write) {
      OpenResult missing = failed(ErrorNumber::file_not_found);
      missing.missing = true;
      return missing;
    }
    return create_new(directory, given, intent);
  }

  IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) override {
    // The most that Linux moves in one read or write.
    constexpr std::size_t kMaxTransfer = 0x7FFFF000;
    std::size_t done = 0;
    while (done < size) {
      const std::size_t asked = size - done;
      ssize_t n = ::pread(file, data + done, asked, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, error_number_for(errno, FileOperation::read)};
      done += static_cast<std::size_t>(n);
      // A read of a regular file stops short only at its end: no second read to confirm it.
      if (static_cast<std::size_t>(n) < std::min(asked, kMaxTransfer)) break;
    }
    return {done, std::nullopt};
  }

  IoResult write_at(FileHandle file, std::uint64_t offset, const char* data,
                    std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(file, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && write_protected_.count(file)) return {done, ErrorNumber::permission_denied};
      if (n < 0) return {done, error_number_for(errno, FileOperation::write)};
      if (n == 0) return {done, ErrorNumber::disk_full};
      done += static_cast<std::size_t>(n);
    }
    return {done, std::nullopt};
  }

  std::optional<ErrorNumber> file_size(FileHandle file, std::uint64_t& size) override {
    struct stat info;
    int status;
    do {
      status = ::fstat(file, &info);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return error_number_for(errno, FileOperation::status);
    size = static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
  }

  std::optional<ErrorNumber> sync(FileHandle file) override {
    const int error = retried(::fdatasync, file);
    if (error == 0) return std::nullopt;
    return sync_failure(error);
  }

  std::optional<ErrorNumber> lock_exclusive(FileHandle file, std::chrono::milliseconds patience,
                                            const std::function<void()>& before_waiting) override {
    int error;
    do {
      error = ::flock(file, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == EWOULDBLOCK && patience.count() > 0) {
      // Another process holds it: wait, blocked in the kernel.
      if (before_waiting) before_waiting();
      error = posix_flock_within(file, patience);
    }
    if (error == 0) return std::nullopt;
    return lock_failure(error);
  }

  std::optional<ErrorNumber> close(FileHandle file) override {
    write_protected_.erase(file);
    // close(2) releases the descriptor even when it reports a failure; it is never retried.
    if (::close(file) != 0 && errno != EINTR) return error_number_for(errno, FileOperation::write);
    return std::nullopt;
  }

  bool stdin_is_terminal() override { return ::isatty(0) == 1; }
  bool stdout_is_terminal() override { return ::isatty(1) == 1; }
  int terminal_width() override { return posix_terminal_width(1); }
  bool terminal_takes_utf8() override { return posix_locale_is_utf8(); }

  void write_stdout(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }

  std::optional<std::string> write_text(StandardStream stream, std::string_view text) override {
    // A terminal here shows a LF as a new line by itself: text goes out as it is, everywhere.
    const int error =
        write_all(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, text);
    if (error == 0) return std::nullopt;
    return std::string(std::strerror(error));
  }

  void wait_for_key() override { posix_wait_for_key(0); }

  [[noreturn]] void exit_process(int status) override { std::exit(status); }

  // Editors and tools here end lines in LF alone.
  bool text_files_may_end_lines_in_lf() override { return true; }

  // The zone is the one that TZ names, else /etc/localtime's.
  std::optional<LocalTime> local_time() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr)
      return std::nullopt;
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
  }

 private:
  static OpenResult failed(ErrorNumber number) {
    return {-1, Access::read_only, number, std::nullopt};
  }

  DirectoryResult opened(const OpenedDirectory& directory) {
    if (directory.error) return {-1, directory.error};
    if (directory.searchable_only) searchable_only_.insert(directory.fd);
    return {directory.fd, std::nullopt};
  }

  // All of `bytes` to `fd`; 0, or the errno of the write that failed.
  static int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The stream was left non-blocking by the caller: wait until it takes more.
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, -1) > 0 && !(writable.revents & (POLLERR | POLLHUP))) continue;
        errno = EAGAIN;
      }
      if (n < 0) return errno;
      if (n == 0) return EIO;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Opens the existing file `name` in `directory` as `intent` asks; `error` is the errno of the
  // open that decided. An update that is refused read and write access tries write only, then read
  // only; when all three are refused, the first refusal decides.
  OpenResult open_existing(int directory, const std::string& name, OpenIntent intent, int& error) {
    OpenError failure;
    std::optional<std::uint64_t> size;
    if (is_reading(intent)) {
      const int fd = open_regular(directory, name.c_str(), O_RDONLY, false, failure, size);
      error = failure.error;
      if (fd >= 0) return {fd, Access::read_only, std::nullopt, size};
      return failed(classify(failure, FileOperation::open_read));
    }
    int fd = open_regular(directory, name.c_str(), O_RDWR, true, failure, size);
    error = failure.error;
    if (fd >= 0) return {fd, Access::read_write, std::nullopt, size};
    if (intent == OpenIntent::update && is_refusal(failure)) {
      const OpenError refusal = failure;
      if ((fd = open_regular(directory, name.c_str(), O_WRONLY, true, failure, size)) >= 0)
        return {fd, Access::write_only, std::nullopt, size};
      if (is_refusal(failure) &&
          (fd = open_regular(directory, name.c_str(), O_RDONLY, true, failure, size)) >= 0) {
        if (refusal.error == EROFS) write_protected_.insert(fd);
        return {fd, Access::read_only, std::nullopt, size};
      }
      // A weaker access that failed for another reason than a refusal reports that reason.
      if (!is_refusal(failure)) return failed(classify(failure, FileOperation::open_write));
      failure = refusal;
    }
    return failed(classify(failure, FileOperation::open_write));
  }

  // Creates the missing file `name` in `directory` as a new file only, so that nothing is ever
  // created through a symbolic link. When the name exists after all (another run created the file
  // first, or it is a symbolic link), the file is opened as usual. The new entry reaches the disk
  // before this returns: a sync of the file later keeps its data, but on its own not the
  // directory's entry for it, and a power loss would lose a new queue whole.
  OpenResult create_new(int directory, const std::string& name, OpenIntent intent) {
    OpenError failure;
    std::optional<std::uint64_t> size;
    const int fd =
        open_regular(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL, true, failure, size);
    if (fd < 0) {
      if (failure.error != EEXIST || failure.from_status)
        return failed(classify(failure, FileOperation::create));
      int error = 0;
      OpenResult existing = open_existing(directory, name, intent, error);
      if (existing.error && error == ENOENT) return failed(ErrorNumber::path_file_access_error);
      return existing;
    }
    if (const auto failure_to_sync = sync_new_entry(directory, fd)) {
      ::close(fd);
      return failed(*failure_to_sync);
    }
    return {fd, Access::read_write, std::nullopt, size};
  }

  // Makes the entry of the file `fd`, just created in `directory`, durable: an fsync of the
  // directory; where the directory may only be searched (no descriptor of it can be synced) or
  // its fsync is refused, a syncfs of the file's own file system. Never skipped in silence.
  std::optional<ErrorNumber> sync_new_entry(int directory, int fd) {
    if (!searchable_only_.count(directory)) {
      const int error = retried(::fsync, directory);
      if (error == 0) return std::nullopt;
      if (error == EIO) return ErrorNumber::device_io_error;
    }
    const int error = retried(::syncfs, fd);
    if (error == 0) return std::nullopt;
    return error_number_for(error, FileOperation::sync_directory);
  }

  std::string tail_;
  // Directories opened as O_PATH: they may be searched, not read, and their descriptor cannot be
  // synced.
  std::set<DirectoryHandle> searchable_only_;
  // Handles that were opened for reading only because the medium is write-protected: a write to
  // one is "Permission denied", as on a write-protected disk, not an access error.
  std::set<FileHandle> write_protected_;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace dovrane
