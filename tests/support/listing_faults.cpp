#include "support/listing_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace dovrane::test {

struct ListingFault::State {
  dev_t device;
  ino_t inode;
  int error;
  std::size_t entries_first;
  int failures_left;  // -1: every listing fails
  int listings = 0;
  // The failing listings in progress, by descriptor, with the entries that each has given.
  std::map<int, std::size_t> failing = {};
};

namespace {

const char kDirectoryVariable[] = "DOVRANE_TEST_FAILING_LISTING";
const char kErrorVariable[] = "DOVRANE_TEST_FAILING_LISTING_ERRNO";
const char kEntriesVariable[] = "DOVRANE_TEST_FAILING_LISTING_ENTRIES";
const char kTimesVariable[] = "DOVRANE_TEST_FAILING_LISTING_TIMES";

std::vector<ListingFault::State*>& active_faults() {
  static std::vector<ListingFault::State*> active;
  return active;
}

// The fault on the directory that `fd` lists, if any.
ListingFault::State* fault_on(int fd) {
  struct stat info;
  if (active_faults().empty() || ::fstat(fd, &info) != 0) return nullptr;
  for (ListingFault::State* fault : active_faults())
    if (fault->device == info.st_dev && fault->inode == info.st_ino) return fault;
  return nullptr;
}

// The C library's own function of that name.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

ListingFault::ListingFault(const FailingListing& failing) {
  struct stat info;
  if (::stat(failing.directory.c_str(), &info) != 0)
    throw std::runtime_error("no directory to fail the listings of: " + failing.directory);
  const int failures = failing.error == 0 ? 0 : failing.times == 0 ? -1 : failing.times;
  state_.reset(new State{info.st_dev, info.st_ino, failing.error, failing.entries_first, failures});
  active_faults().push_back(state_.get());
}

ListingFault::~ListingFault() {
  auto& active = active_faults();
  active.erase(std::find(active.begin(), active.end(), state_.get()));
}

int ListingFault::listings() const {
  return state_->listings;
}

std::vector<std::string> listing_fault_environment(const FailingListing& failing,
                                                   const std::string& library) {
  return {"LD_PRELOAD=" + library, std::string(kDirectoryVariable) + "=" + failing.directory,
          std::string(kErrorVariable) + "=" + std::to_string(failing.error),
          std::string(kEntriesVariable) + "=" + std::to_string(failing.entries_first),
          std::string(kTimesVariable) + "=" + std::to_string(failing.times)};
}

void start_listing_fault_from_environment() {
  const char* directory = std::getenv(kDirectoryVariable);
  if (!directory) return;
  auto number = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
  };
  // Lasts as long as the process, and stays reachable so that a leak checker does not count it.
  static ListingFault* const fault = new ListingFault(
      {directory, number(kErrorVariable), static_cast<std::size_t>(number(kEntriesVariable)),
       number(kTimesVariable)});
  static_cast<void>(fault);
}

}  // namespace dovrane::test

// The stand-ins for the C library's functions.

// The stand-in for the C library's function. A read from the start of a directory begins a
// listing; a failing listing gives its first entries and then fails, and the directory's position
// is left after the last entry given, as a device that fails part-way leaves it.

extern "C" ssize_t getdents64(int fd, void* buffer, size_t length) {
  using namespace dovrane::test;
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("getdents64");
  ListingFault::State* fault = fault_on(fd);
  if (!fault) return real(fd, buffer, length);
  if (::lseek(fd, 0, SEEK_CUR) == 0) {
    ++fault->listings;
    fault->failing.erase(fd);
    if (fault->failures_left != 0) {
      fault->failing[fd] = 0;
      if (fault->failures_left > 0) --fault->failures_left;
    }
  }
  const auto listing = fault->failing.find(fd);
  if (listing == fault->failing.end()) return real(fd, buffer, length);
  std::size_t& given = listing->second;
  if (given == fault->entries_first) {
    errno = fault->error;
    return -1;
  }
  const ssize_t got = real(fd, buffer, length);
  if (got <= 0) return got;
  // Keep only the entries still to be given before the failure.
  auto* bytes = static_cast<char*>(buffer);
  ssize_t kept = 0;
  off_t after_kept = 0;
  while (kept < got && given < fault->entries_first) {
    const auto* entry = reinterpret_cast<const dirent64*>(bytes + kept);
    kept += entry->d_reclen;
    after_kept = static_cast<off_t>(entry->d_off);
    ++given;
  }
  if (kept < got) ::lseek(fd, after_kept, SEEK_SET);
  return kept;
}
