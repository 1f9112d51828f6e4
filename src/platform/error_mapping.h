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
  list_directory,  // reading a directory's listing
  status,          // fstat of a file just opened
  lock,            // flock, other than contention
  sync,            // fdatasync
};

#ifdef _WIN32
using SystemError = unsigned long;  // GetLastError()
#else
using SystemError = int;  // errno
#endif

// The error number for a failure code of the system met during `operation`. On POSIX, ENOENT here
// means that the last component is missing; a missing directory on the way is the caller's "Path
// not found". On Windows the system tells the two apart itself (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND).
ErrorNumber error_number_for(SystemError error, FileOperation operation);

}  // namespace dovrane
