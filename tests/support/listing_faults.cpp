#include "support/listing_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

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
  // The failing listings in progress, with the entries that each has given.
  std::map<DIR*, std::size_t> failing = {};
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

// The fault on the directory that `dir` lists, if any.
ListingFault::State* fault_on(DIR* dir) {
  struct stat info;
  if (active_faults().empty() || ::fstat(::dirfd(dir), &info) != 0) return nullptr;
  for (ListingFault::State* fault : active_faults())
    if (fault->device == info.st_dev && fault->inode == info.st_ino) return fault;
  return nullptr;
}

// The fault whose listing `dir` is, if it is one that fails.
ListingFault::State* failing(DIR* dir) {
  for (ListingFault::State* fault : active_faults())
    if (fault->failing.count(dir) != 0) return fault;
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

extern "C" DIR* opendir(const char* name) {
  using namespace dovrane::test;
  static const auto real = next<DIR* (*)(const char*)>("opendir");
  DIR* dir = real(name);
  if (!dir) return dir;
  if (ListingFault::State* fault = fault_on(dir)) {
    ++fault->listings;
    if (fault->failures_left != 0) {
      fault->failing[dir] = 0;
      if (fault->failures_left > 0) --fault->failures_left;
    }
  }
  return dir;
}

extern "C" dirent* readdir(DIR* dir) {
  using namespace dovrane::test;
  static const auto real = next<dirent* (*)(DIR*)>("readdir");
  if (ListingFault::State* fault = failing(dir)) {
    std::size_t& given = fault->failing[dir];
    if (given == fault->entries_first) {
      errno = fault->error;
      return nullptr;
    }
    ++given;
  }
  return real(dir);
}

extern "C" int closedir(DIR* dir) {
  using namespace dovrane::test;
  static const auto real = next<int (*)(DIR*)>("closedir");
  if (ListingFault::State* fault = failing(dir)) fault->failing.erase(dir);
  return real(dir);
}
