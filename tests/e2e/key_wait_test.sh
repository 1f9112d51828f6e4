#!/usr/bin/env bash
# The failure stop at the console (standard input and output the terminal): the report and the
# prompt are shown and the program waits for one new key press, unechoed; a key typed before the
# prompt does not end the wait; every byte of the key is taken; the terminal's settings are the
# same after the run, also when a signal from the keyboard ends the wait; Ctrl-Z gives the shell
# the terminal with its settings back, and after "fg" the wait goes on as before.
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
# A run under job control, as in an interactive shell: when the program has stopped by SIGTSTP
# (status 148), the script says so, records the terminal's settings and runs the command typed
# then ("fg"), twice at most. (Bash leaves a loop when a job in it stops, hence no loop.) Bash
# hands the terminal to a job through its standard error, so that is the terminal here.
run_under_job_control='exec 2>&1
set -m
resume_when_stopped() {
  ((status == 148)) || return 0
  printf "\nstopped\n"
  stty -g >"$STATE.stopped"
  read -r -p "\$ " command
  $command
  status=$?
}
"$DOVRANE" . notes
status=$?
resume_when_stopped
resume_when_stopped
(exit "$status")'
# A program started with SIGTSTP ignored, under job control as above: without it the process group
# of the script is orphaned, and the system would not stop it anyway.
run_ignoring_sigtstp='exec 2>&1
set -m
(trap "" TSTP; exec "$DOVRANE" . notes)'

# The address in the report is the program's own; the screens show it as XXXX:XXXX.
address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}$/ at address XXXX:XXXX/'
prompt_lines="$E2E_BANNER

Path/File access error in line 0 of module DOVRANE  at address XXXX:XXXX

Hit any key to return to system"

# still_waiting NAME SCREEN SECONDS [CURSOR]: after SECONDS the pane still shows SCREEN with the
# cursor at CURSOR (after the prompt by default), and the run has not ended.
still_waiting() {
  local name=$1 screen=$2 seconds=$3 cursor=${4:-31,5}
  sleep "$seconds"
  if ! e2e_shows "$name" "$screen" "$cursor" "$address" || [[ -e $SCRATCH/$name.after ]]; then
    echo "FAIL: $name did not wait for a key"
    e2e_screen "$name"
    return 1
  fi
}

# start_at_prompt NAME RUN KEY_AHEAD: starts the run RUN, types KEY_AHEAD before the program
# starts (when not empty), and expects the prompt and a program that is still waiting.
start_at_prompt() {
  local name=$1 run=$2 key_ahead=$3
  local state=$SCRATCH/$name
  e2e_start "$name" "$game" "${run_script/@RUN@/"$run"}" || return 1
  e2e_wait 10 "the shell of $name" test -e "$state.ready" || return 1
  if [[ -n $key_ahead ]]; then
    tm send-keys -t "$name" -l "$key_ahead"
    # The terminal echoes it (it is still in canonical mode): then it is in the input queue.
    e2e_wait 5 "the key typed ahead in $name" e2e_cursor_at "$name" "${#key_ahead},0" || return 1
  fi
  : >"$state.go"
  # The key typed ahead is echoed where the cursor stands then, at the top left corner.
  e2e_expect_screen "$name" "$key_ahead$prompt_lines" "31,5" "$address" || return 1
  # Well past the program's pause before it reads.
  still_waiting "$name" "$key_ahead$prompt_lines" 1
}

# same_settings NAME WHEN SNAPSHOT: whether the terminal's settings in SNAPSHOT (a file suffix)
# are those from before the run; WHEN describes the moment of the snapshot.
same_settings() {
  local name=$1 when=$2 snapshot=$3
  if ! cmp -s "$SCRATCH/$name.before" "$SCRATCH/$name.$snapshot"; then
    echo "FAIL: $name: the terminal's settings $when differ from those before the run:"
    echo "before: $(<"$SCRATCH/$name.before")"
    echo "$when: $(<"$SCRATCH/$name.$snapshot")"
    return 1
  fi
}

# expect_end NAME SCREEN: the run ends, the pane shows SCREEN with the cursor on the line after
# it, and the terminal's settings are those from before the run.
expect_end() {
  local name=$1 screen=$2
  e2e_wait 5 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  local lines
  lines=$(printf '%s\n' "$screen" | wc -l)
  e2e_expect_screen "$name" "$screen" "0,$lines" "$address" || return 1
  same_settings "$name" "after the run" after
}

# check NAME RUN KEY_AHEAD LAST_LINES KEY...: starts the run RUN at the prompt (start_at_prompt),
# then sends the KEYs (tmux key names) one by one, expecting it to go on waiting after each but
# the last, and expects LAST_LINES after the prompt and the terminal's settings unchanged.
check() {
  local name=$1 run=$2 key_ahead=$3 last_lines=$4
  shift 4
  local prompt_screen="$key_ahead$prompt_lines"
  start_at_prompt "$name" "$run" "$key_ahead" || return 1
  while (($# > 1)); do
    tm send-keys -t "$name" "$1"
    still_waiting "$name" "$prompt_screen" 0.5 || return 1
    shift
  done
  tm send-keys -t "$name" "$1"
  expect_end "$name" "$prompt_screen$last_lines"
}

# cursor_after TEXT: where the cursor stands ("column,line") after TEXT is written from the top
# left corner.
cursor_after() {
  local last=${1##*$'\n'} line_ends=${1//[!$'\n']/}
  echo "${#last},${#line_ends}"
}

# Ctrl-Z at the prompt stops the program and gives the shell the terminal with the settings from
# before the run: the "fg" typed then is echoed, as usual. After "fg" the program waits again, and
# a second Ctrl-Z does the same. Then one key, unechoed and without Enter, ends the wait.
check_suspended() {
  local name=$1 screen=$prompt_lines round
  start_at_prompt "$name" "$run_under_job_control" "" || return 1
  for round in 1 2; do
    tm send-keys -t "$name" C-z
    screen+=$'\nstopped\n$ '
    e2e_expect_screen "$name" "$screen" "$(cursor_after "$screen")" "$address" || return 1
    same_settings "$name" "while the program is stopped ($round)" stopped || return 1
    tm send-keys -t "$name" -l fg
    tm send-keys -t "$name" Enter
    screen+=$'fg\n"$DOVRANE" . notes\n'
    e2e_expect_screen "$name" "$screen" "$(cursor_after "$screen")" "$address" || return 1
    still_waiting "$name" "$screen" 0.5 "$(cursor_after "$screen")" || return 1
  done
  tm send-keys -t "$name" x
  expect_end "$name" "$screen"$'\nexit status 75\nleft unread: \'\''
}

# The cases run side by side, each in its own session of this test's tmux server, which is
# started first so that they do not race to start it. Their reports are shown in this order.
tm new-session -d -s idle "exec sleep 600"
pids=()
reports=()
# in_background CASE NAME ARGS...: runs the case CASE NAME ARGS... in the background; what it
# prints is shown when all cases have ended.
in_background() {
  { "$@" || exit 1; } >"$SCRATCH/$2.report" 2>&1 &
  pids+=($!)
  reports+=("$SCRATCH/$2.report")
}
# An arrow key sends three bytes (ESC [ A): all of them are taken, nothing is echoed, and the
# prompt's line end follows.
in_background check typed_ahead "$plain_run" x $'\nexit status 75\nleft unread: \'\'' Up
# Ctrl-C and Ctrl-\ end the wait by their signals: no line end after the prompt.
in_background check interrupted "$plain_run" "" $'exit status 130\nleft unread: \'\'' C-c
in_background check quit "$plain_run" "" $'exit status 131\nleft unread: \'\'' 'C-\'
# SIGINT or SIGTSTP ignored from the start stays ignored: Ctrl-C or Ctrl-Z does not end or stop
# the wait, a key ends it.
in_background check sigint_ignored "$run_ignoring_sigint" "" \
  $'\nexit status 75\nleft unread: \'\'' C-c x
in_background check sigtstp_ignored "$run_ignoring_sigtstp" "" \
  $'\nexit status 75\nleft unread: \'\'' C-z x
in_background check_suspended suspended

failed=0
for i in "${!pids[@]}"; do
  wait "${pids[i]}" || failed=1
  cat "${reports[i]}"
done
exit "$failed"
