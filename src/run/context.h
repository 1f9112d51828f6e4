// What every operation of a run works with: the platform, the console and the failure stop.
#pragma once

#include "platform/platform.h"
#include "run/console.h"
#include "run/failure_stop.h"

namespace dovrane {

struct Context {
  Platform& os;
  Console& console;
  FailureStop& failures;

  // Ends the run through the failure stop with `number` at the call site `where`.
  [[noreturn]] void fail(ErrorNumber number, const CallSite& where) {
    failures.stop({number, CodePosition::from(where)});
  }
};

}  // namespace dovrane
