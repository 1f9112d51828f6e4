// Finding a file on a POSIX file system, whose names are case-sensitive, for a program whose names
// are not. Each component of a path stands for one entry of its directory: the entry spelled
// exactly as given; otherwise the all-lower-case spelling (the one Dovrane creates, and the only
// one that a directory which may be searched but not listed can offer); otherwise the first entry
// in byte order that matches when ASCII letter case is ignored, from the directory's listing.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/error_mapping.h"
#include "platform/platform.h"

namespace dovrane {

// The names that a directory holds, or the errno that says why they could not all be read.
struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> regular_files;  // those of the names that the listing gave as such
  int error = 0;
  bool part_way = false;  // the directory was opened, and reading it failed
};

// Reads the whole listing of `directory` (a POSIX path). A listing that fails part-way gives the
// failure, never the names read so far; an interrupted one starts again.
Listing list_directory(const std::string& directory);

// What a look-up found for a path.
struct Found {
  std::string directory;  // the POSIX path of the directory that holds the file, as found
  std::string name;       // the file's entry in it; the last component as given when there is none
  bool exists = false;    // whether the directory holds such an entry
  std::optional<ErrorNumber> error;  // the look-up failed; nothing else is set

  std::string path() const;
};

// The look-ups of one run. What they find is kept, so that no directory is searched or listed
// twice: this assumes that nothing renames or removes the directories on the way while the run
// lasts. Failures are not kept.
class PathLookUp {
 public:
  // The POSIX path of `path` spelled as given, except for the directories on the way that this
  // run has found spelled otherwise: the path to open before anything is looked up.
  std::string first_guess(const ResolvedPath& path);
  // The same into `guess`, whose room is used again. False where a directory on the way that this
  // run has not found yet is spelled with an upper-case letter: a path typed on the command line
  // comes in upper case, and a directory on POSIX is seldom spelled so, so that the guess would
  // most likely be missing (find() tries that spelling too, a component at a time).
  bool first_guess(const ResolvedPath& path, std::string& guess);

  // Looks `path` up component by component. A missing or non-directory component before the last
  // is "Path not found"; a failure to search a directory is classified as `operation` says, one to
  // list it as a listing. `missing` is a path that an open has just found missing: the last
  // component is not looked up again by that spelling.
  Found find(const ResolvedPath& path, FileOperation operation, const std::string& missing = {});

  // The program has created the file that `found` names; a kept listing of its directory now
  // holds it.
  void created(const Found& found);

  // Whether `path`, a POSIX path as an open uses it, is an entry that this run's listing of its
  // directory gave as a regular file (not a symbolic link). The listing may be out of date by
  // now: the answer spares a stat only where nothing is read from the file.
  bool listed_as_regular_file(const std::string& path) const;

 private:
  struct Entry {
    std::string name;  // empty: the directory holds no entry for the component
    mode_t mode = 0;   // the entry's type as lstat gives it; 0 when known from a listing only
    std::optional<ErrorNumber> error;
  };

  // Finds the directories on the way of `path` that are spelled on disk as given or in lower case,
  // as a host's directories usually are, with one lstat per directory and one more: the exact
  // spelling of each is tried inside the lower-case spelling of those before it, where theirs was
  // missing, and a stat of the whole path found then shows that those exist. Keeps only what that
  // proves; find() looks up the rest one by one.
  void find_directories_at_once(const ResolvedPath& path);
  // The entry of `directory` that stands for `name`, by the rule above.
  Entry entry_for(const std::string& directory, const std::string& name, bool exact_is_missing,
                  FileOperation operation);
  // The same for a directory on the way, which must be one.
  Entry directory_for(const std::string& directory, const std::string& name,
                      FileOperation operation);

  // Each directory on the way, by its POSIX path spelled as given, with the POSIX path found.
  std::map<std::string, std::string> directories_;
  // The names that each listed directory held, plus the files created in it since, in byte order.
  std::map<std::string, std::vector<std::string>> listings_;
  // The names of regular files in each listed directory, in byte order.
  std::map<std::string, std::vector<std::string>> regular_files_;
  // The directory of the last path whose directories were all known, and where it was found.
  struct KnownDirectory {
    ResolvedPath path;
    std::string found;
  };
  std::optional<KnownDirectory> last_directory_;
};

}  // namespace dovrane
