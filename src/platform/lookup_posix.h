// Finding names on a POSIX file system, whose names are case-sensitive, for a program whose names
// are not. A component stands for one entry of its directory: the entry spelled exactly as given;
// otherwise the all-lower-case spelling (the one Dovrane creates, and the only one that a directory
// which may be searched but not listed can offer); otherwise the first entry in byte order that
// matches when ASCII letter case is ignored, from the directory's listing. Nothing is kept from one
// look-up to the next: each asks the file system afresh.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace dovrane {

// The all-lower-case spelling of a name (ASCII letters only).
std::string lower_case(std::string_view name);

// The names that a directory holds, in byte order, or the errno that says why they could not all
// be read.
struct Listing {
  std::vector<std::string> names;
  int error = 0;
  bool part_way = false;  // the directory was opened, and reading it failed
};

// Reads the whole listing of the directory that `directory_fd` stands for (any descriptor of it,
// O_PATH included). A listing that fails part-way gives the failure, never the names read so far;
// an interrupted one starts again.
Listing list_directory(int directory_fd);

// What the look-up of one name found: the spelling of its entry, none, or a failure.
struct Entry {
  std::string name;                  // empty: the directory holds no entry for the name
  std::optional<ErrorNumber> error;  // the look-up failed; `name` is empty
};

// The entry of `listing` that `name` stands for by the rule above. A directory that may be searched
// but not listed (EACCES or EPERM on opening its listing) offers no other spelling.
Entry entry_in_listing(const Listing& listing, std::string_view name);

// Opens the directory that `components` name below `start_fd` (a directory descriptor, or
// AT_FDCWD), looking each up by the rule above; `start_path` is where `start_fd` is ("/" or ".")
// when it is not a descriptor of ours, for the look-ups that go by path. A missing component, or
// one that is not a directory, is "Path not found". Returns the descriptor, readable where the
// directory may be read and O_PATH where it may only be searched (`searchable_only` says which),
// or the failure.
struct OpenedDirectory {
  int fd = -1;
  bool searchable_only = false;
  std::optional<ErrorNumber> error;
};
OpenedDirectory open_directory_at(int start_fd, const char* start_path,
                                  std::span<const std::string> components);

}  // namespace dovrane
