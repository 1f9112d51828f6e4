// The command line: " Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]", and /TO:n[,n...].
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gamedir/host_data.h"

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
  SlotList to;                 // /TO: the slots named, rising, each once; empty without /TO
};

// The switch that sends the message to some slots only: "/TO:" and the list, in any letter case.
inline constexpr std::string_view TO_SWITCH = "/TO:";

// The slots of a /TO list, the text after "/TO:": slot numbers 1 to 11 in decimal, separated by
// single commas, given in any order and any number of times; they come back in rising order, each
// once. nullopt for an empty list, an empty number (",3", "3,,5", "3,"), a number outside 1 to 11
// or any other byte.
std::optional<SlotList> parse_slot_list(std::string_view list);

// The game directory as the parser forms it from its word: the letters a to z in upper case and
// a backslash appended unless the word ends in one; DEFAULT_GAMEDIR for an empty word.
std::string game_directory(std::string_view word);

// Asked by the parser whether the file system root holds a directory that the name stands for.
using RootDirectoryQuestion = std::function<bool(std::string_view name)>;

// Parses the command tail (the text after the program name, as typed). Never fails: the outcome is
// help, an invalid command line, or complete options. With help or bad_parameter set, gamedir and
// filename may be empty.
//
// A word that begins with "/" and is none of the switches is refused, unless `root_directory` is
// given and says that the word's first component (up to the next "/" or "\\", as the tail has
// it, in upper case) names a directory in the file system root: the word is then a positional
// one, an absolute path. The question is asked only about such a word.
RunOptions parse_command_line(std::string_view command_tail,
                              const RootDirectoryQuestion& root_directory = {});

// The words that POSIX users type to a command-line program. A command tail that is exactly one of
// them, in any letter case, asks for the help screen or for the banner alone; anywhere else they
// are ordinary words of the command line.
enum class CommandWord {
  none,     // the tail is not one of the words: parse it
  help,     // "--help" or "-h"
  version,  // "--version"
};

// Whether the command tail is exactly one of the words. Words are found as the parser finds its
// tokens (the tail ends at a CR or NUL; spaces and TABs separate), so surrounding blanks do not
// count but a second word does.
CommandWord posix_command_word(std::string_view command_tail);

// The words, and absolute paths that begin with "/", are habits of POSIX systems; on Windows the
// tail goes to the parser as it is, and a word that begins with "/" is a switch.
#if defined(_WIN32)
inline constexpr bool POSIX_COMMAND_WORDS = false;
inline constexpr bool POSIX_ABSOLUTE_PATHS = false;
#else
inline constexpr bool POSIX_COMMAND_WORDS = true;
inline constexpr bool POSIX_ABSOLUTE_PATHS = true;
#endif

}  // namespace dovrane
