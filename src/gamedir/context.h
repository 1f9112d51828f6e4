// What every operation of a run works with: the platform, and what the run lends to the
// operations below it, the console and the failure stop, seen through two narrow interfaces so
// that nothing here depends on how the run implements them.
#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace dovrane {

// Dovrane's own screens, by the console rules. What is shown is gathered and reaches standard
// output at the next flush, in one write: whoever is about to wait (for a lock, for a key) or to
// end the run flushes first.
class ConsoleOutput {
 public:
  // The fit rule, then the item's bytes by the byte rules; no line end follows.
  virtual void print(std::string_view item) = 0;
  // The same as print, then a line end.
  virtual void print_line(std::string_view item) = 0;
  // The same as print_line for one item made of `before`, one Unicode character and `after`: the
  // fit rule for the whole, the ASCII parts by the byte rules, the character as itself (in UTF-8
  // where the terminal takes it and in redirected mode, else "?"). A control or format character,
  // which a terminal would act on or not show, stands as U+FFFD. For a line of the program's own
  // that names a character of a text file.
  virtual void print_line_with_character(std::string_view before, char32_t character,
                                         std::string_view after) = 0;
  // Writes out everything shown so far.
  virtual void flush() = 0;

 protected:
  ~ConsoleOutput() = default;
};

// Something that the failure stop must close: an open file.
class StopClosable {
 public:
  // Writes out what it still buffers, then closes; a failure to do so is reported.
  virtual std::optional<Failure> close_for_stop() = 0;

 protected:
  ~StopClosable() = default;
};

// The end of a failed run, as the operations that can fail see it.
class FailureSink {
 public:
  // The open files that a stop closes, in the order in which they were opened.
  virtual void track(StopClosable* file) = 0;
  virtual void untrack(StopClosable* file) = 0;
  // Ends the run with `failure`; never returns.
  [[noreturn]] virtual void stop(Failure failure) = 0;

 protected:
  ~FailureSink() = default;
};

struct Context {
  Platform& os;
  ConsoleOutput& console;
  FailureSink& failures;

  // Ends the run through the failure stop with `number` at the call site `where`.
  [[noreturn]] void fail(ErrorNumber number, const CallSite& where) {
    failures.stop({number, CodePosition::from(where)});
    std::abort();  // a virtual call is not known to end the run, though stop never returns
  }
};

}  // namespace dovrane
