// How the system's failure codes become error numbers.
#pragma once

#include <optional>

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
  sync_directory,  // making a new directory entry durable (fsync of the directory, syncfs)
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

// What a failure to take a lock means: nothing where the file system has no such locks (the run
// goes on unlocked), "Permission denied" where another process holds it, else the error number.
std::optional<ErrorNumber> lock_failure(SystemError error);

// What a failure to sync a file means: nothing where the file cannot be synced at all (it is not
// on a medium that keeps data), else the error number.
std::optional<ErrorNumber> sync_failure(SystemError error);

}  // namespace dovrane
