// errno values met during each kind of file operation, and the error numbers they become.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_mapping.h"

namespace dovrane {
namespace {

using Op = FileOperation;
using E = ErrorNumber;

struct MappingCase {
  int error;
  Op operation;
  E expected;
};

const char* operation_name(Op operation) {
  switch (operation) {
    case Op::open_read:
      return "open_read";
    case Op::open_write:
      return "open_write";
    case Op::create:
      return "create";
    case Op::read:
      return "read";
    case Op::write:
      return "write";
    case Op::status:
      return "status";
    case Op::lock:
      return "lock";
    case Op::sync:
      return "sync";
  }
  return "?";
}

void PrintTo(const MappingCase& c, std::ostream* out) {
  *out << operation_name(c.operation) << " " << strerrorname_np(c.error);
}

std::vector<MappingCase> mapping_table() {
  std::vector<MappingCase> table;
  const Op every_open[] = {Op::open_read, Op::open_write, Op::create};
  // What any open gets, whatever it asks for.
  const std::pair<int, E> any_open[] = {
      {ENOTDIR, E::path_not_found},        {ELOOP, E::path_not_found},
      {EACCES, E::path_file_access_error}, {EPERM, E::path_file_access_error},
      {EISDIR, E::path_file_access_error}, {ENAMETOOLONG, E::bad_file_name},
      {EAGAIN, E::permission_denied},      {EBUSY, E::permission_denied},
      {ETXTBSY, E::permission_denied},     {EIO, E::device_io_error},
      {ENOMEDIUM, E::disk_not_ready},      {EMEDIUMTYPE, E::disk_media_error},
      {ENXIO, E::device_unavailable},      {ENODEV, E::device_unavailable},
      {ENOMEM, E::out_of_memory},
  };
  for (Op operation : every_open)
    for (auto [error, expected] : any_open) table.push_back({error, operation, expected});

  const MappingCase by_operation[] = {
      // The last component missing: "File not found" for a read, and for a create that the
      // system answers with "not found".
      {ENOENT, Op::open_read, E::file_not_found},
      {ENOENT, Op::create, E::file_not_found},
      // A write-protected medium refuses only what asks for write access.
      {EROFS, Op::open_write, E::permission_denied},
      {EROFS, Op::create, E::permission_denied},
      {EROFS, Op::open_read, E::file_not_found},
      // An open for reading: everything else is "File not found", no free handle included.
      {EMFILE, Op::open_read, E::file_not_found},
      {ENFILE, Op::open_read, E::file_not_found},
      {EINVAL, Op::open_read, E::file_not_found},
      {EOVERFLOW, Op::open_read, E::file_not_found},
      // A create: no room is "Too many files", everything else an access error.
      {ENOSPC, Op::create, E::too_many_files},
      {EDQUOT, Op::create, E::too_many_files},
      {EMFILE, Op::create, E::path_file_access_error},
      {EINVAL, Op::create, E::path_file_access_error},
      // A read.
      {EIO, Op::read, E::device_io_error},
      {EAGAIN, Op::read, E::permission_denied},
      {EBUSY, Op::read, E::permission_denied},
      {ETXTBSY, Op::read, E::permission_denied},
      {EISDIR, Op::read, E::path_file_access_error},
      {EBADF, Op::read, E::path_file_access_error},
      {EROFS, Op::read, E::path_file_access_error},
      {ENOSPC, Op::read, E::path_file_access_error},
      // A write.
      {ENOSPC, Op::write, E::disk_full},
      {EDQUOT, Op::write, E::disk_full},
      {EFBIG, Op::write, E::disk_full},
      {EROFS, Op::write, E::permission_denied},
      {EIO, Op::write, E::device_io_error},
      {EAGAIN, Op::write, E::permission_denied},
      {EBUSY, Op::write, E::permission_denied},
      {ETXTBSY, Op::write, E::permission_denied},
      {EBADF, Op::write, E::path_file_access_error},
      {EINVAL, Op::write, E::path_file_access_error},
      {EPIPE, Op::write, E::path_file_access_error},
      // The fstat after an open: a fault of the disk, or an access error; the sharing class
      // and a full disk mean nothing here.
      {EIO, Op::status, E::device_io_error},
      {EAGAIN, Op::status, E::path_file_access_error},
      {EACCES, Op::status, E::path_file_access_error},
      {EOVERFLOW, Op::status, E::path_file_access_error},
      {ENOSPC, Op::status, E::path_file_access_error},
      // flock, other than contention: a fault of the disk, else "Permission denied".
      {EIO, Op::lock, E::device_io_error},
      {EBADF, Op::lock, E::permission_denied},
      {EINVAL, Op::lock, E::permission_denied},
      {ENOSPC, Op::lock, E::permission_denied},
      // fdatasync: a fault of the disk, no room for what was written, else an access error
      // (not the sharing class, nor "Permission denied" for a write-protected medium).
      {EIO, Op::sync, E::device_io_error},
      {ENOSPC, Op::sync, E::disk_full},
      {EDQUOT, Op::sync, E::disk_full},
      {EROFS, Op::sync, E::path_file_access_error},
      {EAGAIN, Op::sync, E::path_file_access_error},
      {EBADF, Op::sync, E::path_file_access_error},
  };
  table.insert(table.end(), std::begin(by_operation), std::end(by_operation));
  return table;
}

class ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMapping, GivesTheErrorNumber) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(static_cast<int>(error_number_for(c.error, c.operation)), static_cast<int>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorMapping, ::testing::ValuesIn(mapping_table()),
                         [](const ::testing::TestParamInfo<MappingCase>& param) {
                           return std::string(operation_name(param.param.operation)) + "_" +
                                  strerrorname_np(param.param.error) + "_" +
                                  std::to_string(param.index);
                         });

}  // namespace
}  // namespace dovrane
