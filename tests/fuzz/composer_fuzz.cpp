// The text reader and the composer: any message text file gives the message that the line rules,
// worked out here apart from the program, give; or, for a UTF-8 file whose message would hold a
// character that code page 437 cannot carry, the refusal that names it. Input: a flags byte
// (/NDT, /NTS), the 18 bytes of the turn stamp, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz_input.h"
#include "gamedir/context.h"
#include "message/composer.h"
#include "oracle.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"
#include "support/screens.h"

namespace {

// The line that refuses `refusal` (the file named DOVRANE.TXT), the character shown as
// `shown`, and the failure report after it.
std::string refusal_output(const dovrane::fuzz::Refusal& refusal, char32_t shown) {
  char code_point[16];
  std::snprintf(code_point, sizeof code_point, "U+%04X", static_cast<unsigned>(refusal.character));
  std::string out = "\r\nLine " + std::to_string(refusal.line) + " of DOVRANE.TXT holds \"";
  dovrane::append_utf8(shown, out);
  out += "\" (" + std::string(code_point) + "), which the players' screens cannot show.\r\n";
  return out + dovrane::test::masked_report("Illegal function call");
}

// Characters that a terminal acts on: they never reach it as themselves.
bool acted_on(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dovrane;
  using fuzz::check;
  fuzz::Input input(data, size);
  const std::uint8_t flags = input.byte();
  const bool no_title = flags & 1;
  const bool no_stamp = flags & 2;
  const std::string stamp_bytes = input.bytes(TURN_STAMP_SIZE);
  const std::string file = input.rest();

  test::FakePlatform os;
  os.add_file("/Game/dovrane.txt", file);
  Console console(os);
  FailureStop failures(os, console);
  Context context{os, console, failures};
  TurnStamp stamp;
  std::copy(stamp_bytes.begin(), stamp_bytes.end(), stamp.begin());

  const fuzz::Composed want = fuzz::composed(file, no_title, no_stamp, stamp_bytes);
  const GameDirectory directory = test::open_game_directory(context);
  const auto text = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
  try {
    const MessageLines got =
        compose_message(context, *text, "DOVRANE.TXT", no_title, no_stamp, stamp);
    check(!want.refused, "a character that the screens cannot show was let through");
    check(got.lines == want.message, "the message is not what the line rules give");
    check(got.count() <= MAX_MESSAGE_LINES, "at most 21 lines");
    check(os.out().empty(), "a message is composed in silence");
  } catch (const test::FakeExit& exit) {
    check(want.refused.has_value(), "the text was refused without a reason");
    check(exit.status == 5, "a refused text ends with Illegal function call");
    const std::string out = test::masked(os.out());
    const bool as_itself = out == refusal_output(*want.refused, want.refused->character);
    check(as_itself || out == refusal_output(*want.refused, 0xFFFD),
          "the refusal is not the one line that names the character");
    check(!(as_itself && acted_on(want.refused->character)),
          "a control character reached the console as itself");
  }
  return 0;
}
