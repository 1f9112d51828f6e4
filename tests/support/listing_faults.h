// Directory listings that fail as a failing device makes them fail: for one directory, getdents64
// gives some of its entries and then fails with errno set.
//
// In a test program that uses ListingFault, this library's getdents64 stands in for the C
// library's (it is defined in listing_faults.cpp and calls the C library's own), so the faults
// reach the code under test in the same process. A child process gets the same through the
// preloaded library `dovrane_failing_listing`, told by listing_fault_environment.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace dovrane::test {

struct FailingListing {
  std::string directory;          // the directory whose listings fail, by any path to it
  int error = 0;                  // the errno of the failing read; 0: no failure, only counting
  std::size_t entries_first = 0;  // the entries that a failing listing gives before it fails
  int times = 0;                  // the listings that fail, from the next one on; 0: every one
};

// While it lives, the listings of the directory by this process are counted and fail as `failing`
// says. Several may live at once, each for its own directory.
class ListingFault {
 public:
  explicit ListingFault(const FailingListing& failing);
  ~ListingFault();
  ListingFault(const ListingFault&) = delete;
  ListingFault& operator=(const ListingFault&) = delete;

  // The listings of the directory begun (a read from its start) since this object was made.
  int listings() const;

  struct State;  // what the stand-in for getdents64 works with

 private:
  std::unique_ptr<State> state_;
};

// The environment entries that make a child process's listings fail as `failing` says, with the
// preloaded library at `library`.
std::vector<std::string> listing_fault_environment(const FailingListing& failing,
                                                   const std::string& library);

// For the preloaded library: starts the fault that the environment describes, if any.
void start_listing_fault_from_environment();

}  // namespace dovrane::test
