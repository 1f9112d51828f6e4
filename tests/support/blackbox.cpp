/*
 * Runs a program as a child process on POSIX and collects what it wrote, how it ended and its peak
 * memory. run_binary and start_binary open the output descriptors and pass them to spawn, which
 * prepares standard input, forks, and leaves the child side to set itself up and exec. run_binary
 * then drains any output pipe and polls for the end until the timeout, while start_binary returns
 * at once and wait_binary collects the status later. Failures of set-up inside the child show as
 * exit statuses 124 to 127, since it cannot throw to the test. ScratchDir supplies the files that
 * such runs work on.
 */
#include "support/blackbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#if !defined(DOVRANE_BINARY) || !defined(DOVRANE_QUEUE_BINARY)
#error "DOVRANE_BINARY and DOVRANE_QUEUE_BINARY must name the binaries under test"
#endif

namespace fs = std::filesystem;

namespace dovrane::test {

namespace {

// Serves as user id and group id alike, so that a tree given away by hand_to_unprivileged_user
// belongs to the very user that child() becomes.
constexpr uid_t kUnprivileged = 65534;

// The message takes errno as it stands when the exception is built, so the call that failed must
// be the last one to have set it.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The binary to run (dovrane unless the run names another), copied once to a place that the
// unprivileged user can reach and execute when the run is to be made without root's privilege.
const std::string& binary_for(const Invocation& run) {
  const std::string& original = run.program.empty() ? dovrane_binary() : run.program;
  // The original will do when no privilege is to be dropped, which includes a test run that is not
  // root to begin with.
  if (!run.unprivileged || !running_as_root()) return original;
  // Static, so that the copies serve all later runs and go when the test program exits. A forked
  // child leaves through _exit or exec, which skip this destructor, and so cannot delete them
  // early.
  static struct Copies {
    std::string dir;
    std::map<std::string, std::string> of;  // original -> copy
    ~Copies() {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    }
  } copies;
  if (copies.dir.empty()) {
    // mkdtemp fills in the name in place and creates the directory with mode 0700; the chmod after
    // it lets another user search it.
    std::string dir = (fs::temp_directory_path() / "dovrane-bin-XXXXXX").string();
    check(::mkdtemp(dir.data()) != nullptr, "mkdtemp");
    ::chmod(dir.c_str(), 0755);
    copies.dir = dir;
  }
  // `added` is true only for the first run of this binary; later ones get the same copy. Map nodes
  // do not move on insertion, so references returned earlier stay valid.
  auto [copy, added] = copies.of.try_emplace(original);
  if (added) {
    copy->second = copies.dir + "/" + fs::path(original).filename().string();
    fs::copy_file(original, copy->second);
    ::chmod(copy->second.c_str(), 0755);
  }
  return copy->second;
}

// Runs in the forked process and never returns. The exit status tells which step failed: 124 a
// limit, 125 giving up privilege, 126 the working directory, 127 the exec itself.
[[noreturn]] void child(const Invocation& run, int stdin_fd, int stdout_fd, int stderr_fd,
                        const std::string& binary) {
  int err = stderr_fd >= 0 ? stderr_fd : ::open("/dev/null", O_WRONLY);
  // If the descriptor already is 2, dup2 would change nothing and the close would shut standard
  // error.
  if (err >= 0 && err != 2) {
    ::dup2(err, 2);
    ::close(err);
  }
  // A descriptor made by dup2 does not carry close-on-exec, so pipe ends opened with O_CLOEXEC
  // still reach the program as 0 and 1.
  if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
  ::dup2(stdout_fd, 1);
  // The program gets its three standard streams and no other descriptor of the test's.
  if (stdin_fd > 2) ::close(stdin_fd);
  if (stdout_fd > 2) ::close(stdout_fd);
  // Must follow the redirections, because dup2 would open these streams again.
  for (int stream : run.closed_streams) ::close(stream);
  // The program gets the signal dispositions that a shell would give it.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  // Done before privilege is dropped, so the directory is entered with the test's own rights. A
  // relative program path is looked up from the new directory.
  if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
  if (run.unprivileged && ::geteuid() == 0) {
    // Groups go first and the user last: once the user id is no longer root's, the process may not
    // change its groups. Setting the real, effective and saved ids together leaves no way back to
    // root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivileged, kUnprivileged, kUnprivileged) ||
        ::setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0) {
      ::_exit(125);
    }
  }
  // The environment is built from the run alone; nothing of the test's own environment is passed
  // on. An empty `env` gives the program just LC_ALL=C.
  std::vector<std::string> env_strings = run.env;
  if (std::none_of(env_strings.begin(), env_strings.end(),
                   [](const std::string& entry) { return entry.starts_with("LC_ALL="); })) {
    env_strings.push_back("LC_ALL=C");
  }
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not grow or move from here until the exec.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings{binary};
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The limits come last: nothing of this process may need memory or a descriptor after them.
  for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, run.file_size_limit},
                                        std::pair{RLIMIT_NOFILE, run.open_files_limit},
                                        std::pair{RLIMIT_AS, run.address_space_limit}}) {
    // Without a value the limit inherited from the test stays in force.
    if (!value) continue;
    // Soft and hard limit are equal, so an unprivileged program cannot raise its limit again.
    const rlimit limit{*value, *value};
    if (::setrlimit(resource, &limit) != 0) ::_exit(124);
  }
  ::execve(binary.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// An exit with 3 gives 3; a death by SIGKILL gives -1 and stores 9 in `signal_number`, which may
// be null when the caller does not need it.
int decode_status(int status, int* signal_number) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (signal_number && WIFSIGNALED(status)) *signal_number = WTERMSIG(status);
  return -1;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard input for the child: /dev/null, a file holding the bytes, or a pipe fed with them.
int prepare_stdin(const Invocation& run, const std::string& scratch_file, int& feed_fd) {
  feed_fd = -1;
  switch (run.stdin_kind) {
    case Invocation::Input::none:
      return ::open("/dev/null", O_RDONLY);
    case Invocation::Input::file: {
      // The temporary stream is destroyed at the end of this statement, which flushes the bytes
      // before the file is opened for reading.
      std::ofstream(scratch_file, std::ios::binary) << run.stdin_bytes;
      return ::open(scratch_file.c_str(), O_RDONLY);
    }
    case Invocation::Input::pipe: {
      int fds[2];
      // Close-on-exec keeps the program from holding the write end of its own input, which would
      // keep it from ever seeing end of file.
      check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
      feed_fd = fds[1];
      return fds[0];
    }
  }
  return -1;
}

// Starts the binary with standard output on `stdout_fd` and standard error on `stderr_fd`
// (/dev/null when it is -1), both closed here, and standard input as the run asks (through
// `stdin_file` when it comes from a file).
pid_t spawn(const Invocation& run, const std::string& stdin_file, int stdout_fd,
            int stderr_fd = -1) {
  int feed = -1;
  int in = prepare_stdin(run, stdin_file, feed);
  check(in >= 0 && stdout_fd >= 0, "open standard streams");
  // Resolved before the fork, so that a copy made here is remembered in the parent for later runs.
  const std::string& binary = binary_for(run);
  pid_t pid = ::fork();
  check(pid >= 0, "fork");
  // The lines below run in the parent only. Its copies have to be closed: a write end left open
  // here would keep run_binary from seeing the end of a piped output.
  if (pid == 0) child(run, in, stdout_fd, stderr_fd, binary);
  ::close(in);
  ::close(stdout_fd);
  if (stderr_fd >= 0) ::close(stderr_fd);
  if (feed >= 0) {
    // Input larger than the pipe's capacity waits here until the program reads; the close then
    // gives it end of file.
    [[maybe_unused]] auto n = ::write(feed, run.stdin_bytes.data(), run.stdin_bytes.size());
    ::close(feed);
  }
  return pid;
}

}  // namespace

bool running_as_root() {
  return ::geteuid() == 0;
}

const std::string& strace_binary() {
  static const std::string path = [] {
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace"})
      if (::access(candidate, X_OK) == 0) return std::string(candidate);
    return std::string();
  }();
  return path;
}

TracedRun run_under_strace(Invocation run, const std::vector<std::string>& strace_options,
                           const std::string& trace_file) {
  std::vector<std::string> args = strace_options;
  // Reads run.program before it is replaced by strace below. With options `-e trace=openat` and
  // the argument `x`, the command is `strace -e trace=openat -o FILE dovrane x`.
  args.insert(args.end(), {"-o", trace_file, run.program.empty() ? dovrane_binary() : run.program});
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.program = strace_binary();
  run.args = std::move(args);
  run.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // The run has ended by the time this returns, so the trace file can be read to its end.
  TracedRun traced{run_binary(run), {}};
  std::ifstream lines(trace_file);
  for (std::string line; std::getline(lines, line);) traced.trace.push_back(line);
  return traced;
}

const std::string& dovrane_binary() {
  static const std::string path = DOVRANE_BINARY;
  return path;
}

const std::string& dovrane_queue_binary() {
  static const std::string path = DOVRANE_QUEUE_BINARY;
  return path;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "dovrane-test-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore search and write permission that a test took away, so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Permission is added while the iterator stands on a directory, before increment tries to
    // enter it. Links are left out because fs::permissions follows them and would change a target
    // that may lie outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iterator does not visit the root itself, and its entries cannot be removed without write
  // permission on it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  fs::path target = fs::path(path_) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string ScratchDir::read(const std::string& relative) const {
  return read_all((fs::path(path_) / relative).string());
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool ScratchDir::exists(const std::string& relative) const {
  struct stat info;
  return ::lstat(((fs::path(path_) / relative).string()).c_str(), &info) == 0;
}

void ScratchDir::mkdir(const std::string& relative) const {
  fs::create_directories(fs::path(path_) / relative);
}

void ScratchDir::remove(const std::string& relative) const {
  fs::remove(fs::path(path_) / relative);
}

void ScratchDir::rename(const std::string& from, const std::string& to) const {
  fs::rename(fs::path(path_) / from, fs::path(path_) / to);
}

void ScratchDir::chmod(const std::string& relative, mode_t mode) const {
  check(::chmod((fs::path(path_) / relative).c_str(), mode) == 0, "chmod " + relative);
}

void ScratchDir::hand_to_unprivileged_user() const {
  if (!running_as_root()) return;
  // lchown changes a link and not its target. The root is done separately, as the iterator covers
  // only what lies below it.
  check(::lchown(path_.c_str(), kUnprivileged, kUnprivileged) == 0, "chown");
  for (auto& entry : fs::recursive_directory_iterator(path_))
    check(::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged) == 0, "chown");
}

std::vector<std::pair<std::string, std::string>> ScratchDir::snapshot() const {
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& entry : fs::recursive_directory_iterator(path_)) {
    if (entry.is_regular_file())
      files.emplace_back(fs::relative(entry.path(), path_).string(), read_all(entry.path()));
  }
  // Directory order is unspecified; sorting by path makes two snapshots of an unchanged tree
  // compare equal.
  std::sort(files.begin(), files.end());
  return files;
}

void write_game(const ScratchDir& dir, const std::string& gamedir,
                const std::vector<int> slot_words, const std::optional<std::string>& stamp) {
  const std::string prefix = gamedir.empty() ? "" : gamedir + "/";
  dir.write(prefix + "gen.hst", gen_hst(slot_words));
  if (stamp) dir.write(prefix + "nextturn.hst", *stamp);
}

pid_t start_binary(const Invocation& run, const std::string& stdout_file,
                   const std::string& stderr_file) {
  const int err =
      stderr_file.empty() ? -1 : ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Input from a file is stored next to the output file, so overlapping runs need different
  // `stdout_file` names. run.timeout has no effect on a run started this way.
  return spawn(run, stdout_file + ".in",
               ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), err);
}

int wait_binary(pid_t pid) {
  int status = 0;
  // A signal caught by the test interrupts the wait without the child having ended, so the wait is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status, nullptr);
}

RunResult run_binary(const Invocation& run) {
  RunResult result;
  std::string scratch = (fs::temp_directory_path() / "dovrane-run-XXXXXX").string();
  check(::mkdtemp(scratch.data()) != nullptr, "mkdtemp");
  // Removes the directory on every way out, including an exception from check or spawn.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove{scratch};

  int out_fd = -1, pipe_read = -1;
  switch (run.stdout_kind) {
    case Invocation::Output::file:
      out_fd = ::open((scratch + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Invocation::Output::null_device:
      out_fd = ::open("/dev/null", O_WRONLY);
      break;
    case Invocation::Output::pipe:
    case Invocation::Output::broken_pipe: {
      int fds[2];
      check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
      pipe_read = fds[0];
      out_fd = fds[1];
      // The reader goes before the program starts, so even its first write finds none.
      if (run.stdout_kind == Invocation::Output::broken_pipe) {
        ::close(pipe_read);
        pipe_read = -1;
      }
      break;
    }
  }
  const pid_t pid =
      spawn(run, scratch + "/stdin", out_fd,
            ::open((scratch + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  int status = 0;
  rusage usage{};
  for (;;) {
    // Draining goes on while the program runs: once the pipe is full, a write would block it and
    // it would never end.
    if (pipe_read >= 0) {
      pollfd readable{pipe_read, POLLIN, 0};
      if (::poll(&readable, 1, 10) > 0) {
        char buffer[4096];
        ssize_t n = ::read(pipe_read, buffer, sizeof buffer);
        if (n > 0) {
          result.out.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        ::close(pipe_read);
        pipe_read = -1;
      }
    }
    // WNOHANG gives 0 while the program still runs. wait4 is used for the resource usage, from
    // which the peak memory comes.
    pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      result.timed_out = true;
      break;
    }
    // With an open pipe the poll above, of up to 10 ms, paces the loop; without one this sleep
    // does.
    if (pipe_read < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The program may write and end between the poll and the wait, so bytes can still be in the
  // pipe.
  if (pipe_read >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_read, buffer, sizeof buffer)) > 0;)
      result.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_read);
  }
  // A run killed at its deadline comes out as exit status -1 with signal 9, besides `timed_out`.
  result.exit_status = decode_status(status, &result.signal);
  result.max_rss_kib = usage.ru_maxrss;
  if (run.stdout_kind == Invocation::Output::file) result.out = read_all(scratch + "/stdout");
  result.err = read_all(scratch + "/stderr");
  return result;
}

}  // namespace dovrane::test
