// The text reader and the composer: any message text file gives the message that the line rules,
// worked out here apart from the program, give. Input: a flags byte (/NDT, /NTS), the 18 bytes of
// the turn stamp, then the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gamedir/context.h"
#include "message/composer.h"
#include "oracle.h"
#include "run/console.h"
#include "run/failure_stop.h"
#include "support/fake_platform.h"
#include "support/game_directory.h"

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

  const GameDirectory directory = test::open_game_directory(context);
  const auto text = open_file(context, directory, "DOVRANE.TXT", OpenIntent::read);
  const MessageLines got = compose_message(context, *text, no_title, no_stamp, stamp);

  bool matched = false;
  for (const auto& want : fuzz::possible_messages(file, no_title, no_stamp, stamp_bytes))
    matched = matched || got.lines == want;
  check(matched, "the message is not what the line rules give");
  check(got.count() <= MAX_MESSAGE_LINES, "at most 21 lines");
  return 0;
}
