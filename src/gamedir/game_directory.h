// The game directory of a run, open: every file of the run is opened in it, so that the run acts
// on this one directory whatever happens to the path that was typed while it lasts.
#pragma once

#include <string_view>

#include "gamedir/context.h"
#include "platform/platform.h"

namespace dovrane {

class GameDirectory {
 public:
  // Takes over `handle`, the directory that `path` resolved to; closed when this goes.
  GameDirectory(Platform& os, DirectoryHandle handle, ResolvedPath path)
      : os_(&os), handle_(handle), path_(std::move(path)) {}
  ~GameDirectory() {
    if (handle_ >= 0) os_->close_directory(handle_);
  }
  GameDirectory(GameDirectory&& other) noexcept
      : os_(other.os_), handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
  }
  GameDirectory(const GameDirectory&) = delete;
  GameDirectory& operator=(const GameDirectory&) = delete;
  GameDirectory& operator=(GameDirectory&&) = delete;

  DirectoryHandle handle() const { return handle_; }
  // The path that the directory was found by, as the path rules resolved it.
  const ResolvedPath& path() const { return path_; }

 private:
  Platform* os_;
  DirectoryHandle handle_;
  ResolvedPath path_;
};

}  // namespace dovrane
