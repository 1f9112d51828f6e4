#include "platform/lookup_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/descriptors_posix.h"
#include "platform/error_mapping.h"

namespace dovrane {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// fstatat without following a last symbolic link; 0 or the errno.
int entry_status(int directory_fd, const char* name, struct stat& info) {
  int result;
  do {
    result = ::fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// The error number of a failure to search a directory, or to open a directory on the way.
ErrorNumber search_failure(int error) {
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) return ErrorNumber::path_not_found;
  return error_number_for(error, FileOperation::open_read);
}

// The entry that `name` stands for in the directory `directory_fd`, by the rule.
Entry find_entry(int directory_fd, const std::string& name) {
  const std::string lower_name = lower_case(name);
  for (const std::string* spelling : {&name, &lower_name}) {
    if (spelling == &lower_name && lower_name == name) break;
    struct stat info;
    const int error = entry_status(directory_fd, spelling->c_str(), info);
    if (error == 0) return {*spelling, std::nullopt};
    if (error != ENOENT) return {{}, search_failure(error)};
  }
  return entry_in_listing(list_directory(directory_fd), name);
}

// Opens the directory `path` below `at` for reading its listing and syncing it, or, where it may
// only be searched, as O_PATH; -1 with errno set when neither can be had.
int open_directory_descriptor(int at, const char* path, bool& searchable_only) {
  searchable_only = false;
  int fd = open_descriptor_at(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = open_descriptor_at(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    searchable_only = fd >= 0;
  }
  return fd;
}

// The directories on the way of a host's path are nearly always spelled on disk as given or in
// lower case: each exact spelling is tried (one lstat) inside the lower-case spellings of those
// before it where theirs was missing, and one open of the whole path found then proves that
// those exist. Gives the path to open, or nothing where that does not settle it (a name with no
// other spelling, or any other answer than a missing entry): the careful walk decides then. An
// exact entry that is no directory wins and makes the path "Path not found".
struct Guess {
  std::optional<std::string> path;
  std::optional<ErrorNumber> error;
};

Guess guess_directory(int start_fd, const char* start_path, std::span<const std::string> names) {
  std::string path = start_path;
  for (const std::string& name : names) {
    if (!path.empty() && path.back() != '/') path += '/';
    const std::size_t at = path.size();
    path += name;
    struct stat info;
    const int error = entry_status(start_fd, path.c_str(), info);
    if (error == 0) {
      if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))
        return {std::nullopt, ErrorNumber::path_not_found};
      continue;
    }
    bool other_spelling = false;
    for (std::size_t k = at; k < path.size(); ++k) {
      const char lowered = lower(path[k]);
      other_spelling = other_spelling || lowered != path[k];
      path[k] = lowered;
    }
    if (error != ENOENT || !other_spelling) return {};
  }
  if (path.empty()) path.push_back('.');
  return {std::move(path), std::nullopt};
}

}  // namespace

std::string lower_case(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) c = lower(c);
  return lowered;
}

Listing list_directory(int directory_fd) {
  // Read straight from the kernel into one buffer, which for a game directory is one read and the
  // empty read that ends the listing.
  constexpr std::size_t kBuffer = 16 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    const int fd = open_descriptor_at(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {{}, errno, false};
    Listing listing;
    ssize_t got;
    while ((got = ::getdents64(fd, buffer.get(), kBuffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.names.emplace_back(name);
      }
    }
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (error == 0) {
      std::sort(listing.names.begin(), listing.names.end());
      return listing;
    }
    if (error != EINTR) return {{}, error, true};
  }
}

Entry entry_in_listing(const Listing& listing, std::string_view name) {
  if (listing.error != 0) {
    // A directory that may be searched but not listed offers no other spelling.
    if (!listing.part_way && (listing.error == EACCES || listing.error == EPERM)) return {};
    return {{}, error_number_for(listing.error, FileOperation::list_directory)};
  }
  const std::vector<std::string>& names = listing.names;
  // The exact or the lower-case spelling may be listed though a look-up found it missing (a
  // dangling symbolic link, or an entry made since); the rule's order holds for them too.
  for (const std::string& spelling : {std::string(name), lower_case(name)})
    if (std::binary_search(names.begin(), names.end(), spelling)) return {spelling, std::nullopt};
  for (const std::string& candidate : names)  // in byte order
    if (equal_ignoring_case(candidate, name)) return {candidate, std::nullopt};
  return {};
}

OpenedDirectory open_directory_at(int start_fd, const char* start_path,
                                  std::span<const std::string> components) {
  OpenedDirectory opened;
  const Guess guess = guess_directory(start_fd, start_path, components);
  if (guess.error) return {-1, false, guess.error};
  if (guess.path) {
    opened.fd = open_directory_descriptor(start_fd, guess.path->c_str(), opened.searchable_only);
    if (opened.fd >= 0) return opened;
    // A guess that was wrong (a lower-case spelling that is missing, or no directory) is for the
    // careful walk to settle; any other failure is the open's.
    if (errno != ENOENT && errno != ENOTDIR) return {-1, false, search_failure(errno)};
  }

  // The careful walk: one component at a time, each looked up in the directory opened before it.
  const std::string start = *start_path ? start_path : ".";
  int current = open_descriptor_at(start_fd, start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return {-1, false, search_failure(errno)};
  for (const std::string& component : components) {
    const Entry entry = find_entry(current, component);
    std::optional<ErrorNumber> failure = entry.error;
    int next = -1;
    if (!failure && entry.name.empty()) failure = ErrorNumber::path_not_found;
    if (!failure) {
      next = open_descriptor_at(current, entry.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) failure = search_failure(errno);
    }
    ::close(current);
    if (failure) return {-1, false, failure};
    current = next;
  }
  opened.fd = open_directory_descriptor(current, ".", opened.searchable_only);
  const int error = errno;
  ::close(current);
  if (opened.fd < 0) return {-1, false, search_failure(error)};
  return opened;
}

}  // namespace dovrane
