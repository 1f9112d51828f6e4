#include "platform/lookup_posix.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace dovrane {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_case(std::string name) {
  for (char& c : name) c = lower(c);
  return name;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The POSIX path where `path` starts: the working directory or the root.
std::string start_of(const ResolvedPath& path) {
  return path.from_working_directory ? "." : "/";
}

// lstat, or stat when `follow` is set; 0 or the errno.
int status_of(const std::string& path, bool follow, struct stat& info) {
  int result;
  do {
    result = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

Listing list_directory(const std::string& directory) {
  for (;;) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
    if (!dir) {
      if (errno == EINTR) continue;
      return {{}, errno, false};
    }
    Listing listing;
    int error = 0;
    for (;;) {
      // readdir gives NULL both at the end and on a failure; only errno tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        error = errno;
        break;
      }
      listing.names.emplace_back(entry->d_name);
    }
    if (error == 0) return listing;
    if (error != EINTR) return {{}, error, true};
  }
}

std::string Found::path() const {
  return join(directory, name);
}

std::string PathLookUp::first_guess(const ResolvedPath& path) const {
  std::string exact = start_of(path);
  std::string guess = exact;
  for (const std::string& component : path.components) {
    exact = join(exact, component);
    auto known = directories_.find(exact);
    guess = known == directories_.end() ? join(guess, component) : known->second;
  }
  return guess;
}

Found PathLookUp::find(const ResolvedPath& path, FileOperation operation,
                       const std::string& missing) {
  Found found;
  // A path without components is where it starts, a directory: not a file.
  if (path.components.empty()) {
    found.error = ErrorNumber::path_file_access_error;
    return found;
  }
  std::string exact = start_of(path);
  found.directory = exact;
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    exact = join(exact, path.components[i]);
    auto known = directories_.find(exact);
    if (known == directories_.end()) {
      const Entry entry = directory_for(found.directory, path.components[i], operation);
      if (entry.error) {
        found.error = entry.error;
        return found;
      }
      known = directories_.emplace(exact, join(found.directory, entry.name)).first;
    }
    found.directory = known->second;
  }

  const std::string& name = path.components.back();
  const Entry entry =
      entry_for(found.directory, name, join(found.directory, name) == missing, operation);
  found.error = entry.error;
  found.exists = !entry.name.empty();
  found.name = found.exists ? entry.name : name;
  return found;
}

void PathLookUp::created(const Found& found) {
  if (auto listed = listings_.find(found.directory); listed != listings_.end())
    listed->second.insert(found.name);
}

PathLookUp::Entry PathLookUp::entry_for(const std::string& directory, const std::string& name,
                                        bool exact_is_missing, FileOperation operation) {
  // The two likely spellings cost one lstat each and no listing.
  const std::string lower = lower_case(name);
  std::vector<std::string> likely;
  if (!exact_is_missing) likely.push_back(name);
  if (lower != name) likely.push_back(lower);
  for (const std::string& spelling : likely) {
    struct stat info;
    const int error = status_of(join(directory, spelling), false, info);
    if (error == 0) return {spelling, info.st_mode, std::nullopt};
    if (error != ENOENT) return {{}, 0, error_number_for(error, operation)};
  }

  auto listed = listings_.find(directory);
  if (listed == listings_.end()) {
    Listing listing = list_directory(directory);
    if (listing.error != 0) {
      // A directory that may be searched but not listed offers no other spelling.
      if (!listing.part_way && (listing.error == EACCES || listing.error == EPERM)) return {};
      return {{}, 0, error_number_for(listing.error, FileOperation::list_directory)};
    }
    listed =
        listings_
            .emplace(directory, std::set<std::string>(listing.names.begin(), listing.names.end()))
            .first;
  }
  const std::set<std::string>& names = listed->second;
  // The exact or the lower-case spelling may still be listed (a dangling symbolic link, or an
  // entry made since); the rule's order holds for them too.
  for (const std::string& spelling : {name, lower})
    if (names.count(spelling) != 0) return {spelling, 0, std::nullopt};
  for (const std::string& candidate : names)  // in byte order
    if (equal_ignoring_case(candidate, name)) return {candidate, 0, std::nullopt};
  return {};
}

PathLookUp::Entry PathLookUp::directory_for(const std::string& directory, const std::string& name,
                                            FileOperation operation) {
  const Entry entry = entry_for(directory, name, false, operation);
  if (entry.error) return entry;
  if (entry.name.empty()) return {{}, 0, ErrorNumber::path_not_found};
  if (S_ISDIR(entry.mode)) return entry;
  // A symbolic link, or an entry known from a listing only, is followed to see what it is.
  struct stat info;
  const int error = status_of(join(directory, entry.name), true, info);
  if (error == 0 && S_ISDIR(info.st_mode)) return entry;
  if (error == 0 || error == ENOENT || error == ENOTDIR)
    return {{}, 0, ErrorNumber::path_not_found};
  return {{}, 0, error_number_for(error, operation)};
}

}  // namespace dovrane
