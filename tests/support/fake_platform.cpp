/*
 * Keeps a file system in memory and answers open, read, write, sync, lock and close calls on it,
 * with faults injected on request. Files and directories are nodes keyed by their path components,
 * and numbered handles refer to nodes by path. Calls that can be made to fail pass through
 * fault_for, which counts them and may return an error to report or throw a simulated crash. Each
 * file holds its current bytes beside the last synced ones and the writes made since, so that the
 * contents after a power cut can be worked out. After a crash, calls on files and directories are
 * refused until restart clears the handles, faults and logs but keeps the files.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dovrane::test {

namespace {

// Empty components are dropped, so leading, doubled and trailing slashes do not matter: "/a//b/"
// gives a and b, and "/" gives an empty list, which stands for the root.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    if (slash > 0) components.emplace_back(path.substr(0, slash));
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
  return components;
}

// Inverse of split, always with a leading slash; the empty list gives "/".
std::string join(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) (path += '/') += component;
  return path.empty() ? "/" : path;
}

// Changes ASCII letters only and ignores the locale, so bytes above 127 match only themselves.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Whether `path` ends in the components of `suffix`, letter case ignored; an empty suffix matches.
bool ends_in(const std::vector<std::string>& path, std::string_view suffix) {
  // Whole components are compared from the end: "dir/FILE.DAT" matches /x/dir/file.dat, but
  // "LE.DAT" does not.
  const std::vector<std::string> tail = split(suffix);
  if (tail.size() > path.size()) return false;
  return std::equal(
      tail.begin(), tail.end(), path.end() - static_cast<std::ptrdiff_t>(tail.size()),
      [](const std::string& a, const std::string& b) { return same_ignoring_case(a, b); });
}

OpenResult refused(ErrorNumber error) {
  return {-1, Access::read_only, error, std::nullopt};
}

// The largest file that file() and files() hand out whole.
constexpr std::uint64_t kLargestWhole = std::uint64_t{64} << 20;

}  // namespace

// Keeps the extents disjoint and never touching, which read relies on. With extents [0,4) and
// [6,8), two bytes written at 4 touch both, and the three become one extent [0,8).
void SparseBytes::write(std::uint64_t offset, std::string_view bytes) {
  if (bytes.empty()) return;
  std::uint64_t start = offset;
  const std::uint64_t end = offset + bytes.size();
  // The extents that overlap or touch [offset, end) are merged with the new bytes into one.
  auto first = extents_.upper_bound(offset);
  // upper_bound skips an extent that starts at or before offset, so the one before must be looked
  // at too; it joins the merge if it reaches offset or ends exactly there.
  if (first != extents_.begin()) {
    auto before = std::prev(first);
    if (before->first + before->second.size() >= offset) first = before;
  }
  auto last = first;
  while (last != extents_.end() && last->first <= end) ++last;
  std::string merged;
  if (first != last) {
    start = std::min(start, first->first);
    const auto& tail = *std::prev(last);
    // The last extent merged may reach past the end of the new bytes, so the larger of the two
    // ends sets the length and its tail is kept.
    merged.assign(std::max(end, tail.first + tail.second.size()) - start, '\0');
    for (auto it = first; it != last; ++it)
      merged.replace(it->first - start, it->second.size(), it->second);
  } else {
    merged.assign(bytes.size(), '\0');
  }
  // The new bytes go in after the old extents, so that they win wherever the two overlap.
  merged.replace(offset - start, bytes.size(), bytes);
  extents_.erase(first, last);
  extents_.emplace(start, std::move(merged));
  // The size only grows: a write inside the file leaves it as it is.
  size_ = std::max(size_, end);
}

// Gaps between extents read as zero bytes. The result is cut at the end of the file, so it may be
// shorter than count, and it is empty from the end onwards.
std::string SparseBytes::read(std::uint64_t offset, std::size_t count) const {
  if (offset >= size_) return {};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  std::string bytes(n, '\0');
  const std::uint64_t end = offset + n;
  auto it = extents_.upper_bound(offset);
  // Steps back to the extent that starts at or before offset. It may end before offset, in which
  // case from is not below to and the loop skips it.
  if (it != extents_.begin()) --it;
  for (; it != extents_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max(offset, it->first);
    const std::uint64_t to = std::min(end, it->first + it->second.size());
    if (from < to) bytes.replace(from - offset, to - from, it->second, from - it->first, to - from);
  }
  return bytes;
}

std::string SparseBytes::whole() const {
  if (size_ > kLargestWhole) throw std::length_error("a file too large to hold whole");
  return read(0, static_cast<std::size_t>(size_));
}

// Makes a node for every prefix of the path: "/a/b" gives /a and /a/b. The root never gets a node,
// so lookups must treat the empty path apart.
void FakePlatform::add_directory(std::string_view path) {
  Path at;
  for (std::string& component : split(path)) {
    at.push_back(std::move(component));
    nodes_[at].directory = true;
  }
}

void FakePlatform::make_unlistable(std::string_view path) {
  add_directory(path);
  unlistable_.insert(split(path));
}

// The path must have at least one component. The bytes are stored both as current and as synced
// contents with nothing pending, so the file survives a power cut whole. A file already at that
// path is replaced.
void FakePlatform::add_file(std::string_view path, std::string bytes, Mode mode) {
  Path at = split(path);
  add_directory(join(Path(at.begin(), at.end() - 1)));
  SparseBytes data(bytes);
  nodes_[at] = Node{false, data, mode, data, {}};
}

// Looks the path up from the root in its exact letter case, unlike open, which ignores case.
// Nothing is counted and no fault applies.
std::optional<std::string> FakePlatform::file(std::string_view path) const {
  auto found = nodes_.find(split(path));
  if (found == nodes_.end() || found->second.directory) return std::nullopt;
  return found->second.data.whole();
}

std::optional<std::uint64_t> FakePlatform::file_size(std::string_view path) const {
  auto found = nodes_.find(split(path));
  if (found == nodes_.end() || found->second.directory) return std::nullopt;
  return found->second.data.size();
}

std::optional<std::string> FakePlatform::file_range(std::string_view path, std::uint64_t offset,
                                                    std::size_t count) const {
  auto found = nodes_.find(split(path));
  if (found == nodes_.end() || found->second.directory) return std::nullopt;
  return found->second.data.read(offset, count);
}

std::map<std::string, std::string> FakePlatform::files() const {
  std::map<std::string, std::string> all;
  for (const auto& [path, node] : nodes_)
    if (!node.directory) all[join(path)] = node.data.whole();
  return all;
}

// Only computes the outcome; the nodes stay as they are. File names are not at risk here: a file
// created but never synced is still listed, with whatever writes persisted.
std::map<std::string, std::string> FakePlatform::files_after_power_loss(
    const Persists& persists) const {
  std::map<std::string, std::string> all;
  for (const auto& [path, node] : nodes_) {
    if (node.directory) continue;
    all[join(path)] = kept_by_power_loss(path, node, persists).whole();
  }
  return all;
}

SparseBytes FakePlatform::kept_by_power_loss(const Path& path, const Node& node,
                                             const Persists& persists) {
  const std::string name = join(path);
  // Starts from the last synced contents and replays the chosen pending writes in their original
  // order. With "AAAA" synced and "BB" at 0 and "CC" at 1 pending, keeping only the second gives
  // "ACCA". If a write past the end persists and an earlier one does not, the gap reads as zeros.
  SparseBytes kept = node.synced;
  for (const Write& write : node.pending)
    if (persists(name, write.offset, write.bytes)) kept.write(write.offset, write.bytes);
  return kept;
}

// With a null power_loss only the process ends: files keep their current data, and writes not yet
// synced stay pending for a later power cut. Otherwise what survives becomes the new synced state.
// The current directory, the unlistable set and the handle counter are not reset, so an old handle
// number is not given out again.
void FakePlatform::restart(const Persists* power_loss) {
  for (auto& [path, node] : nodes_) {
    if (node.directory) continue;
    if (power_loss) {
      node.data = kept_by_power_loss(path, node, *power_loss);
      node.synced = node.data;
      node.pending.clear();
    }
  }
  handles_.clear();
  directories_.clear();
  faults_.clear();
  calls_.clear();
  hits_.clear();
  crashed_ = false;
  open_at_exit_.clear();
  out_.clear();
  err_.clear();
  stdout_writes_.clear();
  key_waits_.clear();
  lock_waits_.clear();
}

// The directory is not checked here; a missing one shows only when open_directory walks through
// it.
void FakePlatform::set_current_directory(std::string_view path) {
  current_ = split(path);
}

// One entry per open handle, so a file opened twice is listed twice.
std::vector<std::string> FakePlatform::open_files() const {
  std::vector<std::string> paths;
  for (const auto& [number, open] : handles_) paths.push_back(join(open.path));
  return paths;
}

void FakePlatform::set_terminals(bool stdin_terminal, bool stdout_terminal) {
  stdin_terminal_ = stdin_terminal;
  stdout_terminal_ = stdout_terminal;
}

// An occurrence of 0 in the match hits each matching call; N hits only the Nth one counted since
// the fault was added.
void FakePlatform::fail(Call call, Match where, ErrorNumber error) {
  faults_.push_back({Fault::Kind::error, call, std::move(where), error, 0, 0});
}

void FakePlatform::short_write(Match where, std::size_t stored) {
  faults_.push_back(
      {Fault::Kind::short_write, Call::write, std::move(where), ErrorNumber::disk_full, stored, 0});
}

void FakePlatform::crash(Call call, Match where) {
  faults_.push_back(
      {Fault::Kind::crash, call, std::move(where), ErrorNumber::device_io_error, 0, 0});
}

int FakePlatform::calls(Call call) const {
  auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

// Must run once per simulated call and before the call changes anything, since it advances the
// counters and a crash has to leave the call undone. The pointer returned points into faults_ and
// is valid only until that list changes.
const FakePlatform::Fault* FakePlatform::fault_for(Call call, const Path& path) {
  ++calls_[call];
  const Fault* hit = nullptr;
  for (Fault& fault : faults_) {
    if (fault.call != call || !ends_in(path, fault.where.path)) continue;
    // Counts even when another fault has already been chosen. With one fault on occurrence 1 and
    // another on occurrence 2 of the same call, the second call therefore hits the second fault.
    // If several apply at once, the one added first wins.
    ++fault.seen;
    if (!hit && (fault.where.occurrence == 0 || fault.seen == fault.where.occurrence)) hit = &fault;
  }
  if (hit) hits_.push_back({call, join(path)});
  if (hit && hit->kind == Fault::Kind::crash) {
    crashed_ = true;
    throw FakeCrash{};
  }
  return hit;
}

// Tries the name as given, then in lower case, and only then searches the directory ignoring case.
// For "Mess.Ext" that is "Mess.Ext", "mess.ext", then a listing that would find "MESS.EXT". An
// empty result without an error means not found.
FakePlatform::Found FakePlatform::find(const Path& directory, const std::string& name) {
  std::string lower_name = name;
  for (char& c : lower_name) c = lower(c);
  for (const std::string& spelling : {name, lower_name}) {
    Path entry = directory;
    entry.push_back(spelling);
    if (nodes_.count(entry) != 0) return {entry, std::nullopt};
  }
  // Without a listing, a name in some other letter case cannot be found and counts as absent. This
  // returns before fault_for, so no list call is counted.
  if (unlistable_.count(directory) != 0) return {};
  if (const Fault* fault = fault_for(Call::list, directory)) return {std::nullopt, fault->error};
  // Map order puts the entries of one directory in byte order of their names.
  for (const auto& [path, node] : nodes_) {
    // The length test comes first because std::equal would otherwise read past the end of a
    // shorter path; it also leaves out entries of deeper directories.
    if (path.size() == directory.size() + 1 &&
        std::equal(directory.begin(), directory.end(), path.begin()) &&
        same_ignoring_case(path.back(), name))
      return {path, std::nullopt};
  }
  return {};
}

FakePlatform::Handle* FakePlatform::handle(FileHandle file) {
  auto found = handles_.find(file);
  return found == handles_.end() ? nullptr : &found->second;
}

std::optional<std::vector<std::string>> FakePlatform::current_directory(char drive) {
  // After a crash the call is not counted, because the test stops before fault_for; a call for a
  // drive other than C is counted and then refused.
  if (crashed_ || fault_for(Call::current_directory, {}) || drive != 'C') return std::nullopt;
  return current_;
}

DirectoryResult FakePlatform::open_directory(const ResolvedPath& path) {
  Path start = path.from_working_directory ? current_ : Path{};
  Path asked = start;
  asked.insert(asked.end(), path.components.begin(), path.components.end());
  if (crashed_) return {-1, ErrorNumber::device_io_error};
  if (const Fault* fault = fault_for(Call::open_directory, asked)) return {-1, fault->error};
  if (path.drive != 'C') return {-1, ErrorNumber::path_not_found};
  // The walk starts at the root even for a relative path, so each component of the current
  // directory is looked up again and must still exist.
  return walk(Path{}, asked);
}

// Faults are matched against the full path, the opened directory's included, but the walk resumes
// from that directory and does not look up its parents again.
DirectoryResult FakePlatform::open_subdirectory(DirectoryHandle directory,
                                                std::span<const std::string> components) {
  const auto found = directories_.find(directory);
  if (found == directories_.end() || crashed_) return {-1, ErrorNumber::path_file_access_error};
  Path asked = found->second;
  asked.insert(asked.end(), components.begin(), components.end());
  if (const Fault* fault = fault_for(Call::open_directory, asked)) return {-1, fault->error};
  return walk(found->second, components);
}

// An empty list of components opens the starting directory itself. A component that is missing and
// one that is a file give the same path_not_found.
DirectoryResult FakePlatform::walk(Path directory, std::span<const std::string> components) {
  for (const std::string& component : components) {
    Found found = find(directory, component);
    if (found.error) return {-1, found.error};
    if (!found.entry || !nodes_.at(*found.entry).directory)
      return {-1, ErrorNumber::path_not_found};
    directory = std::move(*found.entry);
  }
  // Directories and files draw on one counter, so no number stands for both.
  const DirectoryHandle number = next_handle_++;
  directories_.emplace(number, std::move(directory));
  return {number, std::nullopt};
}

void FakePlatform::close_directory(DirectoryHandle directory) {
  directories_.erase(directory);
}

OpenResult FakePlatform::open(DirectoryHandle dir, std::string_view name, OpenIntent intent) {
  const auto opened_directory = directories_.find(dir);
  if (opened_directory == directories_.end() || crashed_)
    return refused(ErrorNumber::device_io_error);
  const Path directory = opened_directory->second;
  Path wanted = directory;
  wanted.emplace_back(name);
  // Faults match the name as it was asked for, not the spelling found on disk, because the lookup
  // comes later.
  if (const Fault* fault = fault_for(Call::open, wanted)) return refused(fault->error);
  // The directory may have been removed since it was opened.
  if (!directory.empty() && (nodes_.count(directory) == 0 || !nodes_.at(directory).directory))
    return refused(ErrorNumber::path_not_found);

  Path target;
  Access access = Access::read_write;
  Found found = find(directory, wanted.back());
  if (found.error) return refused(*found.error);
  if (auto& entry = found.entry) {
    const Node& node = nodes_.at(*entry);
    if (node.directory) return refused(ErrorNumber::path_file_access_error);
    const bool readable = node.mode == Mode::read_write || node.mode == Mode::read_only;
    const bool writable = node.mode == Mode::read_write || node.mode == Mode::write_only;
    // A read intent gets read_only access even on a file that could be written, so write_at
    // refuses that handle. The other intents want both rights; only update settles for one. On a
    // read_only file, update succeeds with read_only access while read_write is refused.
    if (intent == OpenIntent::read && readable) {
      access = Access::read_only;
    } else if (intent != OpenIntent::read && readable && writable) {
      access = Access::read_write;
    } else if (intent == OpenIntent::update && (readable || writable)) {
      access = writable ? Access::write_only : Access::read_only;
    } else {
      return refused(ErrorNumber::path_file_access_error);
    }
    target = std::move(*entry);
  } else {
    // These two intents never create a file; the missing flag sets an absent file apart from other
    // refusals. The remaining intents go on to create it.
    if (intent == OpenIntent::read || intent == OpenIntent::read_write) {
      OpenResult missing = refused(ErrorNumber::file_not_found);
      missing.missing = true;
      return missing;
    }
    // In an unlistable directory the search could not rule out the same name in another letter
    // case, so nothing is created there.
    if (unlistable_.count(directory) != 0) return refused(ErrorNumber::path_file_access_error);
    target = std::move(directory);
    target.push_back(wanted.back());  // created with the spelling asked for; empty for certain
    nodes_[target] = Node{};
  }
  const FileHandle number = next_handle_++;
  handles_[number] = Handle{std::move(target), access};
  // target has been moved into the handle, so the path is read back from there to get the size.
  return {number, access, std::nullopt, nodes_.at(handles_.at(number).path).data.size()};
}

// data must have room for size bytes. A read that reaches the end of the file returns fewer bytes,
// or 0, and no error.
IoResult FakePlatform::read_at(FileHandle file, std::uint64_t offset, char* data,
                               std::size_t size) {
  Handle* open = handle(file);
  if (!open || crashed_) return {0, ErrorNumber::path_file_access_error};
  if (const Fault* fault = fault_for(Call::read, open->path)) return {0, fault->error};
  if (open->access == Access::write_only) return {0, ErrorNumber::path_file_access_error};
  const std::string bytes = nodes_.at(open->path).data.read(offset, size);
  std::memcpy(data, bytes.data(), bytes.size());
  return {bytes.size(), std::nullopt};
}

IoResult FakePlatform::write_at(FileHandle file, std::uint64_t offset, const char* data,
                                std::size_t size) {
  Handle* open = handle(file);
  if (!open || crashed_) return {0, ErrorNumber::path_file_access_error};
  std::size_t count = size;
  if (const Fault* fault = fault_for(Call::write, open->path)) {
    if (fault->kind == Fault::Kind::error) return {0, fault->error};
    // A short write stores a prefix: 10 bytes with a limit of 4 store 4 and report disk_full with
    // a count of 4. A limit of 10 or more leaves this call a full success.
    count = std::min(size, fault->stored);
  }
  if (open->access == Access::read_only) return {0, ErrorNumber::path_file_access_error};
  Node& node = nodes_.at(open->path);
  if (count > 0) {
    node.data.write(offset, {data, count});
    // The write is logged as well as applied, so that a power cut can keep or lose it on its own
    // until the next sync. Bytes stored by a short write are logged too.
    node.pending.push_back({offset, std::string(data, count)});
  }
  if (count < size) return {count, ErrorNumber::disk_full};
  return {count, std::nullopt};
}

std::optional<ErrorNumber> FakePlatform::file_size(FileHandle file, std::uint64_t& size) {
  Handle* open = handle(file);
  if (!open || crashed_) return ErrorNumber::path_file_access_error;
  if (const Fault* fault = fault_for(Call::file_size, open->path)) return fault->error;
  size = nodes_.at(open->path).data.size();
  return std::nullopt;
}

// Works on the file, not the handle: writes made through other handles on the same path become
// durable too. A fault returns before that and leaves them pending.
std::optional<ErrorNumber> FakePlatform::sync(FileHandle file) {
  Handle* open = handle(file);
  if (!open || crashed_) return ErrorNumber::path_file_access_error;
  if (const Fault* fault = fault_for(Call::sync, open->path)) return fault->error;
  Node& node = nodes_.at(open->path);
  node.synced = node.data;
  node.pending.clear();
  return std::nullopt;
}

// A lock belongs to a handle: locking the same handle again succeeds, while another handle on the
// same path is denied.
std::optional<ErrorNumber> FakePlatform::lock_exclusive(
    FileHandle file, std::chrono::milliseconds patience,
    const std::function<void()>& before_waiting) {
  Handle* open = handle(file);
  if (!open || crashed_) return ErrorNumber::path_file_access_error;
  if (const Fault* fault = fault_for(Call::lock, open->path)) return fault->error;
  for (const auto& [number, other] : handles_) {
    if (number != file && other.locked && other.path == open->path) {
      // No time passes and the lock is never granted after a wait. The wait is only recorded, as
      // the length of standard output at that moment; before_waiting runs first, so anything it
      // prints there is included.
      if (patience.count() > 0) {
        if (before_waiting) before_waiting();
        lock_waits_.push_back(out_.size());
      }
      return ErrorNumber::permission_denied;
    }
  }
  open->locked = true;
  return std::nullopt;
}

// Creates the file if need be and leaves its handle open, since closing it would release the lock.
// It goes through the ordinary calls, so faults and counters apply to it.
bool FakePlatform::hold_lock(std::string_view path) {
  ResolvedPath resolved;
  resolved.components = split(path);
  const OpenResult opened = open_path(*this, resolved, OpenIntent::read_write_create);
  if (opened.error) return false;
  return !lock_exclusive(opened.handle, std::chrono::milliseconds(0), {});
}

std::optional<ErrorNumber> FakePlatform::close(FileHandle file) {
  auto found = handles_.find(file);
  if (found == handles_.end()) return ErrorNumber::path_file_access_error;
  const Path path = found->second.path;
  // The handle goes, and its lock with it, before faults are looked at, so a close that reports an
  // error has still closed the file.
  handles_.erase(found);
  // After a crash nothing happens any more; what unwinds only lets go of its handles.
  if (crashed_) return std::nullopt;
  if (const Fault* fault = fault_for(Call::close, path)) return fault->error;
  return std::nullopt;
}

// Each call is also kept as a separate entry, so the split into writes can be checked as well as
// the text; write_text adds to the text alone.
void FakePlatform::write_stdout(std::string_view bytes) {
  out_ += bytes;
  stdout_writes_.emplace_back(bytes);
}

std::optional<std::string> FakePlatform::write_text(StandardStream stream, std::string_view text) {
  (stream == StandardStream::output ? out_ : err_) += text;
  return std::nullopt;
}

void FakePlatform::exit_process(int status) {
  // Taken before the throw, because unwinding may close handles that were still open at the exit.
  open_at_exit_ = open_files();
  throw FakeExit{status};
}

}  // namespace dovrane::test
