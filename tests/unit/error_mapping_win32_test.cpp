// Windows error codes met during each kind of file operation, and the error numbers they become.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_mapping.h"
#include "support/file_operation_name.h"

namespace dovrane::test {
namespace {

using Op = FileOperation;
using E = ErrorNumber;

// Counts as lack of room, like the two disk-full codes: a create turns it into too_many_files, a
// write into disk_full.
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

// One row of the table. The rows are brace-initialised by position, so the order of the fields
// must stay error, operation, expected.
struct MappingCase {
  DWORD error;
  Op operation;
  E expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of MappingCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* out) {
  *out << operation_name(c.operation) << " error " << c.error;
}

// Builds the table in three layers, from the codes that mean the same everywhere to those whose
// meaning depends on the operation. A code belongs in the widest layer that holds for it, and must
// then not be repeated for the same operation in a narrower one.
std::vector<MappingCase> mapping_table() {
  std::vector<MappingCase> table;
  const Op every_operation[] = {Op::open_read, Op::open_write, Op::create, Op::read, Op::write};
  // What every operation gets: sharing and lock violations, a write-protected medium and the
  // device conditions.
  const std::pair<DWORD, E> any_operation[] = {
      {ERROR_SHARING_VIOLATION, E::permission_denied},
      {ERROR_LOCK_VIOLATION, E::permission_denied},
      {ERROR_WRITE_PROTECT, E::permission_denied},
      {ERROR_NOT_READY, E::disk_not_ready},
      {ERROR_WRONG_DISK, E::disk_media_error},
      {ERROR_NOT_DOS_DISK, E::disk_media_error},
      {ERROR_UNRECOGNIZED_MEDIA, E::disk_media_error},
      {ERROR_UNRECOGNIZED_VOLUME, E::disk_media_error},
      {ERROR_INVALID_DRIVE, E::device_unavailable},
      {ERROR_BAD_UNIT, E::device_unavailable},
      {ERROR_DEV_NOT_EXIST, E::device_unavailable},
      {ERROR_CRC, E::device_io_error},
      {ERROR_SEEK, E::device_io_error},
      {ERROR_SECTOR_NOT_FOUND, E::device_io_error},
      {ERROR_READ_FAULT, E::device_io_error},
      {ERROR_GEN_FAILURE, E::device_io_error},
      {ERROR_IO_DEVICE, E::device_io_error},
      {ERROR_WRITE_FAULT, E::device_fault},
      {ERROR_OUT_OF_PAPER, E::out_of_paper},
      {ERROR_NOT_ENOUGH_MEMORY, E::out_of_memory},
      {ERROR_OUTOFMEMORY, E::out_of_memory},
  };
  // Crosses the lists: 21 codes times 5 operations give 105 cases.
  for (Op operation : every_operation)
    for (auto [error, expected] : any_operation) table.push_back({error, operation, expected});

  const Op every_open[] = {Op::open_read, Op::open_write, Op::create};
  // These results hold only while a path is being opened. ERROR_FILE_NOT_FOUND is file_not_found
  // here, but path_file_access_error when a read meets it.
  const std::pair<DWORD, E> any_open[] = {
      {ERROR_FILE_NOT_FOUND, E::file_not_found}, {ERROR_PATH_NOT_FOUND, E::path_not_found},
      {ERROR_DIRECTORY, E::path_not_found},      {ERROR_ACCESS_DENIED, E::path_file_access_error},
      {ERROR_INVALID_NAME, E::bad_file_name},    {ERROR_FILENAME_EXCED_RANGE, E::bad_file_name},
  };
  // Adds 6 codes times 3 opens, 18 cases, for 123 so far.
  for (Op operation : every_open)
    for (auto [error, expected] : any_open) table.push_back({error, operation, expected});

  // Here the operation decides. ERROR_DISK_FULL, for one, becomes file_not_found for open_read,
  // too_many_files for create, path_file_access_error for read and disk_full for write.
  const MappingCase by_operation[] = {
      // An open for reading: everything else is "File not found", no free handle included.
      {ERROR_TOO_MANY_OPEN_FILES, Op::open_read, E::file_not_found},
      {ERROR_INVALID_PARAMETER, Op::open_read, E::file_not_found},
      {ERROR_DISK_FULL, Op::open_read, E::file_not_found},
      // An open for writing: everything else is an access error.
      {ERROR_TOO_MANY_OPEN_FILES, Op::open_write, E::path_file_access_error},
      {ERROR_INVALID_PARAMETER, Op::open_write, E::path_file_access_error},
      // A create: no room is "Too many files", everything else an access error.
      {ERROR_DISK_FULL, Op::create, E::too_many_files},
      {ERROR_HANDLE_DISK_FULL, Op::create, E::too_many_files},
      {kDiskQuotaExceeded, Op::create, E::too_many_files},
      {ERROR_TOO_MANY_OPEN_FILES, Op::create, E::path_file_access_error},
      {ERROR_FILE_EXISTS, Op::create, E::path_file_access_error},
      // A read.
      {ERROR_ACCESS_DENIED, Op::read, E::path_file_access_error},
      {ERROR_INVALID_HANDLE, Op::read, E::path_file_access_error},
      {ERROR_DISK_FULL, Op::read, E::path_file_access_error},
      {ERROR_FILE_NOT_FOUND, Op::read, E::path_file_access_error},
      // A write: no room is "Disk full".
      {ERROR_DISK_FULL, Op::write, E::disk_full},
      {ERROR_HANDLE_DISK_FULL, Op::write, E::disk_full},
      {kDiskQuotaExceeded, Op::write, E::disk_full},
      {ERROR_ACCESS_DENIED, Op::write, E::path_file_access_error},
      {ERROR_INVALID_HANDLE, Op::write, E::path_file_access_error},
      {ERROR_NO_DATA, Op::write, E::path_file_access_error},
      {ERROR_PATH_NOT_FOUND, Op::write, E::path_file_access_error},
  };
  // The 21 single rows bring the table to 144 cases.
  table.insert(table.end(), std::begin(by_operation), std::end(by_operation));
  return table;
}

class Win32ErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Win32ErrorMapping, GivesTheErrorNumber) {
  const MappingCase& c = GetParam();
  // Compared as int, so that a failure shows both error numbers in decimal.
  EXPECT_EQ(static_cast<int>(error_number_for(c.error, c.operation)), static_cast<int>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, Win32ErrorMapping, ::testing::ValuesIn(mapping_table()),
                         [](const ::testing::TestParamInfo<MappingCase>& param) {
                           // The name is built from the operation and the code alone, without the
                           // index, so each pair may occur only once in the table: GoogleTest
                           // rejects duplicate test names when it registers the suite. A quota
                           // failure on create gets a name ending in "_error1295".
                           return std::string(operation_name(param.param.operation)) + "_error" +
                                  std::to_string(param.param.error);
                         });

}  // namespace
}  // namespace dovrane::test
