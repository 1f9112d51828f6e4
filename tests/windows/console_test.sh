#!/usr/bin/env bash
# dovrane.exe at the console, under wine in a real terminal (tmux): display mode shows the
# message's bytes as code page 437 glyphs; the failure stop prompts and waits for a key only when
# both standard input and standard output are the console, so a run from cmd.exe with its output
# sent to NUL or to a file, or its input taken from NUL, never waits. What wine cannot show here:
# that a key typed before the prompt is discarded (wine reads the terminal only when the program
# reads the console, so nothing is waiting to be discarded) and Ctrl-C's exit status.
#
#   console_test.sh LINUX_DOVRANE DOVRANE_EXE WINE
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 LINUX_DOVRANE DOVRANE_EXE WINE" >&2
  exit 2
fi
exe=$2
export WINE=$3
export WINEDEBUG=${WINEDEBUG:--all}
winepath=$(dirname "$(command -v "$WINE")")/winepath
source "$(dirname "$0")/../e2e/lib.sh"
e2e_setup "$exe"
if [[ ! -x $winepath ]]; then
  echo "SKIP: no winepath beside $WINE"
  exit 77
fi
# What cmd.exe is given: the program's path as Windows sees it.
export DOVRANE_WINDOWS_PATH
DOVRANE_WINDOWS_PATH=$("$winepath" -w "$DOVRANE" 2>/dev/null)

game=$SCRATCH/game
e2e_write_stopping_game "$game"
printf 'Caf\x82 \x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\r\n' \
  >"$game/dovrane.txt"
printf '\x90\x91\x9e\x9f\tTAB\r\n' >>"$game/dovrane.txt"

address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$/ at address XXXX:XXXX/'
report='Path/File access error in line 0 of module DOVRANE  at address XXXX:XXXX'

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

# The message echo: glyphs of code page 437, a TAB as blanks up to the next tab stop.
start echo '"$WINE" "$DOVRANE" . /NTS'
echo_screen="$E2E_BANNER

<<< HOST message >>>
Café ÇüéâäàåçêëèïîìÄÅ
Éæ₧ƒ    TAB

exit status 0"
e2e_expect_screen echo "$echo_screen" "0,8" || fail "message echo"

# At the console the failure stop prompts and waits; one key ends the wait.
start prompt '"$WINE" "$DOVRANE" . notes'
prompt_screen="$E2E_BANNER

$report

Hit any key to return to system"
if e2e_expect_screen prompt "$prompt_screen" "31,5" "$address"; then
  sleep 1
  e2e_shows prompt "$prompt_screen" "31,5" "$address" || fail "the prompt did not wait for a key"
  tm send-keys -t prompt x
  e2e_expect_screen prompt "$prompt_screen"$'\n'"exit status 75" "0,7" "$address" ||
    fail "a key did not end the wait"
else
  fail "no prompt at the console"
fi

# From cmd.exe with standard output sent to NUL: nothing shown, no wait.
start null_output '"$WINE" cmd /c "$DOVRANE_WINDOWS_PATH . notes > NUL"'
e2e_expect_screen null_output "exit status 75" "0,1" || fail "output to NUL waited"

# With standard input from NUL: the report on the console, no prompt, no wait.
start null_input '"$WINE" cmd /c "$DOVRANE_WINDOWS_PATH . notes < NUL"'
e2e_expect_screen null_input "$E2E_BANNER

$report
exit status 75" "0,5" "$address" || fail "input from NUL waited"

# Output sent to a file: the report's bytes unchanged (CR LF, never CR CR LF), no prompt.
start file_output '"$WINE" cmd /c "$DOVRANE_WINDOWS_PATH . notes > out.txt"'
e2e_expect_screen file_output "exit status 75" "0,1" || fail "output to a file waited"
expected_file=$'\r\nDovrane 1.2 - Automatic message from host to players\r\n\r\n'"$report"$'\r\n'
file_address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}\r$/ at address XXXX:XXXX\r/'
if ! cmp -s <(sed -e "$file_address" "$game/out.txt") <(printf '%s' "$expected_file"); then
  fail "output file"
  od -c "$game/out.txt"
fi

exit "$failed"
