/*
 * Ends a failed run in rounds. Each round writes one report, then closes tracked files from the
 * front of the list until a close returns a failure, which the next round reports. A round that
 * empties the list without one leads to the exit, with the last failure's number.
 */
#include "run/failure_stop.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace dovrane {

namespace {

constexpr std::string_view kModuleName = "DOVRANE ";
constexpr std::string_view kPrompt = "Hit any key to return to system";

}  // namespace

std::string failure_report(const Failure& failure) {
  std::string report = "\r\n";
  report += error_text(failure.number);
  report += " in line 0 of module ";
  report += kModuleName;
  report += " at address ";
  report += failure.where.to_string();
  report += "\r\n";
  return report;
}

void FailureStop::untrack(StopClosable* file) {
  auto found = std::find(open_files_.begin(), open_files_.end(), file);
  if (found != open_files_.end()) open_files_.erase(found);
}

void FailureStop::stop(Failure failure) {
  pending_ = true;
  console_.flush();
  for (;;) {
    os_.write_stdout(failure_report(failure));
    std::optional<Failure> again;
    while (!open_files_.empty() && !again) {
      StopClosable* file = open_files_.front();
      // Off the list before the close, so a file whose close fails is not tried again and the
      // rounds come to an end.
      open_files_.erase(open_files_.begin());
      again = file->close_for_stop();
    }
    if (!again) break;
    failure = *again;
  }
  if (os_.stdin_is_terminal() && os_.stdout_is_terminal()) {
    os_.write_stdout(std::string("\r\n").append(kPrompt));
    os_.wait_for_key();
    os_.write_stdout("\r\n");
  }
  os_.exit_process(static_cast<int>(failure.number));
  std::abort();  // exit_process does not return
}

}  // namespace dovrane
