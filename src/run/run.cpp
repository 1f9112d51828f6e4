#include "run/run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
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
const std::string kContactLine = std::string("  ").append(CONTACT);
constexpr std::string_view kContactRequest =
    "  Please give the version, the command line and what the screen showed";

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
  console.print_line(kContactLine);
  console.print(kContactRequest);
  console.print_line("\n");
  return error_text.empty() ? EXIT_DONE : EXIT_USAGE_ERROR;
}

// Whether the file system root holds a directory that `name` stands for, by the look-up rule: the
// question that the parser asks about a word that begins with "/" and is no switch.
bool root_holds_directory(Platform& os, std::string_view name) {
  const DirectoryResult found = os.open_directory({'C', false, {std::string(name)}});
  if (found.error) return false;
  os.close_directory(found.handle);
  return true;
}

// The run from the banner to its last step; the status that it ends with.
int run_steps(Context& context, Console& console) {
  Platform& os = context.os;
  const std::string_view tail = os.command_tail();
  if constexpr (POSIX_COMMAND_WORDS) {
    // The line that scripts and packaging tools parse, and nothing else.
    if (posix_command_word(tail) == CommandWord::version) {
      os.write_text(StandardStream::output, "dovrane " + std::string(VERSION) + "\n");
      return EXIT_DONE;
    }
  }

  console.print("\n");
  console.print_line(kBanner);
  if constexpr (POSIX_COMMAND_WORDS) {
    if (posix_command_word(tail) == CommandWord::help) return usage_screen(console, "");
  }

  RootDirectoryQuestion absolute_paths;
  if constexpr (POSIX_ABSOLUTE_PATHS)
    absolute_paths = [&os](std::string_view name) { return root_holds_directory(os, name); };
  const RunOptions options = parse_command_line(tail, absolute_paths);
  if (options.help) return usage_screen(console, "");
  if (options.bad_parameter) return usage_screen(console, "Invalid parameter");

  std::optional<GameDirectory> directory = probe_directory(context, options.gamedir);
  std::unique_ptr<OpenFile> gen_hst;
  if (directory)
    gen_hst = probe_file(context, *directory, options.gamedir + std::string(GEN_HST_NAME));
  if (!gen_hst) return usage_screen(console, "Invalid game directory");
  const std::string text_path = options.gamedir + options.filename;
  const std::unique_ptr<OpenFile> text = probe_file(context, *directory, text_path);
  if (!text) return usage_screen(console, "File " + text_path + " not found");

  // The recipients: the slots in use, or those that /TO names, each of which must be in use. That
  // is known before nextturn.hst is read, which creates that file when it is missing.
  const PlayerSlots slots = read_player_slots(context, *gen_hst);
  gen_hst->close();
  SlotList recipients = slots_in_use(slots);
  if (!options.to.empty()) {
    for (int slot : options.to) {
      if (slots[static_cast<std::size_t>(slot - 1)] == 0)
        return usage_screen(console, "Slot " + std::to_string(slot) + " not in use");
    }
    recipients = options.to;
  }
  const TurnStamp stamp = read_turn_stamp(context, *directory);
  MessageLines message =
      compose_message(context, *text, options.filename, options.no_title, options.no_stamp, stamp);
  text->close();
  append_message_log(context, *directory, message, options.to);
  encode_message(context, message);
  deliver_message(context, *directory, message, recipients);
  return EXIT_DONE;
}

}  // namespace

int run_dovrane(Platform& os) {
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  int status = EXIT_DONE;
  try {
    status = run_steps(context, console);
  } catch (const std::bad_alloc&) {
    // On the way here every file of the run was closed without writing what it held back, and
    // what the run had taken from memory was given back: the stop itself needs little.
    context.fail(ErrorNumber::out_of_memory, CallSite::current());
  }
  // Everything shown reaches standard output before the process exits.
  console.flush();
  return status;
}

void stop_out_of_memory(Platform& os) {
  Console console(os);
  FailureStop failures(os, console);
  console.print("\n");
  console.print_line(kBanner);
  failures.stop({ErrorNumber::out_of_memory, CodePosition::from(CallSite::current())});
}

}  // namespace dovrane
