#!/usr/bin/env bash
# delivery_cost.sh: what one Dovrane run costs, measured against /bin/true in the same run.
#
#   bench/delivery_cost.sh DOVRANE_BINARY [ROUNDS]
#
# Needs hyperfine, strace and valgrind (Debian: apt-get install hyperfine strace valgrind); a part
# whose tool is missing is left out. Environment:
#   TMPFS_DIR  a directory on tmpfs (default /dev/shm)
#   DISK_DIR   a directory on a disk file system (default /var/tmp)
#   RUNS       timed runs of each command, twice per round (default 60)
#   KEEP=1     keep the scratch directories
#
# The typical delivery: the title, the turn stamp and 19 text lines, 11 slots in use, a log and a
# queue that already hold ten earlier deliveries, the game directory given as an absolute
# C:/... path, standard output redirected to a file. It is measured on tmpfs and on the disk, given
# as an absolute path and run from inside the game directory (no argument):
#   wall          the run's wall time over /bin/true's: the median of ROUNDS rounds (default 15),
#                 each one hyperfine invocation that times the two commands in the order A B B A,
#                 every run after the same preparation; a round's ratio is that of the medians.
#                 Short rounds, many of them: a machine's speed drifts within seconds, and a
#                 drift within a round would count against whichever command it met.
#   instructions  the instructions that the run executes, start-up included, over /bin/true's
#                 (valgrind --tool=callgrind; the same for every machine of one build).
#   syscalls      the system calls of one run (strace -f), /bin/true's in brackets; then the
#                 calls of the runs on tmpfs by name.
# Then, each against its own baseline:
#   100 MB line   a message text file that is one line of 100 MB: wall over /bin/true, beside
#                 dd's reading the same file in blocks of 64 KiB (what reading it at all costs
#                 here), and the largest resident set over the typical run's (memory stays
#                 bounded).
#   16 at once    16 runs started at once on one game directory, until the last has ended, over
#                 16 /bin/true started at once; every run must succeed and deliver.
#   1 GiB         the typical delivery into a 1 GiB dovrane.log and a 1 GiB mess.ext (sparse
#                 files) with 30,000 records in messpnt.ext, over the same into empty files;
#                 with the read and write calls and bytes of both, which must be the same but for
#                 the log's tail and the last record.
# Every directory is put back into its starting state before each timed run or round. Only
# ratios and counts are printed: absolute times depend on the machine.
set -euo pipefail

if [[ $# -lt 1 || ! -x $1 ]]; then
  echo "usage: $0 DOVRANE_BINARY [ROUNDS]" >&2
  exit 2
fi
binary=$(realpath "$1")
rounds=${2:-15}
runs=${RUNS:-60}
true_binary=/bin/true

have() { command -v "$1" >/dev/null; }
for tool in hyperfine strace valgrind; do
  have "$tool" || echo "note: $tool is not installed; the figures that need it are left out" >&2
done

# Scratch directories spelled in lower case, as a host's directories usually are: Dovrane takes
# its command line in upper case and finds them by the path rules' look-up.
scratch_dir() {
  local dir
  until dir=$1/dovbench-$$-$RANDOM && mkdir "$dir" 2>/dev/null; do :; done
  echo "$dir"
}
tmpfs_root=$(scratch_dir "${TMPFS_DIR:-/dev/shm}")
disk_root=$(scratch_dir "${DISK_DIR:-/var/tmp}")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$tmpfs_root" "$disk_root"' EXIT

# The program is measured as installed: a copy on a disk file system, where /bin/true is too. A file
# that the linker has just written can start measurably slower than the same bytes copied (here
# about a tenth slower, for any program), which is not the program's cost.
cp "$binary" "$disk_root/dovrane"
binary=$disk_root/dovrane
[[ $(stat -f -c %T "$tmpfs_root") == tmpfs ]] || echo "note: $tmpfs_root is not on tmpfs" >&2
[[ $(stat -f -c %T "$disk_root") != tmpfs ]] || echo "note: $disk_root is on tmpfs" >&2

# ---- Game directories ----

# gen.hst with the slot words at byte offset 46: all 11 slots in use, or those given.
write_gen() {
  local game=$1
  shift
  perl -e 'my @w = @ARGV ? @ARGV : (1) x 11; push @w, 0 while @w < 11;
           print "\0" x 46, pack("s<11", @w), "\0" x 132' "$@" >"$game/gen.hst"
}

# The 19 text lines of the typical message, CR LF ended, of 12 to 40 characters.
typical_text() {
  perl -e 'for my $i (1 .. 19) {
             my $line = sprintf("Line %02d of the announcement: ", $i);
             $line .= "turn news " x ($i % 4);
             print substr($line, 0, 40), "\r\n";
           }'
}

# A game directory in its starting state, with pristine copies of the files that a run changes
# kept in "$game.start" for reset_game.
make_game() {
  local game=$1 kind=$2
  mkdir -p "$game"
  write_gen "$game"
  printf '12-22-202610:23:00' >"$game/nextturn.hst"
  case $kind in
    typical)
      typical_text >"$game/dovrane.txt"
      # Ten earlier deliveries of a 700-byte message to 11 slots, and their log blocks.
      perl -e 'print pack("s<", 110);
               print pack("s< l< s<", 1 + $_ % 11, 1 + $_ * 700, 700) for 0 .. 109' \
        >"$game/messpnt.ext"
      head -c $((110 * 700)) /dev/zero | tr '\0' 'a' >"$game/mess.ext"
      for _ in {1..10}; do
        perl -e 'print "earlier line $_\r\n" for 1 .. 21; print "-" x 40, "\r\n"'
      done >"$game/dovrane.log"
      ;;
    empty)
      typical_text >"$game/dovrane.txt"
      : >"$game/dovrane.log"
      : >"$game/messpnt.ext"
      : >"$game/mess.ext"
      ;;
    large)
      typical_text >"$game/dovrane.txt"
      perl -e 'print pack("s<", 30000);
               print pack("s< l< s<", 1 + $_ % 11, 1 + $_ * 32767, 32767) for 0 .. 29999' \
        >"$game/messpnt.ext"
      truncate -s 1G "$game/dovrane.log" "$game/mess.ext"
      ;;
    long_line)
      # One line of 100 MB: no CR, no LF, no Ctrl-Z.
      head -c 100000000 /dev/zero | tr '\0' 'x' >"$game/dovrane.txt"
      : >"$game/dovrane.log"
      : >"$game/messpnt.ext"
      : >"$game/mess.ext"
      ;;
  esac
  mkdir -p "$game.start"
  if [[ $kind == large ]]; then
    cp "$game/messpnt.ext" "$game.start/"
  else
    cp "$game/dovrane.log" "$game/messpnt.ext" "$game/mess.ext" "$game.start/"
  fi
}

# The script that puts a game directory back into its starting state (run by hyperfine, which
# starts it without a shell of its own).
cat >"$tmpfs_root/reset.sh" <<'EOF'
#!/usr/bin/env bash
for game in "$@"; do
  if [[ -e $game.start/dovrane.log ]]; then
    cp "$game.start/dovrane.log" "$game.start/messpnt.ext" "$game.start/mess.ext" "$game/"
  else
    rm -f "$game/dovrane.log" "$game/mess.ext"
    truncate -s 1G "$game/dovrane.log" "$game/mess.ext"
    cp "$game.start/messpnt.ext" "$game/"
  fi
done
EOF
# Starts a command 16 times at once and waits for all of them; fails when one of them fails.
cat >"$tmpfs_root/sixteen.sh" <<'EOF'
#!/usr/bin/env bash
pids=()
for _ in {1..16}; do
  "$@" >/dev/null &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
EOF
chmod +x "$tmpfs_root/reset.sh" "$tmpfs_root/sixteen.sh"
reset_game() { "$tmpfs_root/reset.sh" "$@"; }

for root in "$tmpfs_root" "$disk_root"; do
  make_game "$root/typical" typical
done
make_game "$tmpfs_root/empty" empty
make_game "$tmpfs_root/large" large
make_game "$tmpfs_root/long" long_line

# ---- Measures ----

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median over ROUNDS of the ratio of two commands' wall times, "wall_ratio CWD RUNS PREPARE
# COMMAND_A COMMAND_B" giving A over B. A round is one hyperfine invocation that times A, B, B, A
# in turn, RUNS runs each, so that neither command gains from going first or from the machine
# slowing down or speeding up during the round; its ratio is that of the sums of A's and B's
# medians. PREPARE runs before every timed run of either command, so that both start from the
# same state of the machine.
wall_ratio() {
  local cwd=$1 n=$2 prepare=$3 a=$4 b=$5 round ratios=() csv="$tmpfs_root/round.csv"
  for ((round = 0; round < rounds; round++)); do
    (cd "$cwd" && hyperfine -N --style none --warmup 10 --runs "$n" --prepare "$prepare" \
      --output "$tmpfs_root/stdout" --export-csv "$csv" "$a" "$b" "$b" "$a" >/dev/null 2>&1)
    # The CSV holds one row per timed command: command,mean,stddev,median,...
    ratios+=("$(awk -F, -v a="$a" 'NR > 1 { m[$1 == a ? "a" : "b"] += $4 }
                                   END { printf "%.3f\n", m["a"] / m["b"] }' "$csv")")
  done
  printf '%s\n' "${ratios[@]}" | median
}

# Instructions executed by a command, start-up included.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

# System calls of one run of a command; standard output to a file.
syscalls() {
  local trace="$tmpfs_root/trace"
  strace -f -qq -o "$trace" "$@" >"$tmpfs_root/stdout"
  grep -vc -e '^[0-9]* *+++ ' -e '^[0-9]* *--- ' "$trace"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

linked=statically
have readelf && readelf -l "$binary" | grep -q 'program interpreter' && linked=dynamically
printf 'Dovrane (%s linked) against %s (wall: median of %d rounds, A B B A, %d runs each)\n\n' \
  "$linked" "$true_binary" "$rounds" "$runs"

# ---- The typical delivery ----

true_instructions=-
true_syscalls=-
have valgrind && true_instructions=$(instructions "$true_binary")
have strace && true_syscalls=$(syscalls "$true_binary")
printf '%-24s %8s %13s %12s\n' "typical delivery" wall instructions syscalls
for where in tmpfs disk; do
  root=$tmpfs_root
  [[ $where == disk ]] && root=$disk_root
  game=$root/typical
  for from in absolute inside; do
    if [[ $from == absolute ]]; then
      cwd=$root command=("$binary" "C:$game")
    else
      cwd=$game command=("$binary")
    fi
    wall=- instr=- calls=-
    if have hyperfine; then
      reset_game "$game"
      wall=$(wall_ratio "$cwd" "$runs" "$tmpfs_root/reset.sh $game" "${command[*]}" \
        "$true_binary")x
    fi
    if have valgrind; then
      reset_game "$game"
      instr=$(cd "$cwd" && ratio "$(instructions "${command[@]}")" "$true_instructions")
    fi
    if have strace; then
      reset_game "$game"
      calls="$(cd "$cwd" && syscalls "${command[@]}") ($true_syscalls)"
    fi
    printf '%-24s %8s %13s %12s\n' "$where, $from" "$wall" "$instr" "$calls"
    [[ $where == tmpfs && $calls != - ]] && cp "$tmpfs_root/trace" "$tmpfs_root/trace.$from"
  done
done
# Where the system calls of the runs on tmpfs go, by call.
for from in absolute inside; do
  [[ -e $tmpfs_root/trace.$from ]] || continue
  printf 'system calls, %s: ' "$from"
  sed -E -e '/^[0-9]* *(\+\+\+|---) /d' -e 's/^[0-9]* *//' -e 's/\(.*//' "$tmpfs_root/trace.$from" |
    sort | uniq -c | sort -k1,1nr -k2 | awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }'
  echo
done
echo

# ---- A text file of one 100 MB line ----

long=$tmpfs_root/long
if have hyperfine; then
  wall=$(wall_ratio "$tmpfs_root" 10 "$tmpfs_root/reset.sh $long" "$binary C:$long" \
    "$true_binary")
  read_wall=$(wall_ratio "$tmpfs_root" 10 "$tmpfs_root/reset.sh $long" \
    "dd if=$long/dovrane.txt of=/dev/null bs=64K status=none" "$true_binary")
  printf '100 MB line: wall %sx /bin/true (dd reading the file: %sx)' "$wall" "$read_wall"
fi
reset_game "$long" "$tmpfs_root/typical"
/usr/bin/time -f %M -o "$tmpfs_root/rss.long" "$binary" "C:$long" >/dev/null
/usr/bin/time -f %M -o "$tmpfs_root/rss.typical" "$binary" "C:$tmpfs_root/typical" >/dev/null
printf '; largest resident set %s the typical run'"'"'s\n' \
  "$(ratio "$(tail -1 "$tmpfs_root/rss.long")" "$(tail -1 "$tmpfs_root/rss.typical")")"

# ---- Sixteen runs at once on one game directory ----

for where in tmpfs disk; do
  root=$tmpfs_root
  [[ $where == disk ]] && root=$disk_root
  game=$root/typical
  reset_game "$game"
  "$tmpfs_root/sixteen.sh" "$binary" "C:$game" ||
    echo "16 runs at once, $where: a run failed" >&2
  count=$(perl -e 'read STDIN, $b, 2; print unpack("s<", $b)' <"$game/messpnt.ext")
  ((count == 110 + 16 * 11)) ||
    echo "16 runs at once, $where: the count is $count, not $((110 + 16 * 11))" >&2
  if have hyperfine; then
    wall=$(wall_ratio "$root" 20 "$tmpfs_root/reset.sh $game" \
      "$tmpfs_root/sixteen.sh $binary C:$game" "$tmpfs_root/sixteen.sh $true_binary")
    printf '16 runs at once, %s: wall %sx 16 /bin/true at once\n' "$where" "$wall"
  fi
done

# ---- 1 GiB log and queue against empty files ----

empty=$tmpfs_root/empty large=$tmpfs_root/large
if have hyperfine; then
  wall=$(wall_ratio "$tmpfs_root" "$runs" "$tmpfs_root/reset.sh $large $empty" \
    "$binary C:$large" "$binary C:$empty")
  printf '1 GiB log and queue: wall %sx empty files\n' "$wall"
fi
if have strace; then
  printf '%-18s %6s %10s %6s %11s\n' "" reads read_bytes writes write_bytes
  for name in empty large; do
    reset_game "$tmpfs_root/$name"
    strace -f -qq -e trace=read,pread64,write,pwrite64 -o "$tmpfs_root/trace" \
      "$binary" "C:$tmpfs_root/$name" >/dev/null
    # Each line ends in "= N", the bytes that the call moved.
    awk -v name="$name files" '
      / = [0-9]+$/ {
        if ($0 ~ /(^|[ ])(read|pread64)\(/) { r++; rb += $NF } else { w++; wb += $NF }
      }
      END { printf "%-18s %6d %10d %6d %11d\n", name, r, rb, w, wb }' "$tmpfs_root/trace"
  done
fi
