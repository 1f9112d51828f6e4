// errno values met during each kind of file operation, and the error numbers they become.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_mapping.h"
#include "support/case_name.h"
#include "support/file_operation_name.h"

namespace dovrane::test {
namespace {

using Op = FileOperation;
using E = ErrorNumber;

struct MappingCase {
  std::string name = {};  // given by mapping_table
  int error;
  Op operation;
  E expected;
};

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
    for (auto [error, expected] : any_open)
      table.push_back({.error = error, .operation = operation, .expected = expected});

  const MappingCase by_operation[] = {
      // The last component missing: "File not found" for a read, and for a create that the
      // system answers with "not found".
      {.error = ENOENT, .operation = Op::open_read, .expected = E::file_not_found},
      {.error = ENOENT, .operation = Op::create, .expected = E::file_not_found},
      // A write-protected medium refuses only what asks for write access.
      {.error = EROFS, .operation = Op::open_write, .expected = E::permission_denied},
      {.error = EROFS, .operation = Op::create, .expected = E::permission_denied},
      {.error = EROFS, .operation = Op::open_read, .expected = E::file_not_found},
      // An open for reading: everything else is "File not found", no free handle included.
      {.error = EMFILE, .operation = Op::open_read, .expected = E::file_not_found},
      {.error = ENFILE, .operation = Op::open_read, .expected = E::file_not_found},
      {.error = EINVAL, .operation = Op::open_read, .expected = E::file_not_found},
      {.error = EOVERFLOW, .operation = Op::open_read, .expected = E::file_not_found},
      // A create: no room is "Too many files", everything else an access error.
      {.error = ENOSPC, .operation = Op::create, .expected = E::too_many_files},
      {.error = EDQUOT, .operation = Op::create, .expected = E::too_many_files},
      {.error = EMFILE, .operation = Op::create, .expected = E::path_file_access_error},
      {.error = EINVAL, .operation = Op::create, .expected = E::path_file_access_error},
      // A read.
      {.error = EIO, .operation = Op::read, .expected = E::device_io_error},
      {.error = EAGAIN, .operation = Op::read, .expected = E::permission_denied},
      {.error = EBUSY, .operation = Op::read, .expected = E::permission_denied},
      {.error = ETXTBSY, .operation = Op::read, .expected = E::permission_denied},
      {.error = EISDIR, .operation = Op::read, .expected = E::path_file_access_error},
      {.error = EBADF, .operation = Op::read, .expected = E::path_file_access_error},
      {.error = EROFS, .operation = Op::read, .expected = E::path_file_access_error},
      {.error = ENOSPC, .operation = Op::read, .expected = E::path_file_access_error},
      // A write.
      {.error = ENOSPC, .operation = Op::write, .expected = E::disk_full},
      {.error = EDQUOT, .operation = Op::write, .expected = E::disk_full},
      {.error = EFBIG, .operation = Op::write, .expected = E::disk_full},
      {.error = EROFS, .operation = Op::write, .expected = E::permission_denied},
      {.error = EIO, .operation = Op::write, .expected = E::device_io_error},
      {.error = EAGAIN, .operation = Op::write, .expected = E::permission_denied},
      {.error = EBUSY, .operation = Op::write, .expected = E::permission_denied},
      {.error = ETXTBSY, .operation = Op::write, .expected = E::permission_denied},
      {.error = EBADF, .operation = Op::write, .expected = E::path_file_access_error},
      {.error = EINVAL, .operation = Op::write, .expected = E::path_file_access_error},
      {.error = EPIPE, .operation = Op::write, .expected = E::path_file_access_error},
      // The fstat after an open: a fault of the disk, or an access error; the sharing class
      // and a full disk mean nothing here.
      {.error = EIO, .operation = Op::status, .expected = E::device_io_error},
      {.error = EAGAIN, .operation = Op::status, .expected = E::path_file_access_error},
      {.error = EACCES, .operation = Op::status, .expected = E::path_file_access_error},
      {.error = EOVERFLOW, .operation = Op::status, .expected = E::path_file_access_error},
      {.error = ENOSPC, .operation = Op::status, .expected = E::path_file_access_error},
      // flock, other than contention: a fault of the disk, else "Permission denied".
      {.error = EIO, .operation = Op::lock, .expected = E::device_io_error},
      {.error = EBADF, .operation = Op::lock, .expected = E::permission_denied},
      {.error = EINVAL, .operation = Op::lock, .expected = E::permission_denied},
      {.error = ENOSPC, .operation = Op::lock, .expected = E::permission_denied},
      // fdatasync: a fault of the disk, no room for what was written, else an access error
      // (not the sharing class, nor "Permission denied" for a write-protected medium).
      {.error = EIO, .operation = Op::sync, .expected = E::device_io_error},
      {.error = ENOSPC, .operation = Op::sync, .expected = E::disk_full},
      {.error = EDQUOT, .operation = Op::sync, .expected = E::disk_full},
      {.error = EROFS, .operation = Op::sync, .expected = E::path_file_access_error},
      {.error = EAGAIN, .operation = Op::sync, .expected = E::path_file_access_error},
      {.error = EBADF, .operation = Op::sync, .expected = E::path_file_access_error},
  };
  table.insert(table.end(), std::begin(by_operation), std::end(by_operation));
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].name = std::string(operation_name(table[i].operation)) + "_" +
                    strerrorname_np(table[i].error) + "_" + std::to_string(i);
  }
  return table;
}

class ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMapping, GivesTheErrorNumber) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(static_cast<int>(error_number_for(c.error, c.operation)), static_cast<int>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorMapping, ::testing::ValuesIn(mapping_table()), case_name);

}  // namespace
}  // namespace dovrane::test
