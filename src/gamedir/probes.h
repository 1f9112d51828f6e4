// The two questions asked before anything in the game directory is read: can the game directory be
// used, and does a file exist. Both open for reading only and change nothing.
#pragma once

#include <string_view>

#include "gamedir/context.h"

namespace dovrane {

// Opened only for reading, never created: "File not found" for it proves the directory exists.
inline constexpr std::string_view SCRATCH_NAME = "~dovrane.$$$";

// True when `gamedir` (ending in a backslash) can be used: SCRATCH_NAME in it opens or is not
// found. False for "Bad file name", "Path/File access error" and "Path not found"; any other
// failure ends the run.
bool probe_directory(Context& context, std::string_view gamedir,
                     const CallSite& where = CallSite::current());

// True when the file at `path` opens for reading, false when it is not found; any other failure
// ends the run. Each caller is its own call site, so the gen.hst probe and the text file probe
// show different positions in the failure report.
bool probe_file(Context& context, std::string_view path,
                const CallSite& where = CallSite::current());

}  // namespace dovrane
