#!/usr/bin/env bash
# The message echo of a completed run as an 80x25 terminal shows it: under a UTF-8 locale control
# bytes and bytes above 0x7F of the message appear as their code page 437 characters, under
# another locale as "?"; a TAB as blanks up to the next tab stop, NUL as a blank, and nothing of
# the message reaches the terminal as a control.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

game=$SCRATCH/game
e2e_write_game "$game"
# A turn stamp holding NUL bytes, which show as blanks.
printf '12-22-202611\0%s\0%s' 42 52 >"$game/nextturn.hst"
{
  # TAB, ESC, 0xB0, 0x01 and 0x7F.
  printf 'A\tB\033C\260D\001\177\r\n'
  # Ten letters, ten cursor moves back to the start of the line, then a TAB: the TAB writes
  # blanks over the letters up to the first tab stop.
  printf 'ABCDEFGHIJ\035\035\035\035\035\035\035\035\035\035\tX\r\n'
  # "Clear the screen" as an ECMA-48 sequence: shown as four characters, nothing cleared.
  printf '\033[2J\r\n'
} >"$game/dovrane.txt"

# check NAME LOCALE ECHO: runs the program under LOCALE (LANG and LC_ALL) in the game directory
# and expects ECHO between the stamp line and the empty line after the message.
check() {
  local name=$1 locale=$2 echo_lines=$3
  e2e_start "$name" "$game" \
    "LANG=$locale LC_ALL=$locale \"\$DOVRANE\"; echo \$? >\"\$STATE.status\"" || return 1
  e2e_wait 10 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  local expected="$E2E_BANNER

<<< HOST message >>>
Turn time stamp 12-22-2026 11 42 52
$echo_lines
"
  e2e_expect_screen "$name" "$expected" "0,9" || return 1
  if [[ $(<"$SCRATCH/$name.status") != 0 ]]; then
    echo "FAIL: $name exited with $(<"$SCRATCH/$name.status"), not 0"
    return 1
  fi
}

failed=0
check utf8 C.UTF-8 'A       B←C░D☺⌂
        XJ
←[2J' || failed=1
# Under a locale that is not UTF-8 only printable ASCII is written as it is, the rest as "?".
check ascii C 'A       B?C?D??
        XJ
?[2J' || failed=1
exit "$failed"
