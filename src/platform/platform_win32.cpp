// The Windows platform: the system's own drives and look-up, files through CreateFileW and
// positioned ReadFile and WriteFile, the console through the console API. Names are UTF-8 inside
// the program and UTF-16 for the system.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/console_win32.h"
#include "platform/error_mapping.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace dovrane {

namespace {

constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The byte that the lock covers: far past the data of any game file, so that the lock, which
// Windows enforces on every program, never stands in the way of the game's own programs.
constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 62;
// At most this many bytes per ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

std::string utf8_of(std::wstring_view wide) {
  return windows_text::to_utf8(wide);
}

// The components of an absolute path "X:\a\b" after its drive; nullopt when it does not start
// with a drive letter, a colon and a backslash (a UNC path).
std::optional<std::vector<std::string>> components_after_drive(std::wstring_view path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return std::nullopt;
  std::vector<std::string> components;
  std::wstring_view rest = path.substr(3);
  while (!rest.empty()) {
    const std::size_t slash = std::min(rest.find(L'\\'), rest.size());
    if (slash > 0) components.push_back(utf8_of(rest.substr(0, slash)));
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  return components;
}

bool is_refusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_WRITE_PROTECT;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    // No dialog ever asks about a drive: the failure comes back to the program as a code.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::wstring_view tail =
        windows_text::after_program_name(std::wstring_view(::GetCommandLineW()));
    tail = tail.substr(0, tail.find(L'\r'));
    tail_ = utf8_of(tail);
  }

  std::string_view command_tail() override { return tail_; }

  // The drive of the working directory; none (0, which no drive has) when the working directory
  // is a network share without a drive letter.
  char current_drive() override {
    const std::wstring cwd = working_directory();
    if (cwd.size() < 2 || cwd[1] != L':') return 0;
    const wchar_t letter = cwd[0];
    if (letter >= L'a' && letter <= L'z') return static_cast<char>(letter - L'a' + 'A');
    if (letter >= L'A' && letter <= L'Z') return static_cast<char>(letter);
    return 0;
  }

  bool drive_exists(char drive) override {
    if (drive < 'A' || drive > 'Z') return false;
    return (::GetLogicalDrives() >> (drive - 'A')) & 1;
  }

  std::optional<std::vector<std::string>> current_directory(char drive) override {
    if (!drive_exists(drive)) return std::nullopt;
    if (drive == current_drive()) return components_after_drive(working_directory());
    // The system keeps a current directory for every drive; "X:" alone resolves to it.
    const wchar_t relative[] = {static_cast<wchar_t>(drive), L':', L'\0'};
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          ::GetFullPathNameW(relative, static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (length == 0) return std::nullopt;
      if (length < full.size()) {
        full.resize(length);
        break;
      }
      full.resize(length);
    }
    return components_after_drive(full);
  }

  DirectoryResult open_directory(const ResolvedPath& path) override {
    std::wstring full;
    if (path.from_working_directory) {
      full = working_directory();
      // The root of a drive ends in its backslash; every other directory does not.
      if (!full.empty() && full.back() == L'\\') full.pop_back();
    } else {
      if (!drive_exists(path.drive)) return {-1, ErrorNumber::path_not_found};
      full = {static_cast<wchar_t>(path.drive), L':'};
    }
    return open_directory_below(std::move(full), path.components);
  }

  DirectoryResult open_subdirectory(DirectoryHandle directory,
                                    std::span<const std::string> components) override {
    const auto found = directories_.find(directory);
    if (found == directories_.end()) return {-1, ErrorNumber::path_file_access_error};
    return open_directory_below(found->second.path, components);
  }

  void close_directory(DirectoryHandle directory) override {
    const auto found = directories_.find(directory);
    if (found == directories_.end()) return;
    ::CloseHandle(found->second.pin);
    directories_.erase(found);
  }

  OpenResult open(DirectoryHandle directory, std::string_view name, OpenIntent intent) override {
    const auto found = directories_.find(directory);
    if (found == directories_.end()) return failed(ErrorNumber::path_file_access_error);
    // A device name opens the device in every directory: refused before the system is asked,
    // so that the outcome never depends on whether a console or a printer is there.
    if (windows_text::is_device_name(name)) return failed(ErrorNumber::path_file_access_error);
    const auto wide_name = windows_text::to_utf16<wchar_t>(name);
    if (!wide_name) return failed(ErrorNumber::bad_file_name);
    const std::wstring path =
        windows_text::system_path<wchar_t>(found->second.path + L"\\" + *wide_name);

    if (intent == OpenIntent::read) {
      DWORD error = 0;
      HANDLE file = open_file(path, GENERIC_READ, OPEN_EXISTING, error);
      if (file == INVALID_HANDLE_VALUE) {
        OpenResult result = failed(error_number_for(error, FileOperation::open_read));
        result.missing = error == ERROR_FILE_NOT_FOUND;
        return result;
      }
      return opened(file, Access::read_only);
    }

    // An existing file first; a missing one is created as a new file, and opened as an existing
    // one when another run created it in the meantime.
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD error = 0;
      HANDLE file = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, error);
      if (file != INVALID_HANDLE_VALUE) return opened(file, Access::read_write);
      if (error == ERROR_FILE_NOT_FOUND) {
        // An open for reading and writing that must not create: the file is simply not there.
        if (intent == OpenIntent::read_write) {
          OpenResult missing = failed(ErrorNumber::file_not_found);
          missing.missing = true;
          return missing;
        }
        file = open_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, error);
        if (file != INVALID_HANDLE_VALUE) return opened(file, Access::read_write);
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        return failed(error_number_for(error, FileOperation::create));
      }
      if (intent == OpenIntent::update && is_refusal(error)) {
        DWORD ignored = 0;
        file = open_file(path, GENERIC_WRITE, OPEN_EXISTING, ignored);
        if (file != INVALID_HANDLE_VALUE) return opened(file, Access::write_only);
        file = open_file(path, GENERIC_READ, OPEN_EXISTING, ignored);
        if (file != INVALID_HANDLE_VALUE) {
          OpenResult result = opened(file, Access::read_only);
          // A write to a file that is read-only because of its medium is refused as on a
          // write-protected disk.
          if (!result.error && error == ERROR_WRITE_PROTECT)
            files_.at(result.handle).write_protected = true;
          return result;
        }
      }
      return failed(error_number_for(error, FileOperation::open_write));
    }
    return failed(ErrorNumber::path_file_access_error);
  }

  IoResult read_at(FileHandle file, std::uint64_t offset, char* data, std::size_t size) override {
    OpenHandle* open = find(file);
    if (!open) return {0, ErrorNumber::path_file_access_error};
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED position = at_offset(offset + done);
      DWORD read = 0;
      const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
      if (!::ReadFile(open->handle, data + done, chunk, &read, &position)) {
        const DWORD error = ::GetLastError();
        // A positioned read at or past the end fails so instead of reading nothing.
        if (error == ERROR_HANDLE_EOF) break;
        return {done, error_number_for(error, FileOperation::read)};
      }
      if (read == 0) break;
      done += read;
    }
    return {done, std::nullopt};
  }

  IoResult write_at(FileHandle file, std::uint64_t offset, const char* data,
                    std::size_t size) override {
    OpenHandle* open = find(file);
    if (!open) return {0, ErrorNumber::path_file_access_error};
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED position = at_offset(offset + done);
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
      if (!::WriteFile(open->handle, data + done, chunk, &written, &position)) {
        if (open->write_protected) return {done, ErrorNumber::permission_denied};
        return {done, error_number_for(::GetLastError(), FileOperation::write)};
      }
      if (written == 0) return {done, ErrorNumber::disk_full};
      done += written;
    }
    return {done, std::nullopt};
  }

  std::optional<ErrorNumber> file_size(FileHandle file, std::uint64_t& size) override {
    OpenHandle* open = find(file);
    if (!open) return ErrorNumber::path_file_access_error;
    LARGE_INTEGER bytes;
    if (!::GetFileSizeEx(open->handle, &bytes))
      return error_number_for(::GetLastError(), FileOperation::status);
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    return std::nullopt;
  }

  std::optional<ErrorNumber> lock_exclusive(FileHandle file, std::chrono::milliseconds patience,
                                            const std::function<void()>& before_waiting) override {
    OpenHandle* open = find(file);
    if (!open) return ErrorNumber::path_file_access_error;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(patience.count());
    DWORD pause = 1;
    for (bool waiting = false;; waiting = true) {
      OVERLAPPED position = at_offset(kLockOffset);
      if (::LockFileEx(open->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &position)) {
        open->locked = true;
        return std::nullopt;
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_LOCK_VIOLATION) return lock_failure(error);
      if (::GetTickCount64() >= deadline) return ErrorNumber::permission_denied;
      // Another run holds it: what the console gathered goes out before the wait.
      if (!waiting && before_waiting) before_waiting();
      ::Sleep(pause);
      pause = std::min<DWORD>(pause * 2, 50);
    }
  }

  std::optional<ErrorNumber> sync(FileHandle file) override {
    OpenHandle* open = find(file);
    if (!open) return ErrorNumber::path_file_access_error;
    // FlushFileBuffers refuses a handle without write access; such a file holds no write of ours.
    if (open->readable_only || ::FlushFileBuffers(open->handle)) return std::nullopt;
    return sync_failure(::GetLastError());
  }

  std::optional<ErrorNumber> close(FileHandle file) override {
    auto found = files_.find(file);
    if (found == files_.end()) return ErrorNumber::path_file_access_error;
    const OpenHandle open = found->second;
    files_.erase(found);
    // The lock goes first: the system releases a closed handle's locks only in its own time.
    if (open.locked) {
      OVERLAPPED position = at_offset(kLockOffset);
      ::UnlockFileEx(open.handle, 0, 1, 0, &position);
    }
    if (!::CloseHandle(open.handle))
      return error_number_for(::GetLastError(), FileOperation::write);
    return std::nullopt;
  }

  bool stdin_is_terminal() override { return console_.input_is_console(); }
  bool stdout_is_terminal() override { return console_.output_is_console(); }
  int terminal_width() override { return console_.width(); }
  // Glyphs reach the console as UTF-16, whatever its code page: the UTF-8 that the console
  // output is converted from holds every glyph.
  bool terminal_takes_utf8() override { return true; }
  void write_stdout(std::string_view bytes) override { console_.write(bytes); }
  std::optional<std::string> write_text(StandardStream stream, std::string_view text) override {
    return console_.write_text(stream == StandardStream::error, text);
  }
  void wait_for_key() override { console_.wait_for_key(); }

  [[noreturn]] void exit_process(int status) override {
    console_.restore();
    std::exit(status);
  }

  // Windows text files end their lines in CR LF: they are read by the DOS rules alone.
  bool text_files_may_end_lines_in_lf() override { return false; }

  std::optional<LocalTime> local_time() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  }

 private:
  // A directory that this run opened: its full path, and a handle that keeps it from being renamed
  // or removed while the run lasts, so that every file of the run is in this one directory.
  struct OpenDirectory {
    std::wstring path;
    HANDLE pin;
  };

  DirectoryResult open_directory_below(std::wstring full, std::span<const std::string> components) {
    for (const std::string& component : components) {
      if (windows_text::is_device_name(component)) return {-1, ErrorNumber::path_file_access_error};
      const auto wide = windows_text::to_utf16<wchar_t>(component);
      if (!wide) return {-1, ErrorNumber::bad_file_name};
      full += L'\\';
      full += *wide;
    }
    // "C:" alone is the drive's current directory to the system; its root is "C:\".
    const std::wstring path = windows_text::system_path<wchar_t>(
        full.size() == 2 && full[1] == L':' ? full + L"\\" : full);
    HANDLE pin =
        ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (pin == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // The directory, or one on the way to it, does not exist.
      if (error == ERROR_FILE_NOT_FOUND) return {-1, ErrorNumber::path_not_found};
      return {-1, error_number_for(error, FileOperation::open_read)};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(pin, &information) ||
        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A file where a directory should be.
      ::CloseHandle(pin);
      return {-1, ErrorNumber::path_not_found};
    }
    const DirectoryHandle number = next_number_++;
    directories_.emplace(number, OpenDirectory{std::move(full), pin});
    return {number, std::nullopt};
  }

  struct OpenHandle {
    HANDLE handle;
    bool readable_only = false;  // opened without write access: nothing of it can need flushing
    bool locked = false;
    bool write_protected = false;
  };

  static std::wstring working_directory() {
    std::wstring cwd(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
      if (length == 0) return {};
      if (length < cwd.size()) {
        cwd.resize(length);
        return cwd;
      }
      cwd.resize(length);
    }
  }

  // Opens with every kind of sharing allowed, so that no other program is hindered; only a
  // disk file counts (a pipe, a character device or a console is refused as access denied).
  static HANDLE open_file(const std::wstring& path, DWORD access, DWORD disposition, DWORD& error) {
    HANDLE file = ::CreateFileW(path.c_str(), access, kFullSharing, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      return file;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      error = ERROR_ACCESS_DENIED;
      return INVALID_HANDLE_VALUE;
    }
    return file;
  }

  OpenResult opened(HANDLE file, Access access) {
    const FileHandle number = next_number_++;
    files_.emplace(number, OpenHandle{file, access == Access::read_only});
    return {number, access, std::nullopt, std::nullopt};
  }

  static OpenResult failed(ErrorNumber number) {
    return {-1, Access::read_only, number, std::nullopt};
  }

  OpenHandle* find(FileHandle file) {
    auto found = files_.find(file);
    return found == files_.end() ? nullptr : &found->second;
  }

  std::string tail_;
  Win32Console console_;
  // The program's file handles are small numbers standing for the system's handles.
  std::map<FileHandle, OpenHandle> files_;
  std::map<DirectoryHandle, OpenDirectory> directories_;
  FileHandle next_number_ = 3;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int, char**) {
  return std::make_unique<Win32Platform>();
}

}  // namespace dovrane
