#!/usr/bin/env bash
# The failure stop at the console (standard input and output the terminal): the report and the
# prompt are shown and the program waits for one new key press, unechoed; a key typed before the
# prompt does not end the wait; every byte of the key is taken; the terminal's settings are the
# same after the run, also when a signal from the keyboard ends the wait.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# A run in this game directory with ". notes" stops with 75.
game=$SCRATCH/game
e2e_write_stopping_game "$game"

# The run (@RUN@), between two snapshots of the terminal's settings. Before it, the script waits
# until the test has typed ahead; after it, it shows whatever input the program left unread. The
# trap keeps the script going when a signal ends the program (the program itself gets the
# default action); the shell's own notes about that go to a file.
run_script='trap : INT QUIT
exec 2>"$STATE.stderr"
ulimit -c 0
stty -g >"$STATE.before"
: >"$STATE.ready"
for ((i = 0; i < 200; i++)); do [[ -e "$STATE.go" ]] && break; sleep 0.05; done
@RUN@
echo "exit status $?"
stty -g >"$STATE.after"
rest=
IFS= read -r -s -t 0.3 -n 16 rest || true
printf "left unread: %q\n" "$rest"'
plain_run='"$DOVRANE" . notes'
# A program started with SIGINT ignored.
run_ignoring_sigint='(trap "" INT; exec "$DOVRANE" . notes)'

# The address in the report is the program's own; the screens show it as XXXX:XXXX.
address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$/ at address XXXX:XXXX/'
prompt_lines="$E2E_BANNER

Path/File access error in line 0 of module DOVRANE  at address XXXX:XXXX

Hit any key to return to system"

# still_waiting NAME SCREEN SECONDS: after SECONDS the pane still shows SCREEN with the cursor
# after the prompt, and the run has not ended.
still_waiting() {
  local name=$1 screen=$2 seconds=$3
  sleep "$seconds"
  if ! e2e_shows "$name" "$screen" "31,5" "$address" || [[ -e $SCRATCH/$name.after ]]; then
    echo "FAIL: $name did not wait for a key"
    e2e_screen "$name"
    return 1
  fi
}

# check NAME RUN KEY_AHEAD LAST_LINES KEY...: starts the run RUN, types KEY_AHEAD before the
# program starts (when not empty), expects the prompt and a program that is still waiting, then
# sends the KEYs (tmux key names) one by one, expecting it to go on waiting after each but the
# last, and expects LAST_LINES after the prompt and the terminal's settings unchanged.
check() {
  local name=$1 run=$2 key_ahead=$3 last_lines=$4
  shift 4
  local state=$SCRATCH/$name
  # The key typed ahead is echoed where the cursor stands then, at the top left corner.
  local prompt_screen="$key_ahead$prompt_lines"
  e2e_start "$name" "$game" "${run_script/@RUN@/$run}" || return 1
  e2e_wait 10 "the shell of $name" test -e "$state.ready" || return 1
  if [[ -n $key_ahead ]]; then
    tm send-keys -t "$name" -l "$key_ahead"
    # The terminal echoes it (it is still in canonical mode): then it is in the input queue.
    e2e_wait 5 "the key typed ahead in $name" e2e_cursor_at "$name" "${#key_ahead},0" || return 1
  fi
  : >"$state.go"
  e2e_expect_screen "$name" "$prompt_screen" "31,5" "$address" || return 1
  # Well past the program's pause before it reads.
  still_waiting "$name" "$prompt_screen" 1 || return 1
  while (($# > 1)); do
    tm send-keys -t "$name" "$1"
    still_waiting "$name" "$prompt_screen" 0.5 || return 1
    shift
  done
  tm send-keys -t "$name" "$1"
  e2e_wait 5 "the end of $name" test -e "$state.done" || return 1
  local lines
  lines=$(printf '%s\n' "$prompt_screen$last_lines" | wc -l)
  e2e_expect_screen "$name" "$prompt_screen$last_lines" "0,$lines" "$address" || return 1
  if ! cmp -s "$state.before" "$state.after"; then
    echo "FAIL: $name changed the terminal's settings:"
    echo "before: $(<"$state.before")"
    echo "after:  $(<"$state.after")"
    return 1
  fi
}

failed=0
# An arrow key sends three bytes (ESC [ A): all of them are taken, nothing is echoed, and the
# prompt's line end follows.
check typed_ahead "$plain_run" x $'\nexit status 75\nleft unread: \'\'' Up || failed=1
# Ctrl-C and Ctrl-\ end the wait by their signals: no line end after the prompt.
check interrupted "$plain_run" "" $'exit status 130\nleft unread: \'\'' C-c || failed=1
check quit "$plain_run" "" $'exit status 131\nleft unread: \'\'' 'C-\' || failed=1
# SIGINT ignored from the start stays ignored: Ctrl-C does not end the wait, a key does.
check sigint_ignored "$run_ignoring_sigint" "" $'\nexit status 75\nleft unread: \'\'' C-c x ||
  failed=1
exit "$failed"
