#include "gamedir/probes.h"

#include <string>

#include "gamedir/path_rules.h"

namespace dovrane {

namespace {

// What the directory probe makes of a failure to open its scratch name: usable (it was not
// found), not usable, or the end of the run.
bool usable_after(Context& context, ErrorNumber error, const CallSite& where) {
  switch (error) {
    case ErrorNumber::file_not_found:
      return true;
    case ErrorNumber::bad_file_name:
    case ErrorNumber::path_file_access_error:
    case ErrorNumber::path_not_found:
      return false;
    default:
      context.fail(error, where);
  }
}

}  // namespace

std::optional<GameDirectory> probe_directory(Context& context, std::string_view gamedir,
                                             const CallSite& here) {
  std::string scratch(gamedir);
  scratch += SCRATCH_NAME;
  PathResolution resolved = resolve_path(context.os, scratch);
  if (resolved.error) {
    usable_after(context, *resolved.error, here);
    return std::nullopt;
  }
  ResolvedPath& path = resolved.path;
  path.components.pop_back();  // the game directory itself
  const DirectoryResult opened = context.os.open_directory(path);
  if (opened.error) {
    // Without the directory there is nothing to use, even where the scratch name's own outcome
    // would count it usable (no free handle): the gen.hst probe would then find nothing either.
    usable_after(context, *opened.error, here);
    return std::nullopt;
  }
  GameDirectory directory(context.os, opened.handle, std::move(path));
  OpenAttempt attempt = try_open(context, directory, SCRATCH_NAME, OpenIntent::read, here);
  if (attempt.file) {
    attempt.file->close(here);
    return directory;
  }
  if (!usable_after(context, *attempt.error, here)) return std::nullopt;
  return directory;
}

std::unique_ptr<OpenFile> probe_file(Context& context, const GameDirectory& directory,
                                     std::string_view path, const CallSite& here) {
  OpenAttempt attempt = try_open_path(context, directory, path, OpenIntent::read, here);
  if (attempt.file) return std::move(attempt.file);
  if (*attempt.error != ErrorNumber::file_not_found) context.fail(*attempt.error, here);
  return nullptr;
}

}  // namespace dovrane
