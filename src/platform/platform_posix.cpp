// The POSIX platform: one drive C: at the file system root, files through open(2) and friends.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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

namespace dovrane {

namespace {

constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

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

// Opens `path` with `flags`; only a regular file counts (anything else is refused as EISDIR). Where
// `known_regular` says that the name was listed as a regular file this run, that is not asked again
// and `size` stays unknown.
int open_regular(const std::string& path, int flags, OpenError& failure,
                 std::optional<std::uint64_t>& size, bool known_regular = false) {
  failure = {};
  const int fd = open_descriptor(path.c_str(), flags | kOpenFlags, 0666);
  if (fd < 0) {
    failure.error = errno;
    // A socket or a device without a driver is refused as open(2) refuses it (ENXIO, ENODEV),
    // but it is a name that is not a file, like any other.
    struct stat info;
    if ((failure.error == ENXIO || failure.error == ENODEV) && ::stat(path.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      failure.error = EISDIR;
    }
    return -1;
  }
  if (known_regular) return fd;
  struct stat info;
  int status;
  do {
    status = ::fstat(fd, &info);
  } while (status != 0 && errno == EINTR);
  if (status != 0 || !S_ISREG(info.st_mode)) {
    failure = status != 0 ? OpenError{errno, true} : OpenError{EISDIR, false};
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

// Syncs the directory that holds `path` (fsync); 0 or the errno. A directory that cannot be opened
// or synced for another reason than a fault of the disk is left as it is: the file itself works.
int sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  ::close(fd);
  return error;
}

// The refusals after which an update tries a weaker access: permission bits, a write-protected
// medium, a running program's file (ETXTBSY) and a lease that another program holds (EAGAIN).
bool is_refusal(const OpenError& failure) {
  const int error = failure.error;
  return !failure.from_status && (error == EACCES || error == EPERM || error == EROFS ||
                                  error == ETXTBSY || error == EAGAIN);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    // Console output never fails the run: a reader that went away is an ignored failed write.
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, "Disk full", instead of killing
    // the run before it can report.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail_ += ' ';
      tail_ += argv[i];
    }
  }

  std::string command_tail() override { return tail_; }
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

  OpenResult open(const ResolvedPath& path, OpenIntent intent) override {
    if (path.drive != 'C') return failed(ErrorNumber::path_not_found);
    // Most paths are spelled on disk as given, or lead through directories that this run has
    // already found: one open answers them.
    std::string& guess = guess_;
    OpenResult result;
    const bool tried = look_up_.first_guess(path, guess);
    if (tried) {
      result = open_existing(guess, intent,
                             intent == OpenIntent::probe && look_up_.listed_as_regular_file(guess));
      if (!result.error || (last_error_ != ENOENT && last_error_ != ENOTDIR)) return result;
    }

    const bool reading = intent == OpenIntent::read || intent == OpenIntent::probe;
    const FileOperation operation = reading ? FileOperation::open_read : FileOperation::open_write;
    const Found found = look_up_.find(path, operation, tried ? guess : std::string());
    if (found.error) return failed(*found.error);
    if (found.exists) return open_existing(found.path(), intent);
    if (reading || intent == OpenIntent::read_write) return failed(ErrorNumber::file_not_found);
    result = create_new(found.path(), intent);
    if (!result.error) look_up_.created(found);
    return result;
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
    for (;;) {
      if (::fdatasync(file) == 0) return std::nullopt;
      if (errno == EINTR) continue;
      // The file cannot be synced (it is not on a medium that keeps data): nothing to wait for.
      if (errno == EINVAL) return std::nullopt;
      return error_number_for(errno, FileOperation::sync);
    }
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
    if (error == EWOULDBLOCK) return ErrorNumber::permission_denied;
    // A file system without advisory locks: go on unlocked rather than refuse to work.
    if (error == ENOLCK || error == EOPNOTSUPP) return std::nullopt;
    return error_number_for(error, FileOperation::lock);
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

  void write_stdout(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(1, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // Standard output was left non-blocking by the caller: wait until it takes more.
        pollfd writable{1, POLLOUT, 0};
        if (::poll(&writable, 1, -1) > 0 && !(writable.revents & (POLLERR | POLLHUP))) continue;
      }
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void wait_for_key() override { posix_wait_for_key(0); }

  [[noreturn]] void exit_process(int status) override { std::exit(status); }

  // Editors and tools here end lines in LF alone.
  bool text_files_may_end_lines_in_lf() override { return true; }

 private:
  OpenResult failed(ErrorNumber number) { return {-1, Access::read_only, number, std::nullopt}; }

  // Opens an existing file as `intent` asks. An update that is refused read and write access
  // tries write only, then read only; when all three are refused, the first refusal decides. A
  // probe of a name that this run listed as a regular file costs no stat.
  OpenResult open_existing(const std::string& path, OpenIntent intent,
                           bool listed_regular = false) {
    OpenError failure;
    std::optional<std::uint64_t> size;
    if (intent == OpenIntent::read || intent == OpenIntent::probe) {
      const bool known = intent == OpenIntent::probe && listed_regular;
      int fd = open_regular(path, O_RDONLY, failure, size, known);
      last_error_ = failure.error;
      if (fd >= 0) return {fd, Access::read_only, std::nullopt, size};
      return failed(classify(failure, FileOperation::open_read));
    }
    int fd = open_regular(path, O_RDWR, failure, size);
    last_error_ = failure.error;
    if (fd >= 0) return {fd, Access::read_write, std::nullopt, size};
    if (intent == OpenIntent::update && is_refusal(failure)) {
      const OpenError refusal = failure;
      if ((fd = open_regular(path, O_WRONLY, failure, size)) >= 0)
        return {fd, Access::write_only, std::nullopt, size};
      if (is_refusal(failure) && (fd = open_regular(path, O_RDONLY, failure, size)) >= 0) {
        if (refusal.error == EROFS) write_protected_.insert(fd);
        return {fd, Access::read_only, std::nullopt, size};
      }
      // A weaker access that failed for another reason than a refusal reports that reason.
      if (!is_refusal(failure)) return failed(classify(failure, FileOperation::open_write));
      failure = refusal;
    }
    return failed(classify(failure, FileOperation::open_write));
  }

  // Creates the missing file `path` as a new file only, so that nothing is ever created through a
  // symbolic link. When the name exists after all (another run created the file first, or it is a
  // symbolic link), the file is opened as usual; a link that leads nowhere is refused.
  OpenResult create_new(const std::string& path, OpenIntent intent) {
    OpenError failure;
    std::optional<std::uint64_t> size;
    const int fd = open_regular(path, O_RDWR | O_CREAT | O_EXCL, failure, size);
    if (fd >= 0) {
      // The new entry reaches the disk too: a sync of the file later keeps its data, but on its
      // own not the directory's entry for it, and a power loss would lose a new queue whole.
      if (const int error = sync_directory_of(path); error == EIO) {
        ::close(fd);
        return failed(ErrorNumber::device_io_error);
      }
      return {fd, Access::read_write, std::nullopt, size};
    }
    if (failure.error != EEXIST || failure.from_status)
      return failed(classify(failure, FileOperation::create));
    OpenResult existing = open_existing(path, intent);
    if (existing.error && last_error_ == ENOENT) return failed(ErrorNumber::path_file_access_error);
    return existing;
  }

  std::string tail_;
  // The path that an open tries first, kept so that its room serves every open of the run.
  std::string guess_;
  int last_error_ = 0;
  PathLookUp look_up_;
  // Handles that were opened for reading only because the medium is write-protected: a write to
  // one is "Permission denied", as on a write-protected disk, not an access error.
  std::set<FileHandle> write_protected_;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace dovrane
