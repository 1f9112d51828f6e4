// The path rules that every open goes through: a DOS path checked and resolved.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace dovrane {

struct PathResolution {
  ResolvedPath path;
  std::optional<ErrorNumber> error;  // 68, 64 or 76 when the path cannot be used
};

// Checks and resolves `dos_path` ("C:\GAME\GEN.HST", "GAME/x", ".\dovrane.txt"). Backslash and
// slash both separate; empty and "." components are dropped and ".." is applied lexically (it may
// climb into the current directory). The checks, those of today's long names, apply to every
// component given here:
//   64 "Bad file name"      a byte below 0x20 or one of " : < > |, a wildcard (* ?), a component
//                           of three dots or more, ".." above the root;
//   68 "Device unavailable" a relative path on a drive that does not exist;
//   76 "Path not found"     an absolute path on a drive that does not exist.
// Components keep the caller's spelling: look-up ignores letter case anyway.
PathResolution resolve_path(Platform& os, std::string_view dos_path);

// Whether `name` passes the checks as one component of a path.
bool is_valid_name(std::string_view name);

}  // namespace dovrane
