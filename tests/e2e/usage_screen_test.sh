#!/usr/bin/env bash
# The help screen and the error and usage screen as the user sees them in an 80x25 terminal.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# check NAME ARGUMENT MIDDLE STATUS: runs the program with ARGUMENT in an empty directory and
# expects the whole screen to be the banner, MIDDLE (the lines between the banner and the empty
# line before the usage lines) and the usage screen, and the exit status STATUS.
check() {
  local name=$1 argument=$2 middle=$3 status=$4
  mkdir "$SCRATCH/$name.dir"
  e2e_start "$name" "$SCRATCH/$name.dir" \
    "\"\$DOVRANE\" $(printf %q "$argument"); echo \$? >\"\$STATE.status\"" || return 1
  e2e_wait 10 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  local expected="$E2E_BANNER$middle"$'\n\n'"$E2E_USAGE"
  # The cursor stays at the start of the line after the last empty line.
  local lines
  lines=$(printf '%s\n' "$expected" | wc -l)
  e2e_expect_screen "$name" "$expected" "0,$lines" || return 1
  if [[ $(<"$SCRATCH/$name.status") != "$status" ]]; then
    echo "FAIL: $name exited with $(<"$SCRATCH/$name.status"), not $status"
    return 1
  fi
}

failed=0
check help '?' '' 0 || failed=1
check slash_help '/?' '' 0 || failed=1
check bad_switch '/x' $'\n\n Error: Invalid parameter' 1 || failed=1
exit "$failed"
