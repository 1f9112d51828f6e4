#!/usr/bin/env bash
# dovrane-queue.exe at the console, under wine in a real terminal (tmux): the listing shows the
# message's code page 437 glyphs whatever the console's code page, a game directory named in
# letters of no one code page reaches the program whole, and its report on standard error shows
# that name as it was typed. The Linux dovrane makes the queue.
#
#   queue_console_test.sh LINUX_DOVRANE DOVRANE_EXE WINE
# dovrane-queue.exe is taken from beside DOVRANE_EXE.
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 LINUX_DOVRANE DOVRANE_EXE WINE" >&2
  exit 2
fi
native=$(realpath "$1")
queue=$(dirname "$(realpath "$2")")/dovrane-queue.exe
export WINE=$3
export WINEDEBUG=${WINEDEBUG:--all}
source "$(dirname "$0")/../e2e/lib.sh"
e2e_setup "$queue"

game=$SCRATCH/game
e2e_write_game "$game"
printf 'Caf\x82 \x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\r\n' \
  >"$game/dovrane.txt"
printf '\x90\x91\x9e\x9f\tTAB\r\n' >>"$game/dovrane.txt"
(cd "$game" && "$native" . /NTS >/dev/null)

# Every case ends its script with the exit status, then the pane stays as it is.
start() {
  local name=$1 run=$2
  e2e_start "$name" "$game" "$run"'
echo "exit status $?"'
}

failed=0
fail() {
  echo "FAIL: $1"
  failed=1
}

# The listing: glyphs of code page 437, a TAB as blanks up to the next tab stop.
start listing '"$WINE" "$DOVRANE" .'
e2e_expect_screen listing "count: 2
message 1: players 1, 3; records 1 to 2
    | <<< HOST message >>>
    | Café ÇüéâäàåçêëèïîìÄÅ
    | Éæ₧ƒ    TAB
exit status 0" "0,6" || fail "listing at the console"

# A game directory that does not exist, named in German, Greek and Japanese letters: the report
# on standard error names it whole.
start name '"$WINE" "$DOVRANE" Spiel-ä-Ωλ-日本'
e2e_expect_screen name "dovrane-queue: Spiel-ä-Ωλ-日本: Invalid game directory
exit status 2" "0,2" || fail "report of a name outside one code page"

exit "$failed"
