#include <windows.h>

#include "platform/error_mapping.h"

namespace dovrane {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED of the Windows SDK, which mingw-w64's headers lack.
constexpr SystemError kDiskQuotaExceeded = 1295;

bool is_no_room(SystemError error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == kDiskQuotaExceeded;
}

bool is_open(FileOperation operation) {
  return operation == FileOperation::open_read || operation == FileOperation::open_write ||
         operation == FileOperation::create;
}

}  // namespace

ErrorNumber error_number_for(SystemError error, FileOperation operation) {
  using E = ErrorNumber;
  switch (error) {
    // Another program's sharing restriction or lock, and a write-protected medium.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return E::permission_denied;
    // Device conditions, the same for every operation.
    case ERROR_NOT_READY:
      return E::disk_not_ready;
    case ERROR_WRONG_DISK:
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_UNRECOGNIZED_VOLUME:
      return E::disk_media_error;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return E::device_unavailable;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return E::device_io_error;
    case ERROR_WRITE_FAULT:
      return E::device_fault;
    case ERROR_OUT_OF_PAPER:
      return E::out_of_paper;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return E::out_of_memory;
    default:
      break;
  }

  // A lock that cannot be had for any other reason than a fault of the device.
  if (operation == FileOperation::lock) return E::permission_denied;

  if (is_open(operation)) {
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
        return E::file_not_found;
      case ERROR_PATH_NOT_FOUND:
      case ERROR_DIRECTORY:
        return E::path_not_found;
      case ERROR_ACCESS_DENIED:
        return E::path_file_access_error;
      case ERROR_INVALID_NAME:
      case ERROR_FILENAME_EXCED_RANGE:
        return E::bad_file_name;
      default:
        break;
    }
    switch (operation) {
      case FileOperation::open_read:
        return E::file_not_found;  // no free handle (ERROR_TOO_MANY_OPEN_FILES) included
      case FileOperation::create:
        return is_no_room(error) ? E::too_many_files : E::path_file_access_error;
      default:
        return E::path_file_access_error;
    }
  }

  if ((operation == FileOperation::write || operation == FileOperation::sync) && is_no_room(error))
    return E::disk_full;
  return E::path_file_access_error;
}

std::optional<ErrorNumber> lock_failure(SystemError error) {
  // A file system without byte-range locks: go on unlocked rather than refuse to work.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return std::nullopt;
  return error_number_for(error, FileOperation::lock);
}

std::optional<ErrorNumber> sync_failure(SystemError error) {
  // A file that cannot be flushed (not one of a disk): nothing to wait for.
  if (error == ERROR_INVALID_FUNCTION) return std::nullopt;
  return error_number_for(error, FileOperation::sync);
}

}  // namespace dovrane
