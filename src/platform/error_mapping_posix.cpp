/*
 * Turns an errno into an error number in stages, where an earlier test wins over a later one.
 * Operations on directories, status, locks and syncs are answered in the first switch; opens,
 * reads and writes go on to the sharing and read-only checks and then to rules of their own. The
 * lock and sync entry points first pick out the codes that let the run go on and pass the rest to
 * the same mapping.
 */
#include <cerrno>

#include "platform/error_mapping.h"

namespace dovrane {

namespace {

// EAGAIN and EWOULDBLOCK are one value on Linux, which a chain of comparisons allows and two case
// labels would not.
bool is_sharing_class(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EBUSY || error == ETXTBSY;
}

bool is_open(FileOperation operation) {
  return operation == FileOperation::open_read || operation == FileOperation::open_write ||
         operation == FileOperation::create;
}

}  // namespace

ErrorNumber error_number_for(int error, FileOperation operation) {
  using E = ErrorNumber;
  // Ahead of the switch, so that a failing device is reported as such even for a lock or a
  // listing.
  if (error == EIO) return E::device_io_error;
  switch (operation) {
    case FileOperation::list_directory:
      return error == ENOMEM ? E::out_of_memory : E::path_file_access_error;
    case FileOperation::status:
      return E::path_file_access_error;
    case FileOperation::lock:
      return E::permission_denied;
    case FileOperation::sync:
      return error == ENOSPC || error == EDQUOT ? E::disk_full : E::path_file_access_error;
    case FileOperation::sync_directory:
      return E::path_file_access_error;
    default:
      break;
  }
  if (is_sharing_class(error)) return E::permission_denied;
  if (error == EROFS && operation != FileOperation::open_read && operation != FileOperation::read)
    return E::permission_denied;

  if (is_open(operation)) {
    switch (error) {
      case ENOTDIR:
      case ELOOP:
        return E::path_not_found;
      case EACCES:
      case EPERM:
      case EISDIR:
        return E::path_file_access_error;
      case ENAMETOOLONG:
        return E::bad_file_name;
      case ENOMEDIUM:
        return E::disk_not_ready;
      case EMEDIUMTYPE:
        return E::disk_media_error;
      case ENXIO:
      case ENODEV:
        return E::device_unavailable;
      case ENOMEM:
        return E::out_of_memory;
      default:
        break;
    }
    // The codes left over depend on the intent: EMFILE gives "File not found" for open_read but
    // "Path/File access error" for open_write, and ENOSPC while creating gives too_many_files, not
    // disk_full.
    switch (operation) {
      case FileOperation::open_read:
        return E::file_not_found;
      case FileOperation::create:
        if (error == ENOSPC || error == EDQUOT) return E::too_many_files;
        if (error == ENOENT) return E::file_not_found;
        return E::path_file_access_error;
      default:
        return E::path_file_access_error;
    }
  }

  if (operation == FileOperation::write && (error == ENOSPC || error == EDQUOT || error == EFBIG)) {
    return E::disk_full;
  }
  return E::path_file_access_error;
}

std::optional<ErrorNumber> lock_failure(int error) {
  if (error == EWOULDBLOCK) return ErrorNumber::permission_denied;
  // A file system without advisory locks: go on unlocked rather than refuse to work.
  if (error == ENOLCK || error == EOPNOTSUPP) return std::nullopt;
  return error_number_for(error, FileOperation::lock);
}

std::optional<ErrorNumber> sync_failure(int error) {
  // The file cannot be synced (it is not on a medium that keeps data): nothing to wait for.
  if (error == EINVAL) return std::nullopt;
  return error_number_for(error, FileOperation::sync);
}

}  // namespace dovrane
