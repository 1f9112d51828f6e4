// The failure vocabulary: error numbers, their texts and the code position of a failing call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace dovrane {

// The error numbers that Dovrane raises. The values are fixed: they appear in the failure report
// and are the exit status after a failure stop.
enum class ErrorNumber : std::uint16_t {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  out_of_string_space = 14,
  device_timeout = 24,
  device_fault = 25,
  out_of_paper = 27,
  file_not_found = 53,
  device_io_error = 57,
  disk_full = 61,
  bad_record_number = 63,
  bad_file_name = 64,
  too_many_files = 67,
  device_unavailable = 68,
  permission_denied = 70,
  disk_not_ready = 71,
  disk_media_error = 72,
  path_file_access_error = 75,
  path_not_found = 76,
};

// The text of an error number, as the failure report shows it.
std::string_view error_text(ErrorNumber number);

// Where an operation that can fail was called. As the default argument of such an operation,
// CallSite::current() takes the file and line of the caller: from std::source_location where the
// compiler provides it, else from the builtins that it is made of (clang 14 with libstdc++ 12).
// The file is the path that the build gave the compiler, which the build maps to the project's
// relative path (-ffile-prefix-map).
class CallSite {
 public:
#if defined(__cpp_lib_source_location)
  static constexpr CallSite current(std::source_location where = std::source_location::current()) {
    return CallSite(where.file_name(), where.line());
  }
#else
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return CallSite(file, line);
  }
#endif
  constexpr const char* file_name() const {
    return file_;
  }
  constexpr unsigned line() const {
    return line_;
  }

 private:
  constexpr CallSite(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// Identifies one call site of an operation that can fail. Derived from the source file's base name
// and the line of the call, so it is the same in every build of the same source.
struct CodePosition {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static CodePosition from(const CallSite& where);
  // "SSSS:OOOO" in upper-case hexadecimal.
  std::string to_string() const;

  friend bool operator==(const CodePosition&, const CodePosition&) = default;
};

// A failure on its way to the failure stop.
struct Failure {
  ErrorNumber number;
  CodePosition where;
};

}  // namespace dovrane
