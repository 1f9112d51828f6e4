// Opening a game directory in-process, as a run opens it, for tests that work with the operations
// below the run sequence.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/probes.h"

namespace dovrane::test {

// The game directory `gamedir` (a DOS path ending in a backslash), open by its probe. Throws when
// the probe finds it unusable: the test's set-up is wrong then.
inline GameDirectory open_game_directory(Context& context,
                                         std::string_view gamedir = "C:\\GAME\\") {
  std::optional<GameDirectory> directory = probe_directory(context, gamedir);
  if (!directory) throw std::logic_error("no usable game directory " + std::string(gamedir));
  return std::move(*directory);
}

}  // namespace dovrane::test
