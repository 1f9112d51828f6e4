#!/usr/bin/env bash
# The failure stop when only one of standard input and standard output is the terminal: the
# report is shown, no prompt follows and the program ends by itself.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# A run in this game directory with ". notes" stops with 75.
game=$SCRATCH/game
e2e_write_stopping_game "$game"

address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}/ at address XXXX:XXXX/'
report='Path/File access error in line 0 of module DOVRANE  at address XXXX:XXXX'
failed=0

# Standard input from /dev/null, standard output the terminal.
e2e_start stdin_redirected "$game" '"$DOVRANE" . notes </dev/null; echo "exit status $?"'
# The program's own pause is 150 ms; a wait for a key would never end by itself.
if e2e_wait 5 "the end of the run with standard input redirected" \
  test -e "$SCRATCH/stdin_redirected.done"; then
  e2e_expect_screen stdin_redirected "$E2E_BANNER"$'\n\n'"$report"$'\nexit status 75' "0,5" \
    "$address" || failed=1
else
  e2e_screen stdin_redirected
  failed=1
fi

# Standard input the terminal, standard output a file.
e2e_start stdout_redirected "$game" '"$DOVRANE" . notes >"$STATE.out"; echo "exit status $?"'
if e2e_wait 5 "the end of the run with standard output redirected" \
  test -e "$SCRATCH/stdout_redirected.done"; then
  e2e_expect_screen stdout_redirected "exit status 75" "0,1" || failed=1
  expected_out=$'\r\nDovrane 1.2 - Automatic message from host to players\r\n\r\n'"$report"$'\r\n'
  if ! cmp -s <(sed -e "$address" "$SCRATCH/stdout_redirected.out") <(printf '%s' "$expected_out"); then
    echo "FAIL: standard output with the terminal as standard input (expected, then written):"
    printf '%s' "$expected_out" | od -c
    od -c "$SCRATCH/stdout_redirected.out"
    failed=1
  fi
else
  e2e_screen stdout_redirected
  failed=1
fi
exit "$failed"
