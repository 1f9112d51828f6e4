// How the system's failure codes become error numbers.
#pragma once

#include "base/error.h"

namespace dovrane {

enum class FileOperation {
  open_read,   // an open that asks for reading only
  open_write,  // an open that asks for write access
  create,      // the creation of a missing file
  read,
  write,
  status,  // fstat of a file just opened
  lock,    // flock, other than contention
  sync,    // fdatasync
};

// The error number for an errno value met during `operation`. ENOENT here means that the last
// component is missing; a missing directory on the way is the caller's "Path not found".
ErrorNumber error_number_for(int error, FileOperation operation);

}  // namespace dovrane
