#include "platform/lookup_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/descriptors_posix.h"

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

// Appends the component `name` to the POSIX path `path`.
void append_component(std::string& path, std::string_view name) {
  if (path.back() != '/') path += '/';
  path += name;
}

std::string join(const std::string& directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path = directory;
  append_component(path, name);
  return path;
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
  // Read straight from the kernel into one buffer, which for a game directory is one read and the
  // empty read that ends the listing.
  constexpr std::size_t kBuffer = 16 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    const int fd = open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {{}, {}, errno, false};
    Listing listing;
    // Room for a game directory's files, so that the lists are allocated once.
    listing.names.reserve(32);
    listing.regular_files.reserve(32);
    ssize_t got;
    while ((got = ::getdents64(fd, buffer.get(), kBuffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.names.emplace_back(name);
        if (entry->d_type == DT_REG) listing.regular_files.emplace_back(name);
      }
    }
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (error == 0) return listing;
    if (error != EINTR) return {{}, {}, error, true};
  }
}

std::string Found::path() const {
  return join(directory, name);
}

std::string PathLookUp::first_guess(const ResolvedPath& path) {
  std::string guess;
  first_guess(path, guess);
  return guess;
}

bool PathLookUp::first_guess(const ResolvedPath& path, std::string& guess) {
  const std::size_t directories = path.components.empty() ? 0 : path.components.size() - 1;
  const auto on_the_way = [&](const ResolvedPath& other) {
    return other.from_working_directory == path.from_working_directory &&
           other.components.size() == directories + 1 &&
           std::equal(path.components.begin(),
                      path.components.begin() + static_cast<std::ptrdiff_t>(directories),
                      other.components.begin());
  };
  bool likely = true;
  if (last_directory_ && on_the_way(last_directory_->path)) {
    // The directory of the last open: most opens of a run are in the game directory.
    guess = last_directory_->found;
  } else {
    std::size_t length = 1;
    for (const std::string& component : path.components) length += component.size() + 1;
    std::string exact = start_of(path);
    exact.reserve(length);
    guess = exact;
    // The directories on the way as far as they are known, spelled as given after that.
    bool all_known = true;
    for (std::size_t i = 0; i < directories; ++i) {
      append_component(exact, path.components[i]);
      if (auto known = directories_.find(exact); known != directories_.end()) {
        guess = known->second;
      } else {
        all_known = false;
        append_component(guess, path.components[i]);
        likely = likely && std::none_of(path.components[i].begin(), path.components[i].end(),
                                        [](char c) { return c >= 'A' && c <= 'Z'; });
      }
    }
    if (all_known && directories > 0) last_directory_ = KnownDirectory{path, guess};
  }
  if (!path.components.empty()) append_component(guess, path.components.back());
  return likely;
}

Found PathLookUp::find(const ResolvedPath& path, FileOperation operation,
                       const std::string& missing) {
  Found found;
  // A path without components is where it starts, a directory: not a file.
  if (path.components.empty()) {
    found.error = ErrorNumber::path_file_access_error;
    return found;
  }
  find_directories_at_once(path);
  std::string exact = start_of(path);
  found.directory = exact;
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    append_component(exact, path.components[i]);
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

void PathLookUp::find_directories_at_once(const ResolvedPath& path) {
  std::string exact = start_of(path);  // the directories on the way, spelled as given
  std::string found = exact;           // where they are, some of them not proven yet
  // Where the directories taken in lower case end in `exact` and in `found`: the prefixes that
  // their exact spelling was missing from, not yet proven to exist.
  std::vector<std::pair<std::size_t, std::size_t>> unproven;
  const auto keep_unproven = [&] {
    for (const auto& [given, at] : unproven)
      directories_.emplace(exact.substr(0, given), found.substr(0, at));
    unproven.clear();
  };
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    const std::string& name = path.components[i];
    append_component(exact, name);
    if (auto known = directories_.find(exact); known != directories_.end()) {
      found = known->second;
      continue;
    }
    append_component(found, name);
    struct stat info;
    const int error = status_of(found, false, info);
    if (error == 0) {
      // The entry spelled as given wins; it could be reached, so everything before it exists.
      keep_unproven();
      if (!S_ISDIR(info.st_mode)) return;
      directories_.emplace(exact, found);
      continue;
    }
    // Any other answer, or a name with no other spelling, is for find() to judge.
    const std::size_t name_at = found.size() - name.size();
    for (std::size_t k = name_at; k < found.size(); ++k) found[k] = lower(found[k]);
    if (error != ENOENT || found.compare(name_at, name.size(), name) == 0) break;
    unproven.emplace_back(exact.size(), found.size());
  }
  if (unproven.empty()) return;
  // The lower-case spellings hold only if the last of them is a directory that can be reached.
  found.resize(unproven.back().second);
  struct stat info;
  if (status_of(found, true, info) == 0 && S_ISDIR(info.st_mode)) keep_unproven();
  // Otherwise none is kept but those that a later success proved.
}

void PathLookUp::created(const Found& found) {
  if (auto listed = listings_.find(found.directory); listed != listings_.end()) {
    std::vector<std::string>& names = listed->second;
    const auto at = std::lower_bound(names.begin(), names.end(), found.name);
    if (at == names.end() || *at != found.name) names.insert(at, found.name);
  }
}

bool PathLookUp::listed_as_regular_file(const std::string& path) const {
  if (regular_files_.empty()) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  const auto listed = regular_files_.find(directory);
  return listed != regular_files_.end() &&
         std::binary_search(listed->second.begin(), listed->second.end(),
                            std::string_view(path).substr(slash + 1));
}

PathLookUp::Entry PathLookUp::entry_for(const std::string& directory, const std::string& name,
                                        bool exact_is_missing, FileOperation operation) {
  // The two likely spellings cost one lstat each and no listing.
  const std::string lower = lower_case(name);
  std::string likely = join(directory, name);
  const std::size_t name_at = likely.size() - name.size();
  for (const std::string* spelling : {&name, &lower}) {
    if ((spelling == &name && exact_is_missing) || (spelling == &lower && lower == name)) continue;
    likely.replace(name_at, spelling->size(), *spelling);  // the two are of one length
    struct stat info;
    const int error = status_of(likely, false, info);
    if (error == 0) return {*spelling, info.st_mode, std::nullopt};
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
    std::sort(listing.names.begin(), listing.names.end());
    std::sort(listing.regular_files.begin(), listing.regular_files.end());
    regular_files_[directory] = std::move(listing.regular_files);
    listed = listings_.emplace(directory, std::move(listing.names)).first;
  }
  const std::vector<std::string>& names = listed->second;
  // The exact or the lower-case spelling may still be listed (a dangling symbolic link, or an
  // entry made since); the rule's order holds for them too.
  for (const std::string& spelling : {name, lower})
    if (std::binary_search(names.begin(), names.end(), spelling))
      return {spelling, 0, std::nullopt};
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
