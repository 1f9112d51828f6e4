// Failures given back to the caller instead of ending the process, for a program that works with
// the game's files through the operations of this library but is not dovrane (the queue tool).
#pragma once

#include "base/error.h"
#include "gamedir/context.h"

namespace dovrane {

// What an operation throws when it fails under RaisingFailures.
struct RaisedFailure {
  Failure failure;
};

// A failure sink that ends nothing: stop() throws RaisedFailure to the caller. The files that are
// open then are closed as the exception leaves the scopes that own them (an OpenFile closes in its
// destructor), so nothing needs tracking here. Bytes held back with OpenFile::write_on_close are
// dropped on that way out, not written: code run under this sink must not hold bytes back.
class RaisingFailures final : public FailureSink {
 public:
  void track(StopClosable*) override {}
  void untrack(StopClosable*) override {}
  [[noreturn]] void stop(Failure failure) override { throw RaisedFailure{failure}; }
};

}  // namespace dovrane
