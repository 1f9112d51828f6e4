// dovrane-queue: the queue of a game directory as its host sees it. Lists the messages that wait
// in messpnt.ext and mess.ext, for whom and with what text, checks that the queue is sound, and
// takes back the newest message, or the last records. Everything about the files comes from the
// core library; this file handles the command line and the output.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "gamedir/host_data.h"
#include "gamedir/probes.h"
#include "gamedir/raised_failure.h"
#include "message/queue.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/console.h"
#include "run/screen.h"
#include "run/version.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace dovrane {
namespace {

constexpr std::string_view kProgram = "dovrane-queue";

constexpr int kExitDone = 0;     // listed; sound; taken back
constexpr int kExitRefused = 1;  // --check found problems; --retract took nothing back
constexpr int kExitTrouble = 2;  // the files cannot be used, or the command line is wrong

constexpr std::string_view kUsage =
    "Usage: dovrane-queue [--player N] [--json] [--] [gamedir]\n"
    "       dovrane-queue --check [--] [gamedir]\n"
    "       dovrane-queue --retract [--records K] [--] [gamedir]\n"
    "       dovrane-queue --help | -h | --version\n";

constexpr std::string_view kHelp =
    "Lists the messages queued in a game directory's messpnt.ext and mess.ext: for whom,\n"
    "in which records, and their text. The game directory (the current directory when none\n"
    "is given) takes the paths that dovrane takes, C:/... included.\n"
    "\n"
    "  --player N     only the messages that player N (1 to 11) will receive\n"
    "  --json         one JSON object: count, records, messages, problems\n"
    "  --check        exit 0 when the queue is sound; else exit 1, each problem on a line\n"
    "  --retract      take back the newest message where it is certain where it begins:\n"
    "                 a single record, or the log's newest run with exactly its slots\n"
    "                 (its To: slots, else the slots in use in gen.hst)\n"
    "  --records K    with --retract: take back exactly the last K records\n"
    "  --help, -h     this text\n"
    "  --version      the version\n"
    "  --             the next word is the game directory, even if it begins with \"-\"\n"
    "--player=N and --records=K work too. Records are numbered from 1, as they stand in\n"
    "messpnt.ext. What --retract takes back, it writes to dovrane.log.\n"
    "Exit status: 0 done; 1 problems found (--check) or nothing taken back (--retract);\n"
    "2 the files cannot be read or written, or the command line is wrong.\n";

struct Options {
  bool help = false;
  bool version = false;
  bool json = false;
  bool check = false;
  bool retract = false;
  std::optional<int> player;
  std::optional<std::int32_t> records;  // --records: how many records --retract takes back
  std::optional<std::string> gamedir;   // as given
};

struct UsageError {
  std::string text;
};

// The decimal number `text`, when it is `lowest` to `highest`.
std::optional<std::int32_t> number_in(std::string_view text, std::int32_t lowest,
                                      std::int32_t highest) {
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number > highest) return std::nullopt;
  }
  if (number < lowest) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

// The value of the option `name` when args[i] is that option: "--name VALUE" (the next word, and
// `i` moves on to it) or "--name=VALUE"; nullopt when args[i] is another word. Throws UsageError
// when the value is missing.
std::optional<std::string_view> option_value(const std::vector<std::string>& args, std::size_t& i,
                                             std::string_view name, std::string_view what) {
  const std::string_view word = args[i];
  if (word == name) {
    if (i + 1 == args.size()) throw UsageError{std::string(name) + " needs " + std::string(what)};
    return args[++i];
  }
  if (word.starts_with(name) && word.size() > name.size() && word[name.size()] == '=')
    return word.substr(name.size() + 1);
  return std::nullopt;
}

// Whether `word` is `name` when ASCII letter case is ignored.
bool same_word(std::string_view word, std::string_view name) {
  return word.size() == name.size() &&
         std::equal(word.begin(), word.end(), name.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// Text that came from outside (a game directory as typed, an option) as a report may show it:
// printable ASCII and, when the locale's codeset is UTF-8, whole UTF-8 characters from U+00A0 on
// stay as they are; every other byte (a control byte such as ESC, BEL or CR, DEL, a C1 control,
// a byte of no UTF-8 character, and any byte above 0x7F under another codeset) is written as
// \xHH. So nothing that comes from outside moves the cursor or changes the terminal.
std::string visible(std::string_view text, bool utf8) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (c >= 0x20 && c < 0x7F) {
      length = 1;
    } else if (utf8 && c >= 0xC2 && c <= 0xF4) {
      // A well-formed sequence of 2 to 4 bytes whose character is U+00A0 or above.
      const std::size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      char32_t code = static_cast<char32_t>(c & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07));
      bool whole = at + size <= text.size();
      for (std::size_t i = 1; whole && i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        whole = (next & 0xC0) == 0x80;
        code = code << 6 | static_cast<char32_t>(next & 0x3F);
      }
      const char32_t least = size == 2 ? 0xA0 : size == 3 ? 0x800 : 0x10000;
      if (whole && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
        length = size;
    }
    if (length > 0) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
    out += escaped;
    ++at;
  }
  return out;
}

// The options from the arguments (UTF-8, the program name left out), or throws UsageError.
// --help and --version (in any letter case, as dovrane takes them) end the parse where they
// stand. An unknown option is named as visible() shows it under the locale that `utf8` tells.
Options parse_options(const std::vector<std::string>& args, bool utf8) {
  Options options;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (options_end || word.empty() || word.front() != '-') {
      if (options.gamedir) throw UsageError{"more than one game directory"};
      options.gamedir = std::string(word);
    } else if (word == "--") {
      options_end = true;
    } else if (same_word(word, "--help") || same_word(word, "-h")) {
      options.help = true;
      return options;
    } else if (same_word(word, "--version")) {
      options.version = true;
      return options;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (word == "--retract") {
      options.retract = true;
    } else if (auto value = option_value(args, i, "--player", "a player number")) {
      if (options.player) throw UsageError{"--player given twice"};
      options.player = number_in(*value, 1, static_cast<std::int32_t>(PLAYER_SLOT_COUNT));
      if (!options.player) throw UsageError{"the player number must be 1 to 11"};
    } else if (auto count = option_value(args, i, "--records", "a number of records")) {
      if (options.records) throw UsageError{"--records given twice"};
      options.records = number_in(*count, 1, std::numeric_limits<std::int16_t>::max());
      if (!options.records) throw UsageError{"the number of records must be 1 to 32767"};
    } else {
      throw UsageError{"unknown option " + visible(word, utf8)};
    }
  }
  if (options.check && options.retract)
    throw UsageError{"--check and --retract exclude each other"};
  if ((options.check || options.retract) && (options.json || options.player))
    throw UsageError{std::string(options.check ? "--check" : "--retract") +
                     " takes no --json or --player"};
  if (options.records && !options.retract) throw UsageError{"--records goes with --retract"};
  return options;
}

// Standard output, written in large pieces through the platform's text writer: UTF-8 with LF line
// ends, byte for byte to a file or a pipe, and as text lines to a terminal (on a Windows console as
// UTF-16 with CR LF). A failed write is remembered and reported at the end.
class Output {
 public:
  explicit Output(Platform& os) : os_(os) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void add(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kPiece) flush();
  }
  void line(std::string_view text) {
    add(text);
    add("\n");
  }
  // Whether everything reached standard output; the reason when it did not.
  std::optional<std::string> finish() {
    flush();
    return error_;
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  void flush() {
    if (!buffer_.empty() && !error_) error_ = os_.write_text(StandardStream::output, buffer_);
    buffer_.clear();
  }
  Platform& os_;
  std::string buffer_;
  std::optional<std::string> error_;
};

// Standard error: the reports and the usage. Failures to write them cannot be reported.
void to_standard_error(Platform& os, std::string_view text) {
  os.write_text(StandardStream::error, text);
}

void report(Platform& os, std::string_view text) {
  std::string line(kProgram);
  line += ": ";
  line += text;
  line += '\n';
  to_standard_error(os, line);
}

// ---------------------------------------------------------------------------------------------
// What is shown of the queue.

// A message line as dovrane's screen shows it: each byte as its code page 437 glyph (in UTF-8
// when the locale's codeset is UTF-8, else printable ASCII as it is and "?" for the rest), a TAB
// as blanks up to the next tab stop. Bytes that the screen takes as cursor work or a bell show as
// their glyphs, so that a listing never moves the cursor.
std::string shown(std::string_view plain, bool utf8) {
  std::string out;
  int column = 0;
  for (char c : plain) {
    if (c == '\t') {
      do {
        out += ' ';
      } while (++column % TAB_STOP != 0);
      continue;
    }
    append_glyph(static_cast<unsigned char>(c), utf8, out);
    ++column;
  }
  return out;
}

void append_json_string(std::string_view utf8, std::string& out) {
  out += '"';
  for (char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The decoded lines as a JSON list of strings, each byte its code page 437 character.
std::string json_text(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string characters;
    for (char c : lines[i]) append_glyph(static_cast<unsigned char>(c), true, characters);
    if (i > 0) out += ", ";
    append_json_string(characters, out);
  }
  return out + "]";
}

template <typename Number>
std::string json_numbers(const std::vector<Number>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(numbers[i]);
  }
  return out + "]";
}

// One message as the listing shows it.
struct Entry {
  std::size_t number;  // the message's number in the queue, from 1
  QueueDelivery records;
  SlotList recipients;
};

// The messages of the queue; with `player`, only those that reach that player.
std::vector<Entry> entries(const QueueReader& queue, const QueueScan& scan,
                           std::optional<int> player) {
  std::vector<Entry> out;
  for (std::size_t m = 0; m < scan.deliveries.size(); ++m) {
    Entry entry{m + 1, scan.deliveries[m], recipients_of(queue, scan.deliveries[m])};
    if (player && std::find(entry.recipients.begin(), entry.recipients.end(), *player) ==
                      entry.recipients.end())
      continue;
    out.push_back(std::move(entry));
  }
  return out;
}

const MessagePointer& record_of(const QueueReader& queue, std::int32_t number) {
  return queue.records()[static_cast<std::size_t>(number - 1)];
}

// "record 3", "records 1 to 2"
std::string records_text(std::int32_t first, std::int32_t last) {
  if (first == last) return "record " + std::to_string(first);
  return "records " + std::to_string(first) + " to " + std::to_string(last);
}

// "players 1, 3; records 1 to 2"
std::string whom_and_where(const SlotList& recipients, const QueueDelivery& records) {
  return (recipients.size() == 1 ? "player " : "players ") + slot_numbers_text(recipients) + "; " +
         records_text(records.first, records.last);
}

// The decoded lines of a copy as the listing shows them, each indented and marked.
std::vector<std::string> shown_lines(std::string_view stored, bool utf8) {
  std::vector<std::string> out;
  const std::vector<std::string> lines = decode_copy(stored);
  if (lines.empty()) out.push_back("    (no lines)");
  for (const std::string& line : lines) out.push_back("    | " + shown(line, utf8));
  return out;
}

void show_text(Output& out, const QueueReader& queue, const MessagePointer& record, bool utf8) {
  if (!queue.copy_readable(record)) {
    out.line("    (no text: the copy cannot be read)");
    return;
  }
  for (const std::string& line : shown_lines(queue.read_copy(record), utf8)) out.line(line);
}

void list_plain(Output& out, const QueueReader& queue, const QueueScan& scan,
                std::optional<int> player, bool utf8) {
  out.line("count: " + std::to_string(queue.count()));
  for (const Entry& entry : entries(queue, scan, player)) {
    out.line("message " + std::to_string(entry.number) + ": " +
             whom_and_where(entry.recipients, entry.records));
    show_text(out, queue, record_of(queue, entry.records.first), utf8);
  }
  for (const QueueProblem& problem : scan.problems) out.line("problem: " + describe(problem));
}

std::string json_copy(const QueueReader& queue, const MessagePointer& record) {
  if (!queue.copy_readable(record)) return "null";
  return json_text(decode_copy(queue.read_copy(record)));
}

// The object's members in a fixed order and layout, one record, message or problem a line, so
// that the same queue always gives the same bytes.
void list_json(Output& out, const QueueReader& queue, const QueueScan& scan,
               std::optional<int> player) {
  out.line("{");
  out.line("  \"count\": " + std::to_string(queue.count()) + ",");

  out.add("  \"records\": [");
  bool first = true;
  for (std::size_t i = 0; i < queue.records().size(); ++i) {
    const MessagePointer& record = queue.records()[i];
    if (player && record.recipient != *player) continue;
    out.add(first ? "\n" : ",\n");
    first = false;
    out.add("    {\"number\": " + std::to_string(i + 1) + ", \"recipient\": " +
            std::to_string(record.recipient) + ", \"start\": " + std::to_string(record.start) +
            ", \"length\": " + std::to_string(record.length) +
            ", \"text\": " + json_copy(queue, record) + "}");
  }
  out.line(first ? "]," : "\n  ],");

  out.add("  \"messages\": [");
  first = true;
  for (const Entry& entry : entries(queue, scan, player)) {
    out.add(first ? "\n" : ",\n");
    first = false;
    std::vector<std::int32_t> numbers;
    for (std::int32_t n = entry.records.first; n <= entry.records.last; ++n) numbers.push_back(n);
    out.add("    {\"number\": " + std::to_string(entry.number) + ", \"recipients\": " +
            json_numbers(entry.recipients) + ", \"records\": " + json_numbers(numbers) +
            ", \"text\": " + json_copy(queue, record_of(queue, entry.records.first)) + "}");
  }
  out.line(first ? "]," : "\n  ],");

  out.add("  \"problems\": [");
  first = true;
  for (const QueueProblem& problem : scan.problems) {
    out.add(first ? "\n    " : ",\n    ");
    first = false;
    std::string text;
    append_json_string(describe(problem), text);
    out.add(text);
  }
  out.line(first ? "]" : "\n  ]");
  out.line("}");
}

int check(Output& out, const QueueScan& scan) {
  for (const QueueProblem& problem : scan.problems) out.line(describe(problem));
  return scan.sound() ? kExitDone : kExitRefused;
}

// "slot 3" or "slots 1, 3".
std::string slots_text(const SlotList& slots) {
  return (slots.size() == 1 ? "slot " : "slots ") + slot_numbers_text(slots);
}

// Why the newest message is not taken back, what it holds and which --records K would take back
// the part for the slots that the last run sent it to (or all of it, where no part goes to
// exactly those).
void refuse_uncertain(Platform& os, const Retraction& refused, bool utf8) {
  const QueuePart& newest = refused.parts.front();
  const SlotList& in_use = refused.slots_in_use;
  report(os, "nothing taken back: the newest message may be more than one delivery");
  report(os, "its records go to players " + slot_numbers_text(newest.recipients) +
                 "; gen.hst has " +
                 (in_use.empty() ? std::string("no slot in use") : slots_text(in_use) + " in use"));
  std::string target = "the slots in use";
  if (!refused.logged) {
    report(os,
           "the newest block of dovrane.log is not this message, so the log does not show "
           "which run sent it");
  } else if (!refused.logged_to.empty()) {
    target = slots_text(refused.logged_to);
    report(os, "the newest block of dovrane.log sends it to " + target +
                   " (To: " + slot_numbers_text(refused.logged_to) + ")");
  }
  for (std::int32_t n = newest.records.first; n <= newest.records.last; ++n) {
    report(os, "  record " + std::to_string(n) + ": player " +
                   std::to_string(
                       newest.recipients[static_cast<std::size_t>(n - newest.records.first)]));
  }
  for (const std::string& line : shown_lines(newest.copy, utf8)) report(os, line);
  const std::int32_t k = refused.suggested_records;
  const std::string records = "--retract --records " + std::to_string(k);
  if (refused.suggestion_fits) {
    report(os, records + " takes back " +
                   records_text(newest.records.last - k + 1, newest.records.last) +
                   ", the part for " + target);
  } else {
    report(os,
           "no part of it goes to exactly " + target + "; " + records + " takes back all of it");
  }
}

int retract(Output& out, Context& context, const GameDirectory& directory,
            std::optional<std::int32_t> records, bool utf8) {
  const Retraction taken = dovrane::retract(context, directory, records);
  Platform& os = context.os;
  switch (taken.outcome) {
    case Retraction::Outcome::empty:
      report(os, "nothing taken back: nothing is queued");
      return kExitRefused;
    case Retraction::Outcome::unsound:
      report(os, "nothing taken back: the queue has problems (see --check):");
      for (const QueueProblem& problem : taken.problems) report(os, describe(problem));
      return kExitRefused;
    case Retraction::Outcome::past_count:
      report(os, "nothing taken back: --records " + std::to_string(*records) +
                     " is more than the record count, " + std::to_string(taken.count_before));
      return kExitRefused;
    case Retraction::Outcome::uncertain:
      refuse_uncertain(os, taken, utf8);
      return kExitRefused;
    case Retraction::Outcome::taken_back:
      break;
  }
  out.line("count: " + std::to_string(taken.count_after) + " (was " +
           std::to_string(taken.count_before) + ")");
  for (const QueuePart& part : taken.parts) {
    out.line("taken back: " + whom_and_where(part.recipients, part.records));
    for (const std::string& line : shown_lines(part.copy, utf8)) out.line(line);
  }
  return kExitDone;
}

int run(std::unique_ptr<Platform> os, const std::vector<std::string>& args) {
  const bool utf8 = os->terminal_takes_utf8();
  Options options;
  try {
    options = parse_options(args, utf8);
  } catch (const UsageError& error) {
    report(*os, error.text);
    to_standard_error(*os, kUsage);
    return kExitTrouble;
  }
  Output out(*os);
  if (options.help) {
    out.add(kUsage);
    out.add("\n");
    out.add(kHelp);
  } else if (options.version) {
    out.line(std::string(kProgram) + " " + std::string(VERSION));
  }
  if (options.help || options.version) {
    if (auto failure = out.finish()) {
      report(*os, "standard output: " + *failure);
      return kExitTrouble;
    }
    return kExitDone;
  }

  Console console(*os);  // the core operations used here print nothing
  RaisingFailures failures;
  Context context{*os, console, failures};
  const std::string shown_dir = visible(options.gamedir.value_or("."), utf8);
  const std::string gamedir = game_directory(options.gamedir.value_or(""));

  int status = kExitDone;
  try {
    const std::optional<GameDirectory> directory = probe_directory(context, gamedir);
    if (!directory || !probe_file(context, *directory, gamedir + std::string(GEN_HST_NAME))) {
      report(*os, shown_dir + ": Invalid game directory");
      return kExitTrouble;
    }
    if (options.retract) {
      status = retract(out, context, *directory, options.records, utf8);
    } else {
      const QueueReader queue = QueueReader::open(context, *directory);
      const QueueScan scan = scan_queue(queue);
      if (options.check) {
        status = check(out, scan);
      } else if (options.json) {
        list_json(out, queue, scan, options.player);
      } else {
        list_plain(out, queue, scan, options.player, utf8);
      }
    }
  } catch (const RaisedFailure& raised) {
    out.finish();
    report(*os, shown_dir + ": " + std::string(error_text(raised.failure.number)) + " (error " +
                    std::to_string(static_cast<int>(raised.failure.number)) + ")");
    return kExitTrouble;
  } catch (const std::bad_alloc&) {
    // What the work held is given back by now; the report needs little.
    out.finish();
    report(*os, shown_dir + ": " + std::string(error_text(ErrorNumber::out_of_memory)) +
                    " (error " + std::to_string(static_cast<int>(ErrorNumber::out_of_memory)) +
                    ")");
    return kExitTrouble;
  }
  if (auto failure = out.finish()) {
    report(*os,
           "standard output: " + *failure +
               (options.retract && status == kExitDone ? " (the records were taken back)" : ""));
    return kExitTrouble;
  }
  return status;
}

}  // namespace
}  // namespace dovrane

#ifdef _WIN32
// The arguments as the system holds them, in UTF-16, so that every name arrives whole: the
// C runtime's narrow arguments lose what the ANSI code page cannot hold. (The entry point of a
// mingw-w64 build needs -municode.)
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(dovrane::windows_text::to_utf8(std::wstring_view(argv[i])));
  return dovrane::run(dovrane::make_system_platform(0, nullptr), args);
}
#else
int main(int argc, char** argv) {
  return dovrane::run(dovrane::make_system_platform(argc, argv),
                      std::vector<std::string>(argv + 1, argv + argc));
}
#endif
