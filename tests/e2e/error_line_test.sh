#!/usr/bin/env bash
# The error line of a missing text file on an 80-column terminal: " Error: " and the error text
# share a line while the text fits in the 72 columns left, " Error: " stands alone when it does
# not, and a text of exactly the width wraps into no empty line.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

game=$SCRATCH/game
e2e_write_game "$game"

# check LENGTH: runs "dovrane . NAME" in the game directory, with NAME chosen so that the error
# text "File .\NAME not found" is LENGTH characters long.
check() {
  local length=$1 name="length_$1"
  local file
  file=$(printf 'M%.0s' $(seq $((length - 17))))
  local text="File .\\$file not found"
  if ((${#text} != length)); then
    echo "FAIL: the error text for $length is ${#text} characters long"
    return 1
  fi
  local error_lines
  if ((length <= 72)); then
    error_lines=" Error: $text"
  elif ((length <= 80)); then
    error_lines=" Error: "$'\n'"$text"
  else
    # Longer than the width: the terminal line is full, the rest goes on below.
    error_lines=" Error: "$'\n'"${text:0:80}"$'\n'"${text:80}"
  fi
  e2e_start "$name" "$game" "\"\$DOVRANE\" . $file; echo \$? >\"\$STATE.status\"" || return 1
  e2e_wait 10 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  local expected="$E2E_BANNER"$'\n\n'"$error_lines"$'\n\n'"$E2E_USAGE"
  local lines
  lines=$(printf '%s\n' "$expected" | wc -l)
  e2e_expect_screen "$name" "$expected" "0,$lines" || return 1
  if [[ $(<"$SCRATCH/$name.status") != 1 ]]; then
    echo "FAIL: $name exited with $(<"$SCRATCH/$name.status"), not 1"
    return 1
  fi
}

failed=0
for length in 72 73 80 81; do
  check "$length" || failed=1
done
exit "$failed"
