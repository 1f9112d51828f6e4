#include "run/run.h"

#include <string>

#include "gamedir/context.h"
#include "gamedir/host_data.h"
#include "gamedir/probes.h"
#include "message/composer.h"
#include "message/delivery.h"
#include "message/message_log.h"
#include "run/command_line.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "run/version.h"

namespace dovrane {

namespace {

const std::string kBanner =
    "Dovrane " + std::string(VERSION) + " - Automatic message from host to players";
constexpr std::string_view kUsage[] = {
    " Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]",
    "        [gamedir] is the directory with the game data files",
    "        [filename] if not specified defaults to dovrane.txt",
    "        /NDT do not insert the default title <<< HOST message >>>",
    "        /NTS do not insert turn time stamp in the message",
};
constexpr std::string_view kContactHeading = " Write to the author:";
constexpr std::string_view kContactLines[] = {
    "  The Dovrane developers, through the project's issue tracker",
    "  Please give the version, the command line and what the screen showed",
};

// The error and usage screen; an empty `error_text` shows no error line.
int usage_screen(Console& console, std::string_view error_text) {
  if (!error_text.empty()) {
    console.print("\n");
    console.print(" Error: ");
    console.print_line(error_text);
  }
  console.print("\n");
  for (std::string_view line : kUsage) console.print_line(line);
  console.print("\n");
  console.print_line(kContactHeading);
  console.print_line(kContactLines[0]);
  console.print(kContactLines[1]);
  console.print_line("\n");
  return error_text.empty() ? EXIT_DONE : EXIT_USAGE_ERROR;
}

// The run from the banner to its last step; the status that it ends with.
int run_steps(Context& context, Console& console) {
  Platform& os = context.os;
  console.print("\n");
  console.print_line(kBanner);

  const std::string tail = os.command_tail();
  if constexpr (POSIX_COMMAND_WORDS) {
    switch (posix_command_word(tail)) {
      case CommandWord::help:
        return usage_screen(console, "");
      case CommandWord::version:
        return EXIT_DONE;  // the banner alone
      case CommandWord::none:
        break;
    }
  }

  const RunOptions options = parse_command_line(tail);
  if (options.help) return usage_screen(console, "");
  if (options.bad_parameter) return usage_screen(console, "Invalid parameter");

  if (!probe_directory(context, options.gamedir) ||
      !probe_file(context, options.gamedir + std::string(GEN_HST_NAME))) {
    return usage_screen(console, "Invalid game directory");
  }
  const std::string text_path = options.gamedir + options.filename;
  if (!probe_file(context, text_path)) {
    return usage_screen(console, "File " + text_path + " not found");
  }

  const PlayerSlots slots = read_player_slots(context, options.gamedir);
  const TurnStamp stamp = read_turn_stamp(context, options.gamedir);
  MessageLines message =
      compose_message(context, text_path, options.no_title, options.no_stamp, stamp);
  append_message_log(context, options.gamedir, message);
  encode_message(context, message);
  deliver_message(context, options.gamedir, message, slots);
  return EXIT_DONE;
}

}  // namespace

int run_dovrane(Platform& os) {
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  const int status = run_steps(context, console);
  // Everything shown reaches standard output before the process exits.
  console.flush();
  return status;
}

}  // namespace dovrane
