#!/usr/bin/env bash
# floor_cost.sh: what a delivery costs Dovrane next to what the job itself costs, measured side by
# side in one run against the floor program (bench/floor.c: the same files, the same bytes, the
# same locks and syncs, nothing else).
#
#   bench/floor_cost.sh
#       builds what it measures (below), then checks and measures every case on tmpfs and on the
#       disk, and prints the tables of docs/performance.md.
#   bench/floor_cost.sh --check [--small] [--case NAME]... --dovrane BIN --floor BIN
#       only checks, case by case, that Dovrane and the floor leave the same files (the smoke test
#       that CTest runs: bench/CMakeLists.txt).
#
# Options:
#   --dovrane BIN          the Dovrane to measure; by default the Release build of this tree,
#                          linked statically as the tarball ships it (build/bench-static)
#   --dovrane-dynamic BIN  the one measured beside it; by default this tree built as a Debian
#                          package would build it: dpkg-buildflags, linked dynamically
#                          (build/bench-dynamic); "none" leaves it out
#   --floor BIN            the floor; by default built with the static Dovrane
#   --case NAME            this case only (may be given more than once); --list-cases names them
#   --where tmpfs|disk     this file system only
#   --check                check the files only: no measuring, and no tools needed for it
#   --small                small texts and files in place of the 100 MB texts and 1 GiB files
#   --rounds N             rounds of wall-time measurement (default 15)
#   --path-form bare|drive how Dovrane is given the game directory: /full/path or C:/full/path
#                          (default: /full/path where the program takes it, else C:/full/path)
# Environment: TMPFS_DIR, a directory on tmpfs (default /dev/shm); DISK_DIR, one on a disk file
# system (default /var/tmp); KEEP=1 keeps the scratch directories.
#
# What is measured, each against the floor in the same run:
#   wall          hyperfine, in ROUNDS short rounds: each round times the commands in the order
#                 A B F F B A (F the floor), a few runs each, every run after the same reset of
#                 the game directory; a round's ratio is that of the sums of the medians; the
#                 figure is the median of the rounds' ratios. Short rounds, many of them: this
#                 machine's speed drifts within seconds, and a drift within a round would count
#                 against whichever command it met.
#   instructions  valgrind --tool=callgrind, start-up included, on tmpfs (the count does not
#                 depend on the file system).
#   calls         strace -c -f: every system call of one run, start-up included.
#   RSS           the largest resident set (/usr/bin/time).
# The programs are measured as installed: stripped copies on a disk file system. A file that the
# linker has just written starts measurably slower than the same bytes copied, for any program.
# Only ratios and counts are printed, never times: absolute times depend on the machine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

# ---- The cases ----
# name|what it is|measured (1) or checked only (0)
case_table=(
  "typical|3 slots, a 10-line text, a queue of 100 messages, a log of 1 MB|1"
  "first-run|no files but gen.hst (3 slots) and the 10-line text|1"
  "eleven-slots|the typical case with all 11 slots in use|1"
  "line-cp437|the typical case with a text of one 100 MB line in code page 437|1"
  "line-utf8|the typical case with a text of one 100 MB line in UTF-8|1"
  "crlf-ascii|the typical case with 100 MB of short CR LF lines in ASCII|1"
  "lf-ascii|the typical case with 100 MB of short LF lines in ASCII|1"
  "lf-utf8|the typical case with 100 MB of short LF lines in UTF-8 behind a byte order mark|1"
  "big-files|the typical case into a 1 GiB log and a 1 GiB mess.ext with 30,000 records|1"
  "sixteen|16 runs of the eleven-slot case started at once on one game directory|1"
  "edge-cr|the reading rules' edge bytes, a 5-byte nextturn.hst, a log with a Ctrl-Z in its tail, count 0 over old records|0"
  "edge-lf|LF line ends with NULs and a Ctrl-Z, /NDT, an empty log, no nextturn.hst|0"
  "edge-utf8|/NTS, UTF-8 with dropped characters, spaces, typographic forms and a 4-byte character|0"
)
case_names() { local row; for row in "${case_table[@]}"; do echo "${row%%|*}"; done; }
case_field() {
  local row
  for row in "${case_table[@]}"; do
    [[ ${row%%|*} == "$1" ]] || continue
    IFS='|' read -r -a fields <<<"$row"
    echo "${fields[$2]}"
    return
  done
}
is_utf8_case() { [[ $1 == *utf8* ]]; }

# ---- Options ----
check_only=0 small=0 rounds=15 path_form="" only_where=""
dovrane="" dovrane_dynamic="" floor="" cases=()
while (($#)); do
  case $1 in
    --list-cases) case_names; exit 0 ;;
    --check) check_only=1 ;;
    --small) small=1 ;;
    --case) cases+=("$2"); shift ;;
    --where) only_where=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --path-form) path_form=$2; shift ;;
    --dovrane) dovrane=$2; shift ;;
    --dovrane-dynamic) dovrane_dynamic=$2; shift ;;
    --floor) floor=$2; shift ;;
    *) echo "unknown option: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
  shift
done
((${#cases[@]})) || mapfile -t cases < <(case_names)
for name in "${cases[@]}"; do
  [[ -n $(case_field "$name" 0) ]] || { echo "unknown case: $name" >&2; exit 2; }
done
[[ -z $path_form || $path_form == bare || $path_form == drive ]] ||
  { echo "--path-form is bare or drive" >&2; exit 2; }
wheres=(tmpfs disk)
[[ -n $only_where ]] && wheres=("$only_where")
if ((check_only)); then
  [[ -n $dovrane && -n $floor ]] || { echo "--check needs --dovrane and --floor" >&2; exit 2; }
  dovrane_dynamic=none
  # One directory suffices: $TMPDIR (or TMPFS_DIR), or the one that --where names.
  [[ -n $only_where ]] || wheres=(tmpfs)
fi

if ((small)); then
  big=$((300 * 1000)) huge=$((64 << 20)) old_records=3000
else
  big=$((100 * 1000 * 1000)) huge=$((1 << 30)) old_records=30000
fi

have() { command -v "$1" >/dev/null; }
note() { printf 'note: %s\n' "$*" >&2; }

# ---- Scratch directories ----
# Spelled in lower case, as a host's directories usually are: Dovrane takes its command line in
# upper case and finds the lower-case spelling of a name without listing its directory.
scratch_dir() {
  local dir
  until dir=$1/dovfloor-$$-$RANDOM && mkdir "$dir" 2>/dev/null; do :; done
  echo "$dir"
}
tmpfs_base=${TMPFS_DIR:-/dev/shm}
disk_base=${DISK_DIR:-/var/tmp}
if ((check_only)); then
  tmpfs_base=${TMPFS_DIR:-${TMPDIR:-/tmp}}
fi
declare -A root
for where in "${wheres[@]}"; do
  case $where in
    tmpfs) root[tmpfs]=$(scratch_dir "$tmpfs_base") ;;
    disk) root[disk]=$(scratch_dir "$disk_base") ;;
    *) echo "--where is tmpfs or disk" >&2; exit 2 ;;
  esac
done
# Where the programs and the helper scripts live: on the disk, as installed programs do (in the
# check, beside the game directories).
if ((check_only)); then
  bin_root=${root[${wheres[0]}]}
else
  bin_root=${root[disk]:-$(scratch_dir "$disk_base")}
fi
cleanup() {
  [[ -n ${KEEP:-} ]] && { echo "kept: ${root[*]} $bin_root" >&2; return; }
  local dir
  for dir in "${root[@]}" "$bin_root"; do rm -rf "$dir"; done
}
trap cleanup EXIT
if ((!check_only)); then
  [[ -z ${root[tmpfs]:-} || $(stat -f -c %T "${root[tmpfs]}") == tmpfs ]] ||
    note "${root[tmpfs]} is not on tmpfs"
  [[ -z ${root[disk]:-} || $(stat -f -c %T "${root[disk]}") != tmpfs ]] ||
    note "${root[disk]} is on tmpfs"
fi

# ---- The programs ----
build_tree() {
  local build=$1
  shift
  local generator=()
  have ninja && generator=(-G Ninja)
  cmake -S "$repo" -B "$build" "${generator[@]}" -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; exit 1; }
  cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
}
if ((!check_only)); then
  if [[ -z $dovrane ]]; then
    echo "building the Release build, linked statically (build/bench-static)" >&2
    mkdir -p "$repo/build"
    build_tree "$repo/build/bench-static" -DCMAKE_BUILD_TYPE=Release -DDOVRANE_FLOOR=ON
    cmake --install "$repo/build/bench-static" --prefix "$bin_root/static" --strip >/dev/null
    dovrane=$bin_root/static/bin/dovrane
    [[ -n $floor ]] || floor=$repo/build/bench-static/bench/dovrane-floor
  fi
  if [[ -z $dovrane_dynamic ]]; then
    echo "building the build of a Debian package, linked dynamically (build/bench-dynamic)" >&2
    flags=(-DCMAKE_BUILD_TYPE=Release)
    if have dpkg-buildflags; then
      flags=(-DCMAKE_BUILD_TYPE=None
             "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
             "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
    else
      note "no dpkg-buildflags: the dynamic build is a plain Release build"
    fi
    build_tree "$repo/build/bench-dynamic" "${flags[@]}" -DDOVRANE_STATIC_LINK=OFF
    cmake --install "$repo/build/bench-dynamic" --prefix "$bin_root/dynamic" --strip >/dev/null
    dovrane_dynamic=$bin_root/dynamic/bin/dovrane
  fi
  if [[ -z $floor ]]; then
    echo "building the floor (build/bench-floor)" >&2
    build_tree "$repo/build/bench-floor" -DCMAKE_BUILD_TYPE=Release -DDOVRANE_FLOOR=ON
    floor=$repo/build/bench-floor/bench/dovrane-floor
  fi
  # Every program measured is a stripped copy on the disk, as an installed program is.
  installed_copy() {
    mkdir -p "$bin_root/$2"
    cp "$1" "$bin_root/$2/$3"
    if have strip; then strip "$bin_root/$2/$3"; fi
    echo "$bin_root/$2/$3"
  }
  floor=$(installed_copy "$floor" floor dovrane-floor)
  [[ $dovrane == "$bin_root"/* ]] || dovrane=$(installed_copy "$dovrane" given dovrane)
  if [[ $dovrane_dynamic != none && $dovrane_dynamic != "$bin_root"/* ]]; then
    dovrane_dynamic=$(installed_copy "$dovrane_dynamic" given-dynamic dovrane)
  fi
fi
dovrane=$(realpath "$dovrane")
floor=$(realpath "$floor")
[[ -x $dovrane && -x $floor ]] || { echo "no program at $dovrane or $floor" >&2; exit 2; }
programs=("$dovrane")
program_names=(static)
if [[ $dovrane_dynamic != none ]]; then
  programs+=("$(realpath "$dovrane_dynamic")")
  program_names+=(dynamic)
fi

# ---- Game directories ----

# gen.hst: 46 bytes, then the 11 slot words given (the rest 0), then 132 bytes.
write_gen() {
  perl -e 'my @w = @ARGV; push @w, 0 while @w < 11; print "\0" x 46, pack("s<11", @w), "\0" x 132' \
    "${@:2}" >"$1/gen.hst"
}

# The typical text: 10 CR LF lines, two of them longer than the 40 bytes that a line keeps.
typical_text() {
  printf '%s\r\n' \
    "Turn 42 is processed." \
    "The docks of the north close at noon; ships at sea stay out." \
    "Bring your fleets home before turn 44." \
    "" \
    "  Trade routes reopen next turn." \
    "Alliances must be filed with the host by Friday evening." \
    "Scores:" \
    "	1. The Iron League" \
    "	2. The Free Cities" \
    "Good luck, and keep your orders short."
}

# The texts of the UTF-8 cases, in UTF-8 ("utf8") or as the same text in code page 437 ("cp437":
# each character its code page 437 byte, the typographic characters their ASCII forms, the dropped
# characters left out), which is what reading the UTF-8 text as UTF-8 must give.
#   text KIND lines|line SIZE TERMINATOR [BOM]
text() {
  perl -e '
    my ($kind, $shape, $size, $end, $bom) = @ARGV;
    $end = $end eq "lf" ? "\n" : $end eq "crlf" ? "\r\n" : "";
    my @lines = (
      "Zug 12: \x{dc}berfahrt nach K\x{f6}ln",
      "Der Hafen schlie\x{df}t um 12 Uhr",
      "Caf\x{e9} \x{ab} Le Phare \x{bb} \x{2013} ouvert",
      "A\x{f1}o nuevo: \x{a1}\x{f1}and\x{fa} en \x{f3}rbita!",
      "Schiffe: 3 \x{2013} H\x{e4}fen: 5\x{a0}\x{bd}",
      "It\x{2019}s the \x{201c}last\x{201d} turn\x{2026}",
      "Kosten \x{2265} 5 \x{b1}2 \x{a3} (\x{3b1}\x{df})",
      "Gr\x{fc}\x{df}e aus \x{c5}rhus \x{2014} \x{c6}ble",
      "The docks of the north close at noon.", "Bring your fleets home before turn 44.",
      "Alliances are filed with the host.", "Trade routes reopen next turn.",
      "Scores are posted on the board.", "Keep your orders short and clear.",
      "The next turn runs on Friday evening.", "Good luck to every player.");
    my @high = (0xC7,0xFC,0xE9,0xE2,0xE4,0xE0,0xE5,0xE7,0xEA,0xEB,0xE8,0xEF,0xEE,0xEC,0xC4,
      0xC5,0xC9,0xE6,0xC6,0xF4,0xF6,0xF2,0xFB,0xF9,0xFF,0xD6,0xDC,0xA2,0xA3,0xA5,0x20A7,0x192,
      0xE1,0xED,0xF3,0xFA,0xF1,0xD1,0xAA,0xBA,0xBF,0x2310,0xAC,0xBD,0xBC,0xA1,0xAB,0xBB);
    my %byte;
    $byte{$high[$_]} = chr(0x80 + $_) for 0 .. $#high;
    $byte{0x3B1} = "\xE0"; $byte{0xDF} = "\xE1"; $byte{0xB1} = "\xF1"; $byte{0x2265} = "\xF2";
    $byte{$_} = "-" for 0x2013, 0x2014;
    $byte{$_} = "\x27" for 0x2019;
    $byte{$_} = "\"" for 0x201C, 0x201D;
    $byte{0x2026} = "...";
    $byte{0xA0} = " ";
    my $encode = sub {
      my $s = shift;
      if ($kind eq "utf8") { utf8::encode($s); return $s; }
      $s =~ s/([^\x00-\x7f])/exists $byte{ord $1} ? $byte{ord $1} : die "no byte for " . ord($1)/ge;
      utf8::downgrade($s);
      return $s;
    };
    my $cycle = join "", map { $encode->($_) . ($shape eq "line" ? " " : $end) } @lines;
    print "\xEF\xBB\xBF" if $bom && $kind eq "utf8";
    print $cycle x (int($size / length $cycle) + 1);
  ' "$@"
}

# 100 MB (or the small size) of short ASCII lines ending in TERMINATOR.
ascii_lines() {
  perl -e 'my ($size, $end) = @ARGV; $end = $end eq "lf" ? "\n" : "\r\n";
           my $text = ""; my $i = 0;
           while (length($text) < $size) { $i++; $text .= "Line $i of the long announcement$end"; }
           print $text' "$@"
}

# The typical log: earlier blocks of the typical message up to 1 MiB.
typical_log() {
  perl -e 'my $block = "<<< HOST message >>>\r\nTurn time stamp 12-21-2026 09:00:00\r\n";
           $block .= "Earlier line $_ of an earlier message.\r\n" for 1 .. 10;
           $block .= "-" x 40 . "\r\n";
           my $log = ""; $log .= $block while length($log) < (1 << 20); print $log'
}

# The typical queue: 100 earlier messages of 400 bytes to slots 1, 3 and 5.
typical_queue() {
  perl -e 'print pack("s<", 300);
           for my $m (0 .. 99) { my $k = 0;
             for my $slot (1, 3, 5) { print pack("s< l< s<", $slot, 1 + ($m * 3 + $k++) * 400, 400) } }' \
    >"$1/messpnt.ext"
  head -c $((300 * 400)) /dev/zero | tr '\0' 'n' >"$1/mess.ext"
}

# Makes the game directory of case $1 in $2 and the script $2/reset that puts it back into that
# state; a UTF-8 case also gets $2/dovrane.txt.cp437.
make_case() {
  local name=$1 dir=$2 game=$2/game start=$2/start
  mkdir -p "$game" "$start"
  local args="" mutable=(dovrane.log messpnt.ext mess.ext) slots=(1 0 7 0 -1)
  case $name in
    eleven-slots | sixteen) slots=(1 1 1 1 1 1 1 1 1 1 1) ;;
  esac
  write_gen "$game" "${slots[@]}"
  printf '12-22-202610:23:00' >"$game/nextturn.hst"
  typical_log >"$game/dovrane.log"
  typical_queue "$game"
  case $name in
    typical | eleven-slots | sixteen | big-files) typical_text >"$game/dovrane.txt" ;;
    first-run)
      typical_text >"$game/dovrane.txt"
      rm "$game/nextturn.hst" "$game/dovrane.log" "$game/messpnt.ext" "$game/mess.ext"
      ;;
    line-cp437) text cp437 line "$big" none >"$game/dovrane.txt" ;;
    line-utf8)
      text utf8 line "$big" none >"$game/dovrane.txt"
      text cp437 line "$big" none >"$dir/dovrane.txt.cp437"
      ;;
    crlf-ascii) ascii_lines "$big" crlf >"$game/dovrane.txt" ;;
    lf-ascii) ascii_lines "$big" lf >"$game/dovrane.txt" ;;
    lf-utf8)
      text utf8 lines "$big" lf bom >"$game/dovrane.txt"
      text cp437 lines "$big" lf bom >"$dir/dovrane.txt.cp437"
      ;;
    edge-cr)
      # NUL dropped, LF CR kept as data, a LF that starts the next line, a 100-byte line, an empty
      # line, TAB, bytes of code page 437 (not UTF-8), the highest byte that can be encoded, and
      # the text's end at a Ctrl-Z.
      printf 'a\0b\r\nx\n\ry\r\nc\r\n\nd\r\n%s\r\n\r\n\tTab\r\nCaf\x82 \xe1 \xf2\rlone CR\r\nend\x1anever read\r\n' \
        "$(printf '%0100d' 0)" >"$game/dovrane.txt"
      printf 'x\0\0\0\1' >"$game/nextturn.hst"
      perl -e 'print "\0" x 46, "\1"' >"$game/gen.hst"
      # A Ctrl-Z 50 bytes before the log's end; a count of 0 over old records; an old mess.ext.
      perl -e 'print "old line\r\n" x 30, "\x1a", "z" x 49' >"$game/dovrane.log"
      perl -e 'print pack("s<", 0), pack("s< l< s<", 9, 1, 100) x 3' >"$game/messpnt.ext"
      head -c 100 /dev/zero | tr '\0' 'q' >"$game/mess.ext"
      ;;
    edge-lf)
      args=/NDT
      # Lines past the message, more than a read takes, before the Ctrl-Z that ends the text: the
      # CR behind it does not count.
      {
        printf 'first\nse\0cond\n\n%s\n' "$(printf '%0100d' 0)"
        perl -e 'print "more line $_\n" for 1 .. 20000'
        printf 'last\x1a\r\nafter\r\n'
      } >"$game/dovrane.txt"
      rm "$game/nextturn.hst"
      : >"$game/dovrane.log"
      ;;
    edge-utf8)
      args=/NTS
      # In CR LF lines: a zero-width space between a LF and a CR (dropped, so the CR is data), a
      # word joiner, no-break and ideographic spaces, typographic dashes and quotes, a 4-byte
      # character past the cut, an ellipsis across the cut; lines past the message, more than a
      # read takes, and bytes that are not UTF-8 behind the Ctrl-Z that ends the text.
      perl -e 'my $t = "A\x{200b}B\x{2060}C\r\n" . "x\n\x{200b}\ry\r\n" . "no\x{a0}break\x{3000}wide\x{2009}thin\r\n"
                 . "\x{2018}q\x{2019} \x{201e}d\x{201f} \x{2010}\x{2011}\x{2012}\x{2015}\x{2212}\r\n"
                 . ("\x{e9}" x 39) . "\x{2026}\x{1f600}tail\r\n" . ("o" x 45) . "\x{1f600}\r\n"
                 . "\x{feff}after mark\r\n";
               $t .= "pad \x{e9} line $_\r\n" for 1 .. 20000;
               utf8::encode($t); print $t, "\x1a\xff\xfe not UTF-8\r\n"' >"$game/dovrane.txt"
      perl -e 'my $t = "ABC\r\n" . "x\n\ry\r\n" . "no break wide thin\r\n" . "\x27q\x27 \"d\" -----\r\n"
                 . ("\x82" x 39) . "...\x{1f600}tail\r\n" . ("o" x 45) . "\x{1f600}\r\n" . "after mark\r\n";
               $t .= "pad \x82 line $_\r\n" for 1 .. 20000;
               $t =~ s/\x{1f600}/?/g; print $t' >"$dir/dovrane.txt.cp437"
      ;;
  esac
  if [[ $name == big-files ]]; then
    perl -e 'my $n = shift; print pack("s<", $n);
             print pack("s< l< s<", 1 + $_ % 11, 1 + $_ * 32767, 32767) for 0 .. $n - 1' \
      "$old_records" >"$game/messpnt.ext"
    rm "$game/dovrane.log" "$game/mess.ext"
    truncate -s "$huge" "$game/dovrane.log" "$game/mess.ext"
  fi
  printf '%s\n' "$args" >"$dir/args"
  # The reset: the files that a run changes as they were, those that it creates gone, and all of
  # it on the disk, so that a run's syncs write only what the run wrote.
  {
    echo '#!/usr/bin/env bash'
    echo "cd '$game'"
    local file
    for file in nextturn.hst "${mutable[@]}"; do
      if [[ ! -e $game/$file ]]; then
        echo "rm -f $file"
      elif [[ $name == big-files && $file != messpnt.ext ]]; then
        echo "rm -f $file && truncate -s $huge $file"
      elif [[ $file != nextturn.hst ]]; then
        cp "$game/$file" "$start/"
        echo "cp ../start/$file ."
      fi
    done
    echo "sync . \$(ls)"
  } >"$dir/reset"
  chmod +x "$dir/reset"
}

# The game directory as Dovrane is given it.
path_for_dovrane() {
  if [[ $path_form == drive ]]; then echo "C:$1"; else echo "$1"; fi
}

# A copy of case directory $1's game in $2, the text hard-linked (it is only read); with "cp437"
# as $3, the text in code page 437 in its place.
copy_game() {
  rm -rf "$2"
  mkdir -p "$2"
  local file
  for file in "$1/game"/*; do
    if [[ ${file##*/} == dovrane.txt && ${3:-} != cp437 ]]; then
      ln "$file" "$2/"
    elif [[ ${file##*/} != dovrane.txt ]]; then
      cp --sparse=always "$file" "$2/"
    fi
  done
  [[ ${3:-} == cp437 ]] && cp "$1/dovrane.txt.cp437" "$2/dovrane.txt"
  return 0
}

# Runs PROGRAM KIND ("dovrane" or "floor") on game directory DIR as case NAME on WHERE asks (16
# at once for "sixteen"); the status of the run (of a run that failed). Dovrane's output goes to
# DIR.out.
run_on() {
  local program=$1 kind=$2 dir=$3 name=$4 where=$5 target=$3 args=()
  read -r -a args <"${root[$where]}/cases/$name/args" || true
  [[ $kind == dovrane ]] && target=$(path_for_dovrane "$dir")
  if [[ $name == sixteen ]]; then
    "$bin_root/sixteen" "$program" "$target" "${args[@]}"
  else
    "$program" "$target" "${args[@]}" >"$dir.out" 2>&1 </dev/null
  fi
}

# Compares the five files of game directories A and B (gen.hst, nextturn.hst, dovrane.log,
# messpnt.ext, mess.ext); prints what differs and returns 1 when something does.
compare_games() {
  local a=$1 b=$2 label_a=$3 label_b=$4 file differ=0
  for file in gen.hst nextturn.hst dovrane.log messpnt.ext mess.ext; do
    if [[ ! -e $a/$file && ! -e $b/$file ]]; then continue; fi
    if [[ ! -e $a/$file || ! -e $b/$file ]]; then
      printf '  %s: only %s has it\n' "$file" "$([[ -e $a/$file ]] && echo "$label_a" || echo "$label_b")"
      differ=1
      continue
    fi
    cmp -s "$a/$file" "$b/$file" && continue
    differ=1
    local first size_a size_b
    first=$(cmp "$a/$file" "$b/$file" 2>&1 | sed -n 's/.* byte \([0-9]*\).*/\1/p' | head -1)
    size_a=$(stat -c %s "$a/$file") size_b=$(stat -c %s "$b/$file")
    printf '  %s differs: %s has %d bytes, %s %d' "$file" "$label_a" "$size_a" "$label_b" "$size_b"
    if [[ -n $first ]]; then
      printf '; the first difference is at byte offset %d:\n' $((first - 1))
      local from=$((first > 17 ? first - 17 : 0))
      printf '    %-8s' "$label_a:"; od -A n -t x1 -j "$from" -N 48 "$a/$file" | tr -s ' \n' ' '; echo
      printf '    %-8s' "$label_b:"; od -A n -t x1 -j "$from" -N 48 "$b/$file" | tr -s ' \n' ' '; echo
    else
      printf '; one is the start of the other\n'
    fi
  done
  return $differ
}

# Runs Dovrane PROGRAM and the floor on fresh copies of case NAME's game directory (Dovrane on the
# text in code page 437 with "cp437"); 0 when both succeed and leave the same files.
same_files() {
  local name=$1 where=$2 program=$3 form=${4:-} dir=${root[$2]}/cases/$1
  local a=${root[$where]}/check/dovrane b=${root[$where]}/check/floor status=0
  copy_game "$dir" "$a" "$form"
  copy_game "$dir" "$b"
  run_on "$program" dovrane "$a" "$name" "$where" || status=$?
  if ((status != 0)); then
    echo "  Dovrane ended with status $status; its output ends:"
    tail -c 600 "$a.out" 2>/dev/null | tr '\r' ' ' | sed 's/^/    /'
    return 1
  fi
  run_on "$floor" floor "$b" "$name" "$where" || status=$?
  ((status == 0)) || { echo "  the floor ended with status $status"; return 1; }
  compare_games "$a" "$b" Dovrane floor
}

# The script that starts a command 16 times at once and waits for all; fails when one fails.
cat >"$bin_root/sixteen" <<'EOF'
#!/usr/bin/env bash
pids=()
for _ in {1..16}; do "$@" >/dev/null 2>&1 & pids+=($!); done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
exit $status
EOF
chmod +x "$bin_root/sixteen"

# How Dovrane takes an absolute game directory: /full/path where it works, else C:/full/path.
if [[ -z $path_form ]]; then
  probe=${root[${wheres[0]}]}/path-probe
  mkdir -p "$probe"
  write_gen "$probe" 1
  typical_text >"$probe/dovrane.txt"
  if "$dovrane" "$probe" >/dev/null 2>&1 </dev/null; then path_form=bare; else path_form=drive; fi
  rm -rf "$probe"
fi

# ---- The check (the smoke test) ----
if ((check_only)); then
  failed=0
  for where in "${wheres[@]}"; do
    for name in "${cases[@]}"; do
      make_case "$name" "${root[$where]}/cases/$name"
      # A UTF-8 case also holds Dovrane on the same text in code page 437 (written by an
      # independent mapping) to the floor on the UTF-8 text: the conversion gives those bytes.
      if is_utf8_case "$name" && ! report=$(same_files "$name" "$where" "$dovrane" cp437); then
        echo "FAILED: $name: Dovrane on the text in code page 437 and the floor on it in UTF-8 differ:"
        echo "$report"
        failed=1
        continue
      fi
      if report=$(same_files "$name" "$where" "$dovrane"); then
        echo "ok: $name: Dovrane and the floor leave the same files"
      else
        echo "FAILED: $name: Dovrane and the floor leave different files:"
        echo "$report"
        failed=1
      fi
    done
  done
  exit $failed
fi

# ---- The measures ----
for tool in hyperfine valgrind strace /usr/bin/time; do
  have "$tool" || note "$tool is not installed: its column is left out"
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# wall_ratios RUNS RESET COMMAND... : for each command but the last, the median over the rounds of
# its wall time over the last one's (one figure per line).
wall_ratios() {
  local runs=$1 reset=$2
  shift 2
  local commands=("$@") csv=$bin_root/round.csv round order i
  local -a per_round=()
  for ((round = 0; round < rounds; round++)); do
    # A B F, then F B A: no command gains from its place in the round.
    order=("${commands[@]}")
    for ((i = ${#commands[@]} - 1; i >= 0; i--)); do order+=("${commands[i]}"); done
    (cd "$bin_root" && hyperfine -N --style none --warmup 2 --runs "$runs" --prepare "$reset" \
      --export-csv "$csv" "${order[@]}" >/dev/null 2>&1) || { echo "hyperfine failed" >&2; return 1; }
    # The CSV has a row per timed command, in the order above: command,mean,stddev,median,...
    per_round+=("$(awk -F, -v n=${#commands[@]} '
      NR > 1 { r = NR - 1; m[r <= n ? r : 2 * n - r + 1] += $4 }
      END { for (i = 1; i < n; i++) printf "%s%s", (i > 1 ? " " : ""), m[i] / m[n]; print "" }' "$csv")")
  done
  for ((i = 1; i < ${#commands[@]}; i++)); do
    printf '%s\n' "${per_round[@]}" | awk -v i="$i" '{ print $i }' | median
  done
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null </dev/null |
    awk '/Collected :/ { print $NF }'
}
syscalls() {
  strace -c -f -o "$bin_root/strace.out" "$@" >/dev/null 2>&1 </dev/null
  awk '$NF == "total" { print $4 }' "$bin_root/strace.out"
}
peak_rss() {
  /usr/bin/time -f %M -o "$bin_root/time.out" "$@" >/dev/null 2>&1 </dev/null
  tail -1 "$bin_root/time.out"
}

linked() { if readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'; then echo dynamically; else echo statically; fi; }
echo
echo "Dovrane ($(IFS=/; echo "${program_names[*]}")) against the floor, in one run"
echo
echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) CPUs," \
  "$(awk '/MemTotal/ { printf "%d GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)," \
  "$(. /etc/os-release && echo "$PRETTY_NAME")"
echo "- static: $dovrane ($(linked "$dovrane") linked)"
[[ ${#programs[@]} -gt 1 ]] && echo "- dynamic: ${programs[1]} ($(linked "${programs[1]}") linked)"
echo "- floor: $floor ($(linked "$floor") linked)"
echo "- Dovrane is given the game directory as $([[ $path_form == bare ]] && echo /full/path || echo C:/full/path)"
echo "- wall: median of $rounds rounds; 100 MB texts $(numfmt --to=si "$big")B, big files $(numfmt --to=iec "$huge")B"
echo

declare -A figure
for where in "${wheres[@]}"; do
  for name in "${cases[@]}"; do
    dir=${root[$where]}/cases/$name
    echo "setting up $name on $where" >&2
    make_case "$name" "$dir"
  done
done

for where in "${wheres[@]}"; do
  fs=$(findmnt -n -o FSTYPE -T "${root[$where]}" 2>/dev/null | tail -1)
  [[ -n $fs ]] || fs=$(stat -f -c %T "${root[$where]}")
  # Instructions on tmpfs only: they do not depend on the file system.
  count_instructions=0
  [[ $where == tmpfs ]] && have valgrind && count_instructions=1
  echo "### $where ($fs, ${root[$where]%/*})"
  echo
  header="| case | files |"
  rule="|---|---|"
  for p in "${program_names[@]}"; do header+=" wall $p |"; rule+="---|"; done
  if ((count_instructions)); then
    for p in "${program_names[@]}"; do header+=" instructions $p |"; rule+="---|"; done
  fi
  for p in "${program_names[@]}"; do header+=" calls $p |"; rule+="---|"; done
  for p in "${program_names[@]}"; do header+=" RSS $p |"; rule+="---|"; done
  echo "$header"
  echo "$rule"
  for name in "${cases[@]}"; do
    dir=${root[$where]}/cases/$name
    game=$dir/game
    # shellcheck disable=SC2207
    args=($(cat "$dir/args"))
    files=same
    for i in "${!programs[@]}"; do
      if ! report=$(same_files "$name" "$where" "${programs[i]}"); then
        files="differ"
        printf '%s, %s, %s: the files differ:\n%s\n' "$name" "$where" "${program_names[i]}" "$report" >&2
      fi
    done
    blanks() { local _; for _ in $(seq "$1"); do row+=" |"; done; }
    columns=$(((3 + count_instructions) * ${#programs[@]}))
    if [[ $(case_field "$name" 2) == 0 ]]; then
      row="| $name | $files |"
      blanks "$columns"
      echo "$row"
      continue
    fi
    echo "measuring $name on $where" >&2
    commands=()
    for program in "${programs[@]}"; do
      if [[ $name == sixteen ]]; then
        commands+=("$bin_root/sixteen $program $(path_for_dovrane "$game")")
      else
        commands+=("$program $(path_for_dovrane "$game")${args[*]:+ ${args[*]}}")
      fi
    done
    if [[ $name == sixteen ]]; then
      commands+=("$bin_root/sixteen $floor $game")
    else
      commands+=("$floor $game${args[*]:+ ${args[*]}}")
    fi
    runs=8
    [[ $name == *-utf8 || $name == *-cp437 || $name == *-ascii || $name == sixteen ]] && runs=4
    row="| $name | $files |"
    if have hyperfine; then
      mapfile -t walls < <(wall_ratios "$runs" "$dir/reset" "${commands[@]}")
      for i in "${!programs[@]}"; do row+=" $(printf '%.2f' "${walls[i]}")x |"; figure[$where,$name,wall,$i]=${walls[i]}; done
    else
      for _ in "${programs[@]}"; do row+=" - |"; done
    fi
    if [[ $name == sixteen ]]; then
      blanks $((columns - ${#programs[@]}))
      echo "$row"
      continue
    fi
    if ((count_instructions)); then
      "$dir/reset"; floor_count=$(instructions "$floor" "$game" "${args[@]}")
      for program in "${programs[@]}"; do
        "$dir/reset"
        row+=" $(ratio "$(instructions "$program" "$(path_for_dovrane "$game")" "${args[@]}")" "$floor_count")x |"
      done
    fi
    if have strace; then
      "$dir/reset"; floor_calls=$(syscalls "$floor" "$game" "${args[@]}")
      for program in "${programs[@]}"; do
        "$dir/reset"
        calls=$(syscalls "$program" "$(path_for_dovrane "$game")" "${args[@]}")
        row+=" $calls/$floor_calls ($(printf '%+d' $((calls - floor_calls)))) |"
      done
    else
      for _ in "${programs[@]}"; do row+=" - |"; done
    fi
    if [[ -x /usr/bin/time ]]; then
      "$dir/reset"; floor_rss=$(peak_rss "$floor" "$game" "${args[@]}")
      for i in "${!programs[@]}"; do
        "$dir/reset"
        rss=$(peak_rss "${programs[i]}" "$(path_for_dovrane "$game")" "${args[@]}")
        figure[$where,$name,rss,$i]=$rss
        row+=" $(ratio "$rss" "$floor_rss")x |"
      done
    else
      for _ in "${programs[@]}"; do row+=" - |"; done
    fi
    echo "$row"
  done
  echo
done

# ---- Dovrane against its own typical run ----
# A text of short CR LF lines costs what the message takes of it, whatever its size; a text of one
# long line keeps memory bounded.
own_cases=" ${cases[*]} "
if [[ $own_cases == *" typical "* && $own_cases == *" crlf-ascii "* ]]; then
  echo "### Dovrane against its own typical run"
  echo
  echo "| measure | where | $(IFS='|'; echo "${program_names[*]}" | sed 's/|/ | /g') |"
  echo "|---|---|$(for _ in "${programs[@]}"; do printf -- '---|'; done)"
  for where in "${wheres[@]}"; do
    if have hyperfine; then
      typical=${root[$where]}/cases/typical crlf=${root[$where]}/cases/crlf-ascii
      row="| wall, 100 MB of CR LF lines over typical | $where |"
      for program in "${programs[@]}"; do
        # Both directories reset before every run of either.
        printf '#!/usr/bin/env bash\n%s\n%s\n' "$typical/reset" "$crlf/reset" >"$bin_root/reset-both"
        chmod +x "$bin_root/reset-both"
        w=$(wall_ratios 8 "$bin_root/reset-both" "$program $(path_for_dovrane "$crlf/game")" \
          "$program $(path_for_dovrane "$typical/game")")
        row+=" $(printf '%.2f' "$w")x |"
      done
      echo "$row"
    fi
    if [[ $own_cases == *" line-cp437 "* && -n ${figure[$where,typical,rss,0]:-} ]]; then
      row="| RSS, 100 MB line over typical | $where |"
      for i in "${!programs[@]}"; do
        row+=" $(ratio "${figure[$where,line-cp437,rss,$i]}" "${figure[$where,typical,rss,$i]}")x |"
      done
      echo "$row"
    fi
  done
  echo
fi

# ---- What the system calls of a typical run are ----
if have strace && [[ $own_cases == *" typical "* ]]; then
  where=${wheres[0]}
  dir=${root[$where]}/cases/typical
  echo "### The system calls of a typical run ($where), by name"
  echo
  for i in -1 "${!programs[@]}"; do
    if ((i < 0)); then label=floor program=$floor target=$dir/game; else
      label=${program_names[i]} program=${programs[i]} target=$(path_for_dovrane "$dir/game"); fi
    "$dir/reset"
    strace -f -qq -o "$bin_root/trace" "$program" "$target" >/dev/null 2>&1 </dev/null
    printf -- '- %s: ' "$label"
    sed -E -e '/^[0-9]* *(\+\+\+|---) /d' -e 's/^[0-9]* *//' -e 's/\(.*//' "$bin_root/trace" |
      sort | uniq -c | sort -k1,1nr -k2 | awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }'
    echo
  done
fi
