// The black-box harness on Windows: scratch directories through the file system library and the
// file API, paths of any length, runs through CreateProcessW with the standard handles that the run
// asks for.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/windows_text.h"
#include "support/blackbox.h"

#if !defined(DOVRANE_BINARY) || !defined(DOVRANE_QUEUE_BINARY)
#error "DOVRANE_BINARY and DOVRANE_QUEUE_BINARY must name the binaries under test"
#endif

namespace fs = std::filesystem;

namespace dovrane::test {

namespace {

// Paths and arguments are kept as UTF-8 in the harness and turned into UTF-16 where a system call
// needs them. Text that is not UTF-8 throws, so no altered name reaches the file system.
std::wstring widen(const std::string& utf8) {
  auto wide = windows_text::to_utf16<wchar_t>(utf8);
  if (!wide) throw std::runtime_error("not UTF-8: " + utf8);
  return *wide;
}

std::string narrow(std::wstring_view wide) {
  return windows_text::to_utf8(wide);
}

// An absolute path with backslashes only.
std::wstring backslashed(const std::string& utf8) {
  std::wstring full = widen(utf8);
  // The system does not normalise a path in the "\\?\" form, so a forward slash in it would not
  // separate directories.
  std::replace(full.begin(), full.end(), L'/', L'\\');
  return full;
}

// The form in which the system takes the absolute path `full`: the "\\?\" form where it is too
// long for the classic one, so that scratch trees deeper than 260 characters can be made and read.
std::wstring system_form(const std::wstring& full) {
  return windows_text::system_path(std::wstring_view(full));
}

std::wstring system_form(const std::string& utf8) {
  return system_form(backslashed(utf8));
}

// For calls to the file system library and streams, so that they too get the long form where the
// path needs it.
fs::path path_of(const std::string& utf8) {
  return fs::path(system_form(utf8));
}

// Calls `visit` with the path relative to `root` (an absolute path with backslashes) and the
// attributes of every entry below it, a directory's entries before the directory itself. The file
// API directly: the file system library's directory iterator stops at 260 characters here.
template <typename Visit>
void walk(const std::wstring& root, const std::wstring& relative, Visit&& visit) {
  // An empty `relative` stands for the root. With root `C:\t` and relative `a\b` the directory
  // searched is `C:\t\a\b`.
  const std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(system_form(directory + L"\\*").c_str(), &found);
  // A directory that is missing or cannot be searched counts as having no entries.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // Both names come up in a search, and following them would make the recursion endless.
    if (name == L"." || name == L"..") continue;
    const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    // The recursion comes before the visit because ~ScratchDir removes directories in its visit,
    // and RemoveDirectoryW takes only an empty one.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(root, child, visit);
    visit(child, found.dwFileAttributes);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// The message takes GetLastError as it stands now, so no other system call should come between the
// failure and this check.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Closes a handle when it goes out of scope.
struct Owned {
  // Null means that nothing is owned.
  HANDLE handle = nullptr;
  Owned() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null; turning it into null
  // leaves one value to test for.
  explicit Owned(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  // A copy would close the same handle a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  void reset() {
    if (handle) ::CloseHandle(handle);
    // Makes a second reset, or the destructor after a reset, do nothing.
    handle = nullptr;
  }
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // Marks the handle as one that a new process inherits, which takes effect because spawn asks
  // CreateProcessW to pass inheritable handles on.
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// A handle that the child inherits: a file opened or created at `path`, or the null device.
HANDLE open_for_child(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  // The sharing flags let the file be opened again for reading or writing while this handle, or
  // the program's copy of it, is still open.
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  check(file != INVALID_HANDLE_VALUE, "open a standard handle");
  return file;
}

// A pipe whose end `child_end` (0 read, 1 write) the child inherits; the other stays here.
void make_pipe(HANDLE ends[2], int child_end, DWORD size) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  // The attributes make both ends inheritable, so the harness's own end, `1 - child_end`, is taken
  // back afterwards. If the child held it too, closing it here would not end the pipe: a program
  // reading its input would wait for ever.
  check(::CreatePipe(&ends[0], &ends[1], &attributes, size) != 0, "CreatePipe");
  ::SetHandleInformation(ends[1 - child_end], HANDLE_FLAG_INHERIT, 0);
}

std::wstring module_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    check(length != 0, "GetModuleFileNameW");
    // When the buffer is too small the name is cut and the length returned equals the buffer's
    // size, so only a smaller length proves the name complete. The buffer grows from 260 to 520,
    // 1040 and so on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// A binary of the build, by its way from the test program's directory.
std::string beside_tests(const char* relative) {
  const std::wstring joined = module_directory() + L"\\" + widen(relative);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // On success the length leaves out the final null; when the buffer is too small it is the size
  // needed, null included. A second call with that size then fits, and the resize below cuts the
  // string to the real length.
  if (length >= full.size()) {
    full.resize(length);
    length =
        ::GetFullPathNameW(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  check(length != 0, "GetFullPathNameW");
  full.resize(length);
  return narrow(full);
}

// The directory for scratch directories: the system's temporary directory, in its short form
// when its long one holds a blank, which the command line would split.
std::wstring temporary_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  check(length != 0 && length <= MAX_PATH, "GetTempPathW");
  // The path comes with a backslash at its end. The loop below takes it off, since ScratchDir puts
  // its own before the name.
  std::wstring path(buffer, length);
  if (path.find(L' ') != std::wstring::npos) {
    wchar_t short_form[MAX_PATH + 1];
    const DWORD short_length = ::GetShortPathNameW(path.c_str(), short_form, MAX_PATH + 1);
    // If no short form can be had, the long path stays as it is.
    if (short_length != 0 && short_length <= MAX_PATH) path.assign(short_form, short_length);
  }
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The environment block of this process with the entries of `extra` added.
std::wstring environment_with(const std::vector<std::string>& extra) {
  // A block is a run of null-terminated entries closed by one more null: `A=1` and `B=2` become
  // `A=1\0B=2\0\0`. Unlike the POSIX harness, this one passes on the test's own environment as
  // well.
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    // Steps over each entry and its null until it meets the empty string that ends the block.
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1)
      block.append(entry).push_back(L'\0');
    ::FreeEnvironmentStringsW(strings);
  }
  for (const std::string& entry : extra) block.append(widen(entry)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Starts the binary with the given standard handles, which are inherited; returns its process.
PROCESS_INFORMATION spawn(const Invocation& run, HANDLE in, HANDLE out, HANDLE err) {
  const std::string& program = run.program.empty() ? dovrane_binary() : run.program;
  // Kept in a modifiable string because CreateProcessW may write to the command line that it is
  // given.
  std::wstring command_line = L"\"" + widen(program) + L"\"";
  for (const std::string& arg : run.args) command_line += L" " + widen(arg);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Indexed by stream number (0, 1, 2), so that an entry of closed_streams picks its handle
  // directly.
  HANDLE* slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  for (int stream : run.closed_streams)
    if (stream >= 0 && stream <= 2) *slots[stream] = nullptr;

  std::wstring environment;
  // With no extra entries the block stays empty and a null pointer is passed below, which makes
  // the program inherit this process's environment.
  if (!run.env.empty()) environment = environment_with(run.env);
  const std::wstring cwd = run.cwd.empty() ? std::wstring() : widen(run.cwd);
  PROCESS_INFORMATION process{};
  // The TRUE for inheritance is what makes the standard handles valid in the new process. The flag
  // says that the environment block is UTF-16.
  check(::CreateProcessW(widen(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT,
                         environment.empty() ? nullptr : environment.data(),
                         cwd.empty() ? nullptr : cwd.c_str(), &startup, &process) != 0,
        "CreateProcessW " + program);
  ::CloseHandle(process.hThread);
  // The caller owns hProcess and has to close it; the thread handle is of no use to the callers
  // and is closed already.
  return process;
}

// Standard input as the run asks: the null device, a file holding the bytes (at `file`), or a
// pipe already fed with them and closed.
HANDLE prepare_stdin(const Invocation& run, const std::wstring& file, Owned& feed) {
  switch (run.stdin_kind) {
    case Invocation::Input::none:
      return open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING);
    case Invocation::Input::file: {
      // The unnamed stream closes at the end of the statement, so the bytes are in the file before
      // it is opened for the child.
      std::ofstream(fs::path(file), std::ios::binary) << run.stdin_bytes;
      return open_for_child(file, GENERIC_READ, OPEN_EXISTING);
    }
    case Invocation::Input::pipe: {
      HANDLE ends[2];
      // Asks for a buffer that holds the whole input, and for at least 65536 bytes: 10 bytes of
      // input ask for 65536, 100000 ask for 100000. The write in feed_stdin then need not wait for
      // the program to read.
      make_pipe(ends, 0, static_cast<DWORD>(std::max<std::size_t>(run.stdin_bytes.size(), 65536)));
      // The write end goes to the caller, who passes it to feed_stdin once the program has
      // started.
      feed.handle = ends[1];
      return ends[0];
    }
  }
  return nullptr;
}

void feed_stdin(const Invocation& run, Owned& feed) {
  // Without a pipe there is nothing to feed, so callers need not look at the kind of input.
  if (!feed.handle) return;
  DWORD written = 0;
  if (!run.stdin_bytes.empty())
    ::WriteFile(feed.handle, run.stdin_bytes.data(), static_cast<DWORD>(run.stdin_bytes.size()),
                &written, nullptr);
  // Closing the only write end gives the program end of file, also when the input is empty.
  feed.reset();
}

// Meant for a process that has ended; a running one reports STILL_ACTIVE as its code. The code is
// unsigned, so 0xFFFFFFFF comes out as -1.
int exit_code_of(HANDLE process) {
  DWORD code = 0;
  check(::GetExitCodeProcess(process, &code) != 0, "GetExitCodeProcess");
  return static_cast<int>(code);
}

// The runs started by start_binary, by process id.
std::map<pid_t, HANDLE>& started_runs() {
  // start_binary hands out only the process id, so the handle waits here for wait_binary. While it
  // is open the system does not give the id to another process.
  static std::map<pid_t, HANDLE> runs;
  return runs;
}

}  // namespace

bool running_as_root() {
  return false;
}

const std::string& strace_binary() {
  static const std::string none;
  return none;
}

const std::string& dovrane_binary() {
  // On Windows the macro holds a path relative to the test program's directory, so the result does
  // not depend on the current directory.
  static const std::string path = beside_tests(DOVRANE_BINARY);
  return path;
}

const std::string& dovrane_queue_binary() {
  static const std::string path = beside_tests(DOVRANE_QUEUE_BINARY);
  return path;
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const std::wstring base = temporary_directory();
  for (;;) {
    // Process id, clock and counter make names such as `dovrane-test-4321-56789-0`. The counter
    // rises with every attempt, so a retry tries another name.
    const std::wstring candidate =
        base + L"\\dovrane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(::GetTickCount64() % 100000) + L"-" + std::to_wstring(counter++);
    // CreateDirectoryW fails on a directory that exists already, so success means that this one is
    // new.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = narrow(candidate);
      return;
    }
    // Only a name already taken leads to another attempt; any other error, such as a missing
    // right, throws instead of looping.
    check(::GetLastError() == ERROR_ALREADY_EXISTS, "CreateDirectoryW");
  }
}

ScratchDir::~ScratchDir() {
  const std::wstring root = backslashed(path_);
  walk(root, L"", [&](const std::wstring& relative, DWORD attributes) {
    const std::wstring name = system_form(root + L"\\" + relative);
    // A read-only attribute that a test set would keep the file from going.
    if (attributes & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(name.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      ::RemoveDirectoryW(name.c_str());
    } else {
      ::DeleteFileW(name.c_str());
    }
  });
  ::RemoveDirectoryW(system_form(root).c_str());
}

void ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  const fs::path target = path_of(*this / relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers both a failed open and a failed write, because either leaves the stream in a
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + (*this / relative));
}

std::string ScratchDir::read(const std::string& relative) const {
  return read_all(path_of(*this / relative));
}

bool ScratchDir::exists(const std::string& relative) const {
  std::error_code ignored;
  // Looks at the link itself, so a link whose target is gone still exists; an entry whose status
  // cannot be read counts as absent.
  return fs::exists(fs::symlink_status(path_of(*this / relative), ignored));
}

void ScratchDir::mkdir(const std::string& relative) const {
  fs::create_directories(path_of(*this / relative));
}

void ScratchDir::remove(const std::string& relative) const {
  fs::remove(path_of(*this / relative));
}

void ScratchDir::rename(const std::string& from, const std::string& to) const {
  fs::rename(path_of(*this / from), path_of(*this / to));
}

void ScratchDir::chmod(const std::string& relative, mode_t mode) const {
  const std::wstring name = system_form(*this / relative);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  check(attributes != INVALID_FILE_ATTRIBUTES, "GetFileAttributesW " + relative);
  // Only the owner's write bit matters: 0644 clears the read-only attribute, 0444 sets it. The
  // other attributes are kept.
  const DWORD changed = (mode & 0200) ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                      : attributes | FILE_ATTRIBUTE_READONLY;
  check(::SetFileAttributesW(name.c_str(), changed) != 0, "SetFileAttributesW " + relative);
}

void ScratchDir::hand_to_unprivileged_user() const {}

std::vector<std::pair<std::string, std::string>> ScratchDir::snapshot() const {
  std::vector<std::pair<std::string, std::string>> files;
  const std::wstring root = backslashed(path_);
  walk(root, L"", [&](const std::wstring& relative, DWORD attributes) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return;
    std::string name = narrow(relative);
    // Names get forward slashes, as on POSIX, so that tests can expect the same names on both
    // systems.
    std::replace(name.begin(), name.end(), '\\', '/');
    files.emplace_back(std::move(name), read_all(fs::path(system_form(root + L"\\" + relative))));
  });
  // walk reports entries in the order of the search; sorting makes snapshots comparable with ==.
  std::sort(files.begin(), files.end());
  return files;
}

void write_game(const ScratchDir& dir, const std::string& gamedir,
                const std::vector<int> slot_words, const std::optional<std::string>& stamp) {
  // An empty `gamedir` puts the files directly into `dir`; with `g` they become `g/gen.hst` and
  // `g/nextturn.hst`.
  const std::string prefix = gamedir.empty() ? "" : gamedir + "/";
  dir.write(prefix + "gen.hst", gen_hst(slot_words));
  if (stamp) dir.write(prefix + "nextturn.hst", *stamp);
}

pid_t start_binary(const Invocation& run, const std::string& stdout_file,
                   const std::string& stderr_file) {
  // These owners close the harness's handles on return, while the program keeps the copies that it
  // inherited.
  Owned feed;
  Owned in(prepare_stdin(run, widen(stdout_file + ".in"), feed));
  Owned out(open_for_child(widen(stdout_file), GENERIC_WRITE, CREATE_ALWAYS));
  Owned err(stderr_file.empty() ? open_for_child(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                                : open_for_child(widen(stderr_file), GENERIC_WRITE, CREATE_ALWAYS));
  PROCESS_INFORMATION process = spawn(run, in.handle, out.handle, err.handle);
  feed_stdin(run, feed);
  const auto pid = static_cast<pid_t>(process.dwProcessId);
  // The handle stays open until wait_binary takes it out, so each started run needs one wait.
  started_runs()[pid] = process.hProcess;
  return pid;
}

int wait_binary(pid_t pid) {
  auto found = started_runs().find(pid);
  // An id that start_binary did not return, or that was waited for already, gives -1.
  if (found == started_runs().end()) return -1;
  ::WaitForSingleObject(found->second, INFINITE);
  const int status = exit_code_of(found->second);
  ::CloseHandle(found->second);
  // The entry goes together with its handle, so that a second wait cannot use a closed one.
  started_runs().erase(found);
  return status;
}

RunResult run_binary(const Invocation& run) {
  RunResult result;
  // Declared before the handles and so destroyed after them: Windows would not remove files that
  // are still held open here.
  ScratchDir scratch;
  const std::wstring stdout_path = widen(scratch / "stdout");

  Owned feed;
  Owned in(prepare_stdin(run, widen(scratch / "stdin"), feed));
  Owned out, reader;
  switch (run.stdout_kind) {
    case Invocation::Output::file:
      out.handle = open_for_child(stdout_path, GENERIC_WRITE, CREATE_ALWAYS);
      break;
    case Invocation::Output::null_device:
      out.handle = open_for_child(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
      break;
    case Invocation::Output::pipe:
    case Invocation::Output::broken_pipe: {
      HANDLE ends[2];
      make_pipe(ends, 1, 0);
      reader.handle = ends[0];
      out.handle = ends[1];
      // The reader is closed before the program starts, so that its writes fail from the first
      // one.
      if (run.stdout_kind == Invocation::Output::broken_pipe) reader.reset();
      break;
    }
  }
  const std::wstring stderr_path = widen(scratch / "stderr");
  Owned err(open_for_child(stderr_path, GENERIC_WRITE, CREATE_ALWAYS));
  PROCESS_INFORMATION process = spawn(run, in.handle, out.handle, err.handle);
  Owned child(process.hProcess);
  // Only the child holds its ends now: the pipe ends when the child does.
  in.reset();
  out.reset();
  err.reset();

  // A thread reads the output while this one feeds the input and waits. Without it a program that
  // fills the pipe would block and run into the timeout.
  std::thread drain;
  if (reader.handle) {
    drain = std::thread([&] {
      char buffer[4096];
      DWORD n = 0;
      // Once the last write end is closed, ReadFile fails and the thread ends, which is why `out`
      // had to be reset above.
      while (::ReadFile(reader.handle, buffer, sizeof buffer, &n, nullptr) && n > 0)
        result.out.append(buffer, n);
    });
  }
  feed_stdin(run, feed);

  const auto timeout = static_cast<DWORD>(run.timeout.count());
  // The run is ended with exit code 1, which a program may also return by itself; `timed_out`
  // tells the two apart. TerminateProcess does not wait for the end, so a second wait follows.
  if (::WaitForSingleObject(child.handle, timeout) == WAIT_TIMEOUT) {
    ::TerminateProcess(child.handle, 1);
    ::WaitForSingleObject(child.handle, INFINITE);
    result.timed_out = true;
  }
  // The thread writes to result.out, so the result may be used only after the join.
  if (drain.joinable()) drain.join();
  result.exit_status = exit_code_of(child.handle);
  // For a pipe the thread has filled result.out already; for the null device it stays empty.
  if (run.stdout_kind == Invocation::Output::file) result.out = read_all(fs::path(stdout_path));
  result.err = read_all(fs::path(stderr_path));
  return result;
}

}  // namespace dovrane::test
