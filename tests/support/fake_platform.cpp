#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace dovrane::test {

namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    if (slash > 0) components.emplace_back(path.substr(0, slash));
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
  return components;
}

std::string join(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) (path += '/') += component;
  return path.empty() ? "/" : path;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Whether `path` ends in the components of `suffix`, letter case ignored; an empty suffix matches.
bool ends_in(const std::vector<std::string>& path, std::string_view suffix) {
  const std::vector<std::string> tail = split(suffix);
  if (tail.size() > path.size()) return false;
  return std::equal(
      tail.begin(), tail.end(), path.end() - static_cast<std::ptrdiff_t>(tail.size()),
      [](const std::string& a, const std::string& b) { return same_ignoring_case(a, b); });
}

OpenResult refused(ErrorNumber error) {
  return {-1, Access::read_only, error};
}

}  // namespace

void FakePlatform::add_directory(std::string_view path) {
  Path at;
  for (std::string& component : split(path)) {
    at.push_back(std::move(component));
    nodes_[at].directory = true;
  }
}

void FakePlatform::add_file(std::string_view path, std::string bytes, Mode mode) {
  Path at = split(path);
  add_directory(join(Path(at.begin(), at.end() - 1)));
  nodes_[at] = Node{false, std::move(bytes), mode};
}

std::optional<std::string> FakePlatform::file(std::string_view path) const {
  auto found = nodes_.find(split(path));
  if (found == nodes_.end() || found->second.directory) return std::nullopt;
  return found->second.data;
}

std::map<std::string, std::string> FakePlatform::files() const {
  std::map<std::string, std::string> all;
  for (const auto& [path, node] : nodes_)
    if (!node.directory) all[join(path)] = node.data;
  return all;
}

void FakePlatform::set_current_directory(std::string_view path) {
  current_ = split(path);
}

std::vector<std::string> FakePlatform::open_files() const {
  std::vector<std::string> paths;
  for (const auto& [number, open] : handles_) paths.push_back(join(open.path));
  return paths;
}

void FakePlatform::set_terminals(bool stdin_terminal, bool stdout_terminal) {
  stdin_terminal_ = stdin_terminal;
  stdout_terminal_ = stdout_terminal;
}

void FakePlatform::fail(Call call, Match where, ErrorNumber error) {
  faults_.push_back({call, std::move(where), error, 0, 0});
}

void FakePlatform::short_write(Match where, std::size_t stored) {
  faults_.push_back({Call::write, std::move(where), std::nullopt, stored, 0});
}

const FakePlatform::Fault* FakePlatform::fault_for(Call call, const Path& path) {
  const Fault* hit = nullptr;
  for (Fault& fault : faults_) {
    if (fault.call != call || !ends_in(path, fault.where.path)) continue;
    ++fault.seen;
    if (!hit && (fault.where.occurrence == 0 || fault.seen == fault.where.occurrence)) hit = &fault;
  }
  return hit;
}

std::optional<FakePlatform::Path> FakePlatform::find(const Path& directory,
                                                     const std::string& name) const {
  Path exact = directory;
  exact.push_back(name);
  if (nodes_.count(exact) != 0) return exact;
  // Map order puts the entries of one directory in byte order of their names.
  for (const auto& [path, node] : nodes_) {
    if (path.size() == exact.size() &&
        std::equal(directory.begin(), directory.end(), path.begin()) &&
        same_ignoring_case(path.back(), name))
      return path;
  }
  return std::nullopt;
}

FakePlatform::Handle* FakePlatform::handle(FileHandle file) {
  auto found = handles_.find(file);
  return found == handles_.end() ? nullptr : &found->second;
}

std::optional<std::vector<std::string>> FakePlatform::current_directory(char drive) {
  if (fault_for(Call::current_directory, {}) || drive != 'C') return std::nullopt;
  return current_;
}

OpenResult FakePlatform::open(const ResolvedPath& path, OpenIntent intent) {
  Path wanted = path.from_working_directory ? current_ : Path{};
  wanted.insert(wanted.end(), path.components.begin(), path.components.end());
  if (const Fault* fault = fault_for(Call::open, wanted)) return refused(*fault->error);
  if (path.drive != 'C') return refused(ErrorNumber::path_not_found);
  if (wanted.empty()) return refused(ErrorNumber::path_file_access_error);  // the root

  Path directory;
  for (std::size_t i = 0; i + 1 < wanted.size(); ++i) {
    auto entry = find(directory, wanted[i]);
    if (!entry || !nodes_.at(*entry).directory) return refused(ErrorNumber::path_not_found);
    directory = std::move(*entry);
  }
  Path target;
  Access access = Access::read_write;
  if (auto entry = find(directory, wanted.back())) {
    const Node& node = nodes_.at(*entry);
    if (node.directory) return refused(ErrorNumber::path_file_access_error);
    const bool readable = node.mode == Mode::read_write || node.mode == Mode::read_only;
    const bool writable = node.mode == Mode::read_write || node.mode == Mode::write_only;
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
    if (intent == OpenIntent::read) return refused(ErrorNumber::file_not_found);
    target = std::move(directory);
    target.push_back(wanted.back());  // created with the spelling asked for
    nodes_[target] = Node{};
  }
  const FileHandle number = next_handle_++;
  handles_[number] = Handle{std::move(target), access};
  return {number, access, std::nullopt};
}

IoResult FakePlatform::read_at(FileHandle file, std::uint64_t offset, char* data,
                               std::size_t size) {
  Handle* open = handle(file);
  if (!open) return {0, ErrorNumber::path_file_access_error};
  if (const Fault* fault = fault_for(Call::read, open->path)) return {0, fault->error};
  if (open->access == Access::write_only) return {0, ErrorNumber::path_file_access_error};
  const std::string& bytes = nodes_.at(open->path).data;
  if (offset >= bytes.size()) return {0, std::nullopt};
  const std::size_t count = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(data, bytes.data() + offset, count);
  return {count, std::nullopt};
}

IoResult FakePlatform::write_at(FileHandle file, std::uint64_t offset, const char* data,
                                std::size_t size) {
  Handle* open = handle(file);
  if (!open) return {0, ErrorNumber::path_file_access_error};
  std::size_t count = size;
  std::optional<ErrorNumber> error;
  if (const Fault* fault = fault_for(Call::write, open->path)) {
    if (fault->error) return {0, fault->error};
    count = std::min(size, fault->stored);
    error = ErrorNumber::disk_full;
  }
  if (open->access == Access::read_only) return {0, ErrorNumber::path_file_access_error};
  std::string& bytes = nodes_.at(open->path).data;
  const auto at = static_cast<std::size_t>(offset);
  if (count > 0) {
    if (bytes.size() < at + count) bytes.resize(at + count, '\0');
    bytes.replace(at, count, data, count);
  }
  return {count, error};
}

std::optional<ErrorNumber> FakePlatform::file_size(FileHandle file, std::uint64_t& size) {
  Handle* open = handle(file);
  if (!open) return ErrorNumber::path_file_access_error;
  if (const Fault* fault = fault_for(Call::file_size, open->path)) return fault->error;
  size = nodes_.at(open->path).data.size();
  return std::nullopt;
}

std::optional<ErrorNumber> FakePlatform::lock_exclusive(
    FileHandle file, std::chrono::milliseconds patience,
    const std::function<void()>& before_waiting) {
  Handle* open = handle(file);
  if (!open) return ErrorNumber::path_file_access_error;
  if (const Fault* fault = fault_for(Call::lock, open->path)) return fault->error;
  for (const auto& [number, other] : handles_) {
    if (number != file && other.locked && other.path == open->path) {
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

bool FakePlatform::hold_lock(std::string_view path) {
  ResolvedPath resolved;
  resolved.components = split(path);
  const OpenResult opened = open(resolved, OpenIntent::read_write_create);
  if (opened.error) return false;
  return !lock_exclusive(opened.handle, std::chrono::milliseconds(0), {});
}

std::optional<ErrorNumber> FakePlatform::close(FileHandle file) {
  auto found = handles_.find(file);
  if (found == handles_.end()) return ErrorNumber::path_file_access_error;
  const Path path = found->second.path;
  handles_.erase(found);
  if (const Fault* fault = fault_for(Call::close, path)) return fault->error;
  return std::nullopt;
}

void FakePlatform::write_stdout(std::string_view bytes) {
  out_ += bytes;
  stdout_writes_.emplace_back(bytes);
}

void FakePlatform::exit_process(int status) {
  open_at_exit_ = open_files();
  throw FakeExit{status};
}

}  // namespace dovrane::test
