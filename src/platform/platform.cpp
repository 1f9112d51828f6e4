#include "platform/platform.h"

namespace dovrane {

OpenResult open_path(Platform& os, const ResolvedPath& path, OpenIntent intent) {
  // A path without components is where it starts, a directory: not a file.
  if (path.components.empty())
    return {-1, Access::read_only, ErrorNumber::path_file_access_error, {}};
  ResolvedPath directory_path{path.drive,
                              path.from_working_directory,
                              {path.components.begin(), path.components.end() - 1}};
  const DirectoryResult directory = os.open_directory(directory_path);
  if (directory.error) return {-1, Access::read_only, directory.error, {}};
  OpenResult opened = os.open(directory.handle, path.components.back(), intent);
  os.close_directory(directory.handle);
  return opened;
}

}  // namespace dovrane
