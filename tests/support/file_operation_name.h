// The name of a kind of file operation, for naming and printing the cases of the error tables.
#pragma once

#include "platform/error_mapping.h"

namespace dovrane::test {

inline const char* operation_name(FileOperation operation) {
  switch (operation) {
    case FileOperation::open_read:
      return "open_read";
    case FileOperation::open_write:
      return "open_write";
    case FileOperation::create:
      return "create";
    case FileOperation::read:
      return "read";
    case FileOperation::write:
      return "write";
    case FileOperation::list_directory:
      return "list_directory";
    case FileOperation::status:
      return "status";
    case FileOperation::lock:
      return "lock";
    case FileOperation::sync:
      return "sync";
    case FileOperation::sync_directory:
      return "sync_directory";
  }
  return "?";
}

}  // namespace dovrane::test
