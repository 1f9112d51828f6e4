// The two questions asked before anything in the game directory is read: can the game directory be
// used, and does a file exist. Both open for reading only and change nothing.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/open_file.h"

namespace dovrane {

// Opened only for reading, never created: "File not found" for it proves the directory exists.
inline constexpr std::string_view SCRATCH_NAME = "~dovrane.$$$";

// The game directory `gamedir` (ending in a backslash), open, when it can be used: SCRATCH_NAME in
// it opens or is not found. Nothing for "Bad file name", "Path/File access error" and "Path not
// found"; any other failure ends the run. Every later open of the run is made in the directory
// that this gives.
std::optional<GameDirectory> probe_directory(Context& context, std::string_view gamedir,
                                             const CallSite& where = CallSite::current());

// The file at `path` (the game directory followed by a file name), open for reading, when it
// opens; null when it is not found; any other failure ends the run. The file is the one that the
// run then reads, so nothing can change between the probe and the read. Each caller is its own
// call site, so the gen.hst probe and the text file probe show different positions in the failure
// report.
std::unique_ptr<OpenFile> probe_file(Context& context, const GameDirectory& directory,
                                     std::string_view path,
                                     const CallSite& where = CallSite::current());

}  // namespace dovrane
