#include "gamedir/probes.h"

#include <string>

#include "gamedir/open_file.h"

namespace dovrane {

bool probe_directory(Context& context, std::string_view gamedir, const CallSite& here) {
  std::string path(gamedir);
  path += SCRATCH_NAME;
  OpenAttempt attempt = try_open(context, path, OpenIntent::probe, here);
  if (attempt.file) {
    attempt.file->close();
    return true;
  }
  switch (*attempt.error) {
    case ErrorNumber::file_not_found:
      return true;
    case ErrorNumber::bad_file_name:
    case ErrorNumber::path_file_access_error:
    case ErrorNumber::path_not_found:
      return false;
    default:
      context.fail(*attempt.error, here);
  }
}

bool probe_file(Context& context, std::string_view path, const CallSite& here) {
  OpenAttempt attempt = try_open(context, path, OpenIntent::probe, here);
  if (attempt.file) {
    attempt.file->close();
    return true;
  }
  if (*attempt.error == ErrorNumber::file_not_found) return false;
  context.fail(*attempt.error, here);
}

}  // namespace dovrane
