#!/usr/bin/env bash
# A UTF-8 text file whose message would hold a character that code page 437 cannot carry, at an
# 80x25 terminal: the line that names the character shows it as itself under a UTF-8 locale and
# as "?" under another, a bidirectional control as U+FFFD (so that it cannot turn the rest of the
# line around), and the failure report follows; nothing is written to the game directory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"

address='s/ at address [0-9A-F]\{4\}:[0-9A-F]\{4\}/ at address XXXX:XXXX/'
report='Illegal function call in line 0 of module DOVRANE  at address XXXX:XXXX'

# check NAME LOCALE TEXT SHOWN: runs the program (standard input from /dev/null: no key wait)
# under LOCALE on a game directory whose dovrane.txt holds TEXT (printf format) and expects the
# refusal of line 2 with the character shown as SHOWN and its code point CODE.
check() {
  local name=$1 locale=$2 text=$3 shown=$4 code=$5
  local game=$SCRATCH/$name-game
  e2e_write_game "$game"
  # shellcheck disable=SC2059  # the text is a format of printf's own
  printf "$text" >"$game/dovrane.txt"
  e2e_start "$name" "$game" \
    "LANG=$locale LC_ALL=$locale \"\$DOVRANE\" </dev/null; echo \$? >\"\$STATE.status\"" || return 1
  e2e_wait 10 "the end of $name" test -e "$SCRATCH/$name.done" || return 1
  # 81 columns: the last one goes on the next line.
  local line="Line 2 of dovrane.txt holds \"$shown\" ($code), which the players' screens cannot show"
  local expected="$E2E_BANNER

$line
.

$report"
  e2e_expect_screen "$name" "$expected" "0,7" "$address" || return 1
  if [[ $(<"$SCRATCH/$name.status") != 5 ]]; then
    echo "FAIL: $name exited with $(<"$SCRATCH/$name.status"), not 5"
    return 1
  fi
  local files
  files=$(cd "$game" && ls)
  if [[ $files != $'dovrane.txt\ngen.hst\nnextturn.hst' ]]; then
    echo "FAIL: $name left the files: $files"
    return 1
  fi
}

failed=0
check euro C.UTF-8 'Caf\303\251\r\nPrice 5 \342\202\254\r\n' '€' 'U+20AC' || failed=1
check ascii C 'Caf\303\251\r\nPrice 5 \342\202\254\r\n' '?' 'U+20AC' || failed=1
check bidi C.UTF-8 'Caf\303\251\r\nabc \342\200\256def\r\n' '�' 'U+202E' || failed=1
exit "$failed"
