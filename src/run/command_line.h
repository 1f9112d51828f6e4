// The command line: " Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]".
#pragma once

#include <string>
#include <string_view>

namespace dovrane {

inline constexpr std::string_view DEFAULT_GAMEDIR = ".\\";
inline constexpr std::string_view DEFAULT_FILENAME = "dovrane.txt";

struct RunOptions {
  bool help = false;           // "?" or "/?" came before any error: show the usage screen
  std::string gamedir;         // after a valid parse never empty, always ending in a backslash
  std::string filename;        // after a valid parse never empty
  bool no_title = false;       // /NDT
  bool no_stamp = false;       // /NTS
  bool bad_parameter = false;  // the command line is invalid
};

// The game directory as the parser forms it from its word: the letters a to z in upper case and
// a backslash appended unless the word ends in one; DEFAULT_GAMEDIR for an empty word.
std::string game_directory(std::string_view word);

// Parses the command tail (the text after the program name, as typed). Never fails: the outcome is
// help, an invalid command line, or complete options. With help or bad_parameter set, gamedir and
// filename may be empty.
RunOptions parse_command_line(std::string_view command_tail);

}  // namespace dovrane
