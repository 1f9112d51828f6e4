// The POSIX platform: one drive C: at the file system root, files through open(2) and friends.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/error_mapping.h"
#include "platform/lock_wait_posix.h"
#include "platform/platform.h"
#include "platform/terminal_posix.h"

namespace dovrane {

namespace {

constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// What the look-up of one name in a directory found: the entry's spelling, or the errno that says
// why there is none (ENOENT when the directory holds no such entry).
struct Entry {
  std::string name;
  int error = 0;
};

// 0 when `path` is a directory, else the errno that says why not (ENOTDIR for another file).
int directory_error(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Opens `path` with `flags`; only a regular file counts (anything else is refused as EISDIR).
int open_regular(const std::string& path, int flags, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | kOpenFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    // A socket or a device without a driver is refused as open(2) refuses it (ENXIO, ENODEV),
    // but it is a name that is not a file, like any other.
    struct stat info;
    if ((error == ENXIO || error == ENODEV) && ::stat(path.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      error = EISDIR;
    }
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = EISDIR;
    return -1;
  }
  return fd;
}

// The POSIX path where `path` starts: the working directory or the root.
std::string start_of(const ResolvedPath& path) {
  return path.from_working_directory ? "." : "/";
}

// The POSIX path of `path` with every component spelled as given.
std::string spelled_exactly(const ResolvedPath& path) {
  std::string exact = start_of(path);
  for (const std::string& component : path.components) exact = join(exact, component);
  return exact;
}

bool is_refusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv) {
    // A standard stream that the caller closed would be the number of the next file opened, and
    // the console would then write into a game file: keep 0, 1 and 2 taken by /dev/null. One
    // poll tells which are closed (POLLNVAL); each open takes the lowest free number.
    pollfd streams[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (::poll(streams, 3, 0) < 0) {
      for (pollfd& stream : streams)
        stream.revents = ::fcntl(stream.fd, F_GETFD) < 0 && errno == EBADF ? POLLNVAL : 0;
    }
    for (const pollfd& stream : streams)
      if (stream.revents & POLLNVAL) ::open("/dev/null", O_RDWR | O_NOCTTY);
    // Console output never fails the run: a reader that went away is an ignored failed write.
    ::signal(SIGPIPE, SIG_IGN);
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
    if (path.components.empty()) return open_existing(spelled_exactly(path), intent);
    const std::size_t depth = path.components.size() - 1;  // the directories on the way
    const std::string& name = path.components.back();

    // Skip the directories on the way that an earlier open of this run has already found.
    std::string exact = start_of(path), real = exact;
    std::size_t known = 0;
    for (; known < depth; ++known) {
      auto found = directories_.find(join(exact, path.components[known]));
      if (found == directories_.end()) break;
      exact = found->first;
      real = found->second;
    }
    // Unless it is known to fail, the path spelled exactly is tried whole first.
    const bool tried_exactly = known < depth && real == exact;
    if (tried_exactly) {
      OpenResult result = open_existing(spelled_exactly(path), intent);
      if (!result.error || (last_error_ != ENOENT && last_error_ != ENOTDIR)) return result;
    }

    // Look the rest of the way up component by component. A directory on the way that is missing
    // or is a file is "Path not found"; one that cannot be searched is refused by the table, as
    // the open itself would be.
    const FileOperation operation =
        intent == OpenIntent::read ? FileOperation::open_read : FileOperation::open_write;
    auto directory_failure = [&](int error) {
      return failed(error == ENOENT || error == ENOTDIR ? ErrorNumber::path_not_found
                                                        : error_number_for(error, operation));
    };
    for (std::size_t i = known; i < depth; ++i) {
      Entry entry = find_entry(real, path.components[i]);
      if (entry.error) return directory_failure(entry.error);
      real = join(real, entry.name);
      if (int error = directory_error(real)) return directory_failure(error);
      exact = join(exact, path.components[i]);
      directories_.emplace(exact, real);
    }

    // The file itself: spelled as given, else spelled otherwise, else created as given.
    if (!tried_exactly || real != exact) {
      OpenResult result = open_existing(join(real, name), intent);
      if (!result.error || last_error_ != ENOENT) return result;
    }
    Entry entry = match_ignoring_case(real, name);
    if (!entry.error) {
      OpenResult result = open_existing(join(real, entry.name), intent);
      if (!result.error || last_error_ != ENOENT) return result;
    } else if (entry.error != ENOENT) {
      return failed(error_number_for(entry.error, operation));
    }
    if (intent == OpenIntent::read) return failed(ErrorNumber::file_not_found);

    int error = 0;
    int fd = open_regular(join(real, name), O_RDWR | O_CREAT, error);
    if (fd < 0) return failed(error_number_for(error, FileOperation::create));
    if (auto listed = listings_.find(real); listed != listings_.end())
      listed->second.push_back(name);
    return {fd, Access::read_write, std::nullopt};
  }

  IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(file, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, error_number_for(errno, FileOperation::read)};
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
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
    if (::fstat(file, &info) != 0) return error_number_for(errno, FileOperation::read);
    size = static_cast<std::uint64_t>(info.st_size);
    return std::nullopt;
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
    // A file system without advisory locks: go on unlocked rather than refuse to work.
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) return std::nullopt;
    return ErrorNumber::permission_denied;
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

 private:
  OpenResult failed(ErrorNumber number) { return {-1, Access::read_only, number}; }

  // Opens an existing file as `intent` asks, trying the weaker accesses of an update in turn.
  OpenResult open_existing(const std::string& path, OpenIntent intent) {
    int error = 0;
    if (intent == OpenIntent::read) {
      int fd = open_regular(path, O_RDONLY, error);
      last_error_ = error;
      if (fd >= 0) return {fd, Access::read_only, std::nullopt};
      return failed(error_number_for(error, FileOperation::open_read));
    }
    int fd = open_regular(path, O_RDWR, error);
    last_error_ = error;
    if (fd >= 0) return {fd, Access::read_write, std::nullopt};
    if (intent == OpenIntent::update && is_refusal(error)) {
      int ignored = 0;
      if ((fd = open_regular(path, O_WRONLY, ignored)) >= 0)
        return {fd, Access::write_only, std::nullopt};
      if ((fd = open_regular(path, O_RDONLY, ignored)) >= 0) {
        if (error == EROFS) write_protected_.insert(fd);
        return {fd, Access::read_only, std::nullopt};
      }
    }
    return failed(error_number_for(error, FileOperation::open_write));
  }

  // The entry of `directory` that stands for `name`: the exact spelling when it exists, otherwise
  // the first in byte order of those that match when letter case is ignored. A directory that
  // cannot be searched or listed gives the system's reason (EACCES and the like), not ENOENT, so
  // that it is refused as the system refuses it rather than taken for an empty one.
  Entry find_entry(const std::string& directory, const std::string& name) {
    struct stat info;
    if (::fstatat(AT_FDCWD, join(directory, name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      return {name, 0};
    if (errno != ENOENT) return {{}, errno};
    return match_ignoring_case(directory, name);
  }

  // A directory that may be searched but not listed (mode 0711, as home directories often are)
  // hides its other spellings: the usual one, all lower case, is all that can be tried.
  static Entry guess_in_unlistable(const std::string& directory, const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    struct stat info;
    if (::fstatat(AT_FDCWD, join(directory, lower).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      return {lower, 0};
    return {{}, ENOENT};
  }

  // The same from the directory's listing alone.
  Entry match_ignoring_case(const std::string& directory, const std::string& name) {
    auto [listing, added] = listings_.try_emplace(directory);
    if (added) {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
      if (!dir) {
        const int error = errno;
        listings_.erase(listing);
        if (error == EACCES) return guess_in_unlistable(directory, name);
        return {{}, error};
      }
      while (const dirent* entry = ::readdir(dir.get()))
        listing->second.emplace_back(entry->d_name);
    }
    const std::string* best = nullptr;
    for (const std::string& candidate : listing->second) {
      if (candidate == name) return {name, 0};
      if (equal_ignoring_case(candidate, name) && (!best || candidate < *best)) best = &candidate;
    }
    if (!best) return {{}, ENOENT};
    return {*best, 0};
  }

  std::string tail_;
  int last_error_ = 0;
  // What the look-ups of this run found, so that no directory is searched twice. This assumes that
  // nothing renames or removes the directories on the way while the run lasts. `directories_`
  // maps a directory spelled exactly as given (its POSIX path from "." or "/") to the directory
  // that it was found to be; `listings_` holds the names that a directory held when it was listed,
  // plus the files that this run has created in it since. Failures are not remembered.
  std::map<std::string, std::string> directories_;
  std::map<std::string, std::vector<std::string>> listings_;
  // Handles that were opened for reading only because the medium is write-protected: a write to
  // one is "Permission denied", as on a write-protected disk, not an access error.
  std::set<FileHandle> write_protected_;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int argc, char** argv) {
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace dovrane
