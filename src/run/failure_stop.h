// The end of a failed run: the report, every open file closed, the key wait at the console.
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "gamedir/context.h"
#include "platform/platform.h"

namespace dovrane {

class FailureStop final : public FailureSink {
 public:
  // `console` is the run's console: what it has gathered is written out before the report.
  FailureStop(Platform& os, ConsoleOutput& console) : os_(os), console_(console) {}

  // The open files that a stop closes, in the order in which they were opened.
  void track(StopClosable* file) override { open_files_.push_back(file); }
  void untrack(StopClosable* file) override;

  // Writes out what the console has gathered, then the report; closes every tracked file (a
  // failure while closing one starts the stop again with a second report), waits for a key when
  // standard input and standard output are both the terminal, and exits with the error number of
  // the last failure.
  [[noreturn]] void stop(Failure failure) override;

  // Whether a stop has begun.
  bool pending() const { return pending_; }

 private:
  Platform& os_;
  ConsoleOutput& console_;
  std::vector<StopClosable*> open_files_;
  bool pending_ = false;
};

// The report line of a failure, with the CR LF before and after it.
std::string failure_report(const Failure& failure);

}  // namespace dovrane
