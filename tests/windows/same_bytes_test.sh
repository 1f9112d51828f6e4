#!/usr/bin/env bash
# The Windows build under wine and the Linux build of the same sources, on copies of the same game
# directory with the same command line: standard output, exit status and every file of the game
# directory must be the same, byte for byte.
#
#   same_bytes_test.sh LINUX_DOVRANE DOVRANE_EXE WINE
set -uo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 LINUX_DOVRANE DOVRANE_EXE WINE" >&2
  exit 2
fi
native=$(realpath "$1")
exe=$(realpath "$2")
wine=$3
export WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# gen_hst WORD...: gen.hst of 200 bytes with the slot words (0 to 65535) at byte offset 46.
gen_hst() {
  head -c 46 /dev/zero
  local word
  for word in "$@"; do
    printf "\\x$(printf %02x $((word & 255)))\\x$(printf %02x $((word >> 8)))"
  done
  head -c $((200 - 46 - 2 * $#)) /dev/zero
}

# The game directory that every case starts from: slots 1, 3 and 11 in use, a time stamp, and
# text files of DOS lines.
template=$work/template
mkdir -p "$template/game"
gen_hst 1 0 65535 0 0 0 0 0 0 0 7 >"$template/game/gen.hst"
printf '12-22-202610:23:00extra' >"$template/game/nextturn.hst"
# Bytes 0x80 to 0x9F (code page 437 letters), a TAB, a NUL and a line longer than 40 bytes.
printf 'Caf\x82 \x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\r\n' \
  >"$template/game/dovrane.txt"
printf '\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f\tTAB\x00NUL\r\n' \
  >>"$template/game/dovrane.txt"
printf 'A line of more than forty bytes, cut by the composer\r\n\x1a after Ctrl-Z' \
  >>"$template/game/dovrane.txt"
printf 'Mixed case name\r' >"$template/game/Notice.TXT"
# Byte 0xF3 cannot be encoded: the run stops with "Illegal function call" after the log.
printf 'Fine\r\nNot \xf3 fine\r\n' >"$template/game/bad.txt"
mkdir -p "$template/stampless"
gen_hst 0 1 >"$template/stampless/gen.hst"
printf 'No nextturn.hst here\r\n' >"$template/stampless/dovrane.txt"
mkdir -p "$template/minus"
gen_hst 1 >"$template/minus/gen.hst"
printf 'x\r\n' >"$template/minus/dovrane.txt"
printf '\xff\xff' >"$template/minus/messpnt.ext"
# A queue and a log that an earlier run left.
mkdir -p "$template/queued"
gen_hst 0 0 1 1 >"$template/queued/gen.hst"
printf 'First message\r\n' >"$template/queued/first.txt"
printf 'Second message\r\n' >"$template/queued/dovrane.txt"
(cd "$template" && "$native" queued first.txt >/dev/null) || exit 1

failures=0
cases=0

# same NAME ARGS...: runs both builds with ARGS from copies of the template and compares.
same() {
  local name=$1
  shift
  cases=$((cases + 1))
  local linux=$work/$name/linux windows=$work/$name/windows
  mkdir -p "$work/$name"
  cp -a "$template" "$linux"
  cp -a "$template" "$windows"
  (cd "$linux" && "$native" "$@" </dev/null >"$work/$name/linux.out" 2>/dev/null)
  local linux_status=$?
  (cd "$windows" && "$wine" "$exe" "$@" </dev/null >"$work/$name/windows.out" 2>/dev/null)
  local windows_status=$?
  local problems=()
  [[ $linux_status == "$windows_status" ]] ||
    problems+=("exit status $linux_status on Linux, $windows_status on Windows")
  cmp -s "$work/$name/linux.out" "$work/$name/windows.out" ||
    problems+=("standard output differs: $(cmp "$work/$name/linux.out" "$work/$name/windows.out")")
  local tree
  tree=$(diff -r "$linux" "$windows" 2>&1) || problems+=("game directory differs: $tree")
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL: $name ($*)"
    printf '  %s\n' "${problems[@]}"
    echo "  Linux output:"
    od -c "$work/$name/linux.out" | head -20 | sed 's/^/    /'
    echo "  Windows output:"
    od -c "$work/$name/windows.out" | head -20 | sed 's/^/    /'
  else
    echo "same: $name ($*), exit status $linux_status"
  fi
}

same usage-screen '?'
same usage-screen-slash '/?'
same unknown-switch /X
same third-word game dovrane.txt extra
same repeated-switch game /NTS /NTS
same missing-game-directory nosuch
same missing-text-file game nosuch.txt
same delivery game /NTS
same delivery-with-title-and-stamp game
same lower-case-switches game /nts /ndt
same lower-case-switch-and-file game notice.txt /Ndt
same missing-nextturn stampless
same failure-stop game bad.txt
same bad-record-number minus /NDT
same second-delivery queued
# /TO: some of the slots in use (1, 3 and 11), a slot not in use, a list that does not parse.
same to-some-slots game /to:11,1 /NTS
same to-one-slot-before-game /TO:3 game /NDT
same to-slot-not-in-use game /TO:2,3
same to-bad-list game /TO:1,,3
same to-twice game /TO:1 /TO:3

echo "$cases cases, $failures with differences"
((failures == 0))
