#!/usr/bin/env bash
# delivery_cost.sh: what one Dovrane run costs, with the game's files empty and with them large.
#
#   bench/delivery_cost.sh DOVRANE_BINARY [RUNS]
#
# Builds two game directories in a temporary directory, both with slots 1 and 3 in use and the
# same two-line message:
#   empty  dovrane.log, messpnt.ext and mess.ext exist and are empty;
#   large  dovrane.log and mess.ext are 1 GiB each (sparse, so they take no disk space) and
#          messpnt.ext holds 30,000 records.
# Each directory is put back into that state before every run. The binary runs RUNS times
# (default 20) on each, and the script prints per directory:
#   - the mean wall-clock time of a run in microseconds and the largest resident set in KiB
#     (/usr/bin/time), which vary with the machine;
#   - the read and write calls and the bytes they moved in one more run, counted by strace (when
#     it is installed): the numbers that must not grow with the files.
# A run reads the log's last 128 bytes, the record count and the last record, and writes one log
# block and one copy and record per slot, whatever the sizes: both rows should show the same cost,
# the large one reading 138 bytes more in two more calls. tests/blackbox/cost_test.cpp checks the
# same numbers in the test suite. Set KEEP=1 to keep the temporary directory.
set -euo pipefail

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 DOVRANE_BINARY [RUNS]" >&2
  exit 2
fi
binary=$(realpath "$1")
runs=${2:-20}
work=$(mktemp -d)
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

for name in empty large; do
  game="$work/$name"
  mkdir -p "$game"
  # gen.hst: the slot words at byte offset 46, slots 1 and 3 in use.
  perl -e 'print "\0" x 46, pack("s<11", 1, 0, 1, (0) x 8), "\0" x 132' >"$game/gen.hst"
  printf '12-22-202610:23:00' >"$game/nextturn.hst"
  printf 'The docks close at noon.\r\nBring your ships home.\r\n' >"$game/dovrane.txt"
done
perl -e 'print pack("s<", 30000);
         print pack("s< l< s<", 1 + $_ % 11, 1 + $_ * 32767, 32767) for 0 .. 29999' \
  >"$work/records"

# Puts a game directory back into its starting state.
reset() {
  local game="$work/$1"
  if [[ $1 == empty ]]; then
    : >"$game/dovrane.log"
    : >"$game/messpnt.ext"
    : >"$game/mess.ext"
  else
    rm -f "$game/dovrane.log" "$game/mess.ext"
    truncate -s 1G "$game/dovrane.log" "$game/mess.ext"
    cp "$work/records" "$game/messpnt.ext"
  fi
}

printf '%-6s %10s %10s %8s %10s %8s %11s\n' \
  files mean_us max_rss_kb reads read_bytes writes write_bytes
for name in empty large; do
  game="C:$work/$name"
  total_us=0 max_rss=0
  for ((i = 0; i < runs; i++)); do
    reset "$name"
    started=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -f '%M' -o "$work/rss" "$binary" "$game" >/dev/null
    ended=${EPOCHREALTIME/[.,]/}
    total_us=$((total_us + ended - started))
    rss=$(<"$work/rss")
    ((rss > max_rss)) && max_rss=$rss
  done
  reads=- read_bytes=- writes=- write_bytes=-
  if command -v strace >/dev/null; then
    reset "$name"
    strace -f -qq -e trace=read,pread64,write,pwrite64 -o "$work/trace" "$binary" "$game" \
      >/dev/null
    # Each line ends in "= N", the bytes that the call moved.
    read -r reads read_bytes writes write_bytes < <(awk '
      / = [0-9]+$/ {
        if ($0 ~ /(^|[ ])(read|pread64)\(/) { r++; rb += $NF } else { w++; wb += $NF }
      }
      END { print r + 0, rb + 0, w + 0, wb + 0 }' "$work/trace")
  fi
  printf '%-6s %10s %10s %8s %10s %8s %11s\n' "$name" "$((total_us / runs))" "$max_rss" \
    "$reads" "$read_bytes" "$writes" "$write_bytes"
done
