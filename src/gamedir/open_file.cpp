/*
 * Opens files by name or DOS path and carries each handle from its registration with the failure
 * stop to its close. The opening functions pass the platform's result through attempt, which
 * builds an OpenFile only on success. An ordinary close and the failure stop both end in finish,
 * which writes the held bytes before it closes. A handle of -1 marks a file already closed, for
 * which a further close does nothing.
 */
#include "gamedir/open_file.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "gamedir/path_rules.h"

namespace dovrane {

OpenFile::OpenFile(Context& context, OpenResult opened, CodePosition opened_at)
    : context_(context),
      handle_(opened.handle),
      access_(opened.access),
      size_at_open_(opened.size),
      opened_at_(opened_at) {
  // The failure stop is given this address, so the object must stay where it was built until it is
  // untracked.
  context_.failures.track(this);
}

OpenFile::~OpenFile() {
  if (handle_ >= 0) {
    context_.failures.untrack(this);
    context_.os.close(handle_);
  }
}

// Only one block is held: a second call before the write replaces the first, and empty `bytes`
// means nothing is held.
void OpenFile::write_on_close(std::uint64_t offset, std::string bytes) {
  held_offset_ = offset;
  held_ = std::move(bytes);
}

std::optional<ErrorNumber> OpenFile::write_held() {
  if (held_.empty()) return std::nullopt;
  auto failure = context_.os.write_at(handle_, held_offset_, held_.data(), held_.size()).error;
  // Cleared after a failure too, so that a close following a failed sync does not try the same
  // write again.
  held_.clear();
  return failure;
}

std::optional<ErrorNumber> OpenFile::finish() {
  // Untracked first, so that when close goes on to fail the run, the stop no longer meets this
  // file. As close_for_stop comes through here as well, untrack is also called while a stop is
  // under way.
  context_.failures.untrack(this);
  const std::optional<ErrorNumber> failure = write_held();
  auto closed = context_.os.close(handle_);
  handle_ = -1;
  // The close is made even after a failed write, whose error then takes precedence.
  return failure ? failure : closed;
}

void OpenFile::close(const CallSite& where) {
  if (auto failure = try_close()) context_.fail(*failure, where);
}

std::optional<ErrorNumber> OpenFile::try_close() {
  if (handle_ < 0) return std::nullopt;
  return finish();
}

void OpenFile::sync(const CallSite& where) {
  if (auto failure = try_sync()) context_.fail(*failure, where);
}

std::optional<ErrorNumber> OpenFile::try_sync() {
  if (handle_ < 0) return std::nullopt;
  if (auto failure = write_held()) return failure;
  return context_.os.sync(handle_);
}

void OpenFile::lock(const CallSite& where) {
  constexpr std::chrono::seconds kPatience{10};
  // While the run waits, the user sees everything that it has shown so far.
  auto show_before_waiting = [this] { context_.console.flush(); };
  if (auto failure = context_.os.lock_exclusive(handle_, kPatience, show_before_waiting))
    context_.fail(*failure, where);
}

std::optional<Failure> OpenFile::close_for_stop() {
  if (handle_ < 0) return std::nullopt;
  // A stop has no call site of its own for this file, so the failure carries the position of the
  // open.
  if (auto failure = finish()) return Failure{*failure, opened_at_};
  return std::nullopt;
}

namespace {

OpenAttempt attempt(Context& context, OpenResult opened, const CallSite& where) {
  if (opened.error) return {nullptr, opened.error, opened.missing};
  return {std::make_unique<OpenFile>(context, opened, CodePosition::from(where)), std::nullopt};
}

// Whether `inner` lies inside the directory `outer` or below it: the same start, and its
// components begin with all of those of `outer` and go on.
bool lies_below(const ResolvedPath& inner, const ResolvedPath& outer) {
  return inner.drive == outer.drive &&
         inner.from_working_directory == outer.from_working_directory &&
         inner.components.size() > outer.components.size() &&
         std::equal(outer.components.begin(), outer.components.end(), inner.components.begin());
}

}  // namespace

OpenAttempt try_open(Context& context, const GameDirectory& directory, std::string_view name,
                     OpenIntent intent, const CallSite& where) {
  if (!is_valid_name(name)) return {nullptr, ErrorNumber::bad_file_name};
  return attempt(context, context.os.open(directory.handle(), name, intent), where);
}

std::unique_ptr<OpenFile> open_file(Context& context, const GameDirectory& directory,
                                    std::string_view name, OpenIntent intent,
                                    const CallSite& where) {
  OpenAttempt opened = try_open(context, directory, name, intent, where);
  if (!opened.file) context.fail(*opened.error, where);
  return std::move(opened.file);
}

OpenAttempt try_open_path(Context& context, const GameDirectory& directory,
                          std::string_view dos_path, OpenIntent intent, const CallSite& where) {
  const PathResolution resolved = resolve_path(context.os, dos_path);
  if (resolved.error) return {nullptr, resolved.error};
  const ResolvedPath& path = resolved.path;
  if (!lies_below(path, directory.path()))
    return attempt(context, open_path(context.os, path, intent), where);
  // With the game directory C:\GAME, C:\GAME\SUB\X leaves SUB and X: SUB is opened from the
  // directory's handle, then X within SUB.
  const auto inside = std::span(path.components).subspan(directory.path().components.size());
  if (inside.size() == 1)
    return attempt(context, context.os.open(directory.handle(), inside.front(), intent), where);
  // A file in a directory below the game directory.
  Platform& os = context.os;
  const DirectoryResult below =
      os.open_subdirectory(directory.handle(), inside.first(inside.size() - 1));
  if (below.error) return {nullptr, below.error};
  OpenResult opened = os.open(below.handle, inside.back(), intent);
  // The subdirectory's handle serves only this one open; it is closed before the result is looked
  // at, so a failed open releases it too.
  os.close_directory(below.handle);
  return attempt(context, opened, where);
}

}  // namespace dovrane
