#!/usr/bin/env bash
# The console width follows the terminal's column count. In a 60-column pane the program wraps its
# own lines at column 60 (with no empty line after a wrapped or exactly full line) and moves an
# error text that does not fit in the 52 columns after " Error: " to the next line. With standard
# output redirected to a file from that same pane the bytes are those of an 80-column console.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

# Every session of this test is 60 columns wide; e2e_start fails when the pane is not.
# shellcheck disable=SC2034  # read by e2e_start
E2E_WIDTH=60

# The usage screen as a 60-column terminal shows it: the lines longer than 60 characters go on
# with their 61st character at the start of the next line.
USAGE_60=' Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]
        [gamedir] is the directory with the game data files
        [filename] if not specified defaults to dovrane.txt
        /NDT do not insert the default title <<< HOST messag
e >>>
        /NTS do not insert turn time stamp in the message

 Write to the author:
  The Dovrane developers <dovrane@example.org>
  Please give the version, the command line and what the scr
een showed
'

game=$SCRATCH/game
e2e_write_game "$game"
mkdir "$SCRATCH/empty"

# missing_name LENGTH: a file name that makes the error text "File .\NAME not found" LENGTH
# characters long.
missing_name() { printf 'M%.0s' $(seq $(($1 - 17))); }

# start NAME DIR ARGUMENTS [REDIRECTION]: runs "dovrane ARGUMENTS" in a new 60x25 pane with its
# working directory DIR and keeps the exit status in "$STATE.status".
start() {
  e2e_start "$1" "$2" "\"\$DOVRANE\" $3 ${4:-}; echo \$? >\"\$STATE.status\""
}

# finish NAME STATUS: waits for the run of NAME to end and checks its exit status.
finish() {
  local name=$1 status=$2
  e2e_wait 10 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  if [[ $(<"$SCRATCH/$name.status") != "$status" ]]; then
    echo "FAIL: $name exited with $(<"$SCRATCH/$name.status"), not $status"
    return 1
  fi
}

# expect_display NAME EXPECTED: the whole pane shows EXPECTED with the cursor at the start of the
# line after it, and every line break in it is the program's own: the capture that joins the lines
# the terminal wrapped by itself is the same screen. A program that counted 80 columns would leave
# its long lines to the terminal's wrapping, which that capture joins into one.
expect_display() {
  local name=$1 expected=$2
  local lines
  lines=$(printf '%s\n' "$expected" | wc -l)
  e2e_expect_screen "$name" "$expected" "0,$lines" || return 1
  if ! cmp -s <(tm capture-pane -p -e -N -J -t "$name") <(e2e_pad "$expected"); then
    echo "FAIL: $name holds lines wrapped by the terminal (expected, then joined capture):"
    diff <(e2e_pad "$expected") <(tm capture-pane -p -e -N -J -t "$name") || true
    return 1
  fi
}

# Error line of a missing text file at width 60 for each error text length.
display_error_lines() {
  local length=$1 text
  text="File .\\$(missing_name "$length") not found"
  if ((length <= 52)); then
    printf '%s' " Error: $text"
  elif ((length <= 60)); then
    printf '%s' " Error: "$'\n'"$text"
  else
    printf '%s' " Error: "$'\n'"${text:0:60}"$'\n'"${text:60}"
  fi
}

# Bytes of the error screen of a missing text file with standard output redirected: width 80, so
# the error text stays after " Error: " up to 72 characters; every line ends in CR LF and nothing
# is wrapped.
redirected_bytes() {
  local length=$1 text error_lines
  text="File .\\$(missing_name "$length") not found"
  if ((length <= 72)); then
    error_lines=" Error: $text"
  else
    error_lines=" Error: "$'\n'"$text"
  fi
  printf '%s\n' "$E2E_BANNER" "" "$error_lines" "" "$E2E_USAGE" | sed -e 's/$/\r/'
}

display_lengths=(52 53 60 61)
redirected_lengths=(53 72 73)

# All sessions run side by side; each is checked once it has ended.
failed=0
start usage "$SCRATCH/empty" "'?'" || failed=1
for length in "${display_lengths[@]}"; do
  start "display_$length" "$game" ". $(missing_name "$length")" || failed=1
done
for length in "${redirected_lengths[@]}"; do
  # shellcheck disable=SC2016  # expanded by the pane's shell
  start "redirected_$length" "$game" ". $(missing_name "$length")" '>"$STATE.out"' || failed=1
done

# (The usage screen's 65-, 61- and 70-character lines wrap; the lines after them follow at once.)
{ finish usage 0 && expect_display usage "$E2E_BANNER"$'\n\n'"$USAGE_60"; } || failed=1

for length in "${display_lengths[@]}"; do
  name=display_$length
  expected="$E2E_BANNER"$'\n\n'"$(display_error_lines "$length")"$'\n\n'"$USAGE_60"
  { finish "$name" 1 && expect_display "$name" "$expected"; } || failed=1
done

for length in "${redirected_lengths[@]}"; do
  name=redirected_$length
  finish "$name" 1 || {
    failed=1
    continue
  }
  # Nothing reaches the pane itself.
  e2e_expect_screen "$name" "" "0,0" || failed=1
  if ! cmp -s "$SCRATCH/$name.out" <(redirected_bytes "$length"); then
    echo "FAIL: standard output of $name (expected, then written; CR shown as ^M):"
    diff <(redirected_bytes "$length" | cat -A) <(cat -A "$SCRATCH/$name.out") || true
    failed=1
  fi
done
exit "$failed"
