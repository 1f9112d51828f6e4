# shellcheck shell=bash disable=SC2034  # the E2E_ values are for the tests that source this
# Shared set-up of the terminal tests, sourced by each *_test.sh.
#
# Every test gets its own tmux server (a socket in its own scratch directory, killed at exit), runs
# the program in detached 80x25 panes under a UTF-8 locale and reads back what the pane shows. All
# waiting is polling with a bounded timeout.

E2E_WIDTH=80
E2E_HEIGHT=25

# e2e_setup BINARY: checks for tmux (exit 77 when it is missing), makes the scratch directory and
# the tmux configuration, and arranges the clean-up.
e2e_setup() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
  fi
  if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 PATH_OF_DOVRANE" >&2
    exit 2
  fi
  DOVRANE=$(realpath "$1")
  SCRATCH=$(mktemp -d)
  E2E_SOCKET=$SCRATCH/tmux.socket
  trap e2e_cleanup EXIT
  # No status line, so that the pane is the whole 80x25 window.
  printf 'set -g status off\n' >"$SCRATCH/tmux.conf"
  # tmux itself runs under the same locale as the program.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  unset TMUX
}

e2e_cleanup() {
  tmux -S "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  rm -rf "$SCRATCH"
}

# tm ARGS...: tmux on this test's own server.
tm() { tmux -S "$E2E_SOCKET" -f "$SCRATCH/tmux.conf" "$@"; }

# e2e_start NAME DIR SCRIPT: runs the bash SCRIPT in a new 80x25 session NAME whose working
# directory is DIR. The script sees DOVRANE (the binary) and STATE (a per-session file prefix in
# the scratch directory). When the script is done it touches "$STATE.done" and keeps the pane
# alive, so that the screen can still be read.
e2e_start() {
  local name=$1 dir=$2 script=$3
  local state=$SCRATCH/$name
  {
    printf '%s\n' "$script"
    printf ': >"$STATE.done"\nexec sleep 600\n'
  } >"$state.sh"
  local command
  command=$(printf 'env LANG=C.UTF-8 LC_ALL=C.UTF-8 DOVRANE=%q STATE=%q bash --norc --noprofile %q' \
    "$DOVRANE" "$state" "$state.sh")
  tm new-session -d -s "$name" -x "$E2E_WIDTH" -y "$E2E_HEIGHT" -c "$dir" "$command"
  local size
  size=$(tm display -p -t "$name" '#{pane_width}x#{pane_height}')
  if [[ $size != "${E2E_WIDTH}x${E2E_HEIGHT}" ]]; then
    echo "FAIL: pane of $name is $size, not ${E2E_WIDTH}x${E2E_HEIGHT}"
    return 1
  fi
}

# e2e_wait SECONDS DESCRIPTION COMMAND...: polls COMMAND every 50 ms until it succeeds; fails with
# DESCRIPTION when it has not succeeded within SECONDS.
e2e_wait() {
  local seconds=$1 description=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "FAIL: timed out waiting for $description"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_screen NAME: the whole pane, one line per screen line, with the trailing blanks that the
# program wrote kept and any colour or attribute shown as its escape sequence.
e2e_screen() { tm capture-pane -p -e -N -t "$1"; }

# e2e_cursor NAME: the cursor position as "column,line", both counted from 0.
e2e_cursor() { tm display -p -t "$1" '#{cursor_x},#{cursor_y}'; }

# e2e_cursor_at NAME POSITION: whether the cursor stands at POSITION ("column,line").
e2e_cursor_at() { [[ "$(e2e_cursor "$1")" == "$2" ]]; }

# e2e_pad TEXT: TEXT (lines without their final line end) followed by empty lines up to the
# pane's height, as e2e_screen gives a screen.
e2e_pad() {
  local text=$1 lines
  lines=$(printf '%s\n' "$text" | wc -l)
  printf '%s\n' "$text"
  for ((; lines < E2E_HEIGHT; lines++)); do printf '\n'; done
}

# e2e_shows NAME EXPECTED CURSOR [FILTER]: whether the pane shows exactly EXPECTED (padded to the
# full height) with the cursor at CURSOR. FILTER, a sed script, is applied to the capture first.
e2e_shows() {
  local name=$1 expected=$2 cursor=$3 filter=${4:-}
  e2e_cursor_at "$name" "$cursor" || return 1
  cmp -s <(e2e_screen "$name" | sed -e "$filter") <(e2e_pad "$expected")
}

# e2e_expect_screen NAME EXPECTED CURSOR [FILTER]: waits up to 5 s for the pane to show EXPECTED
# with the cursor at CURSOR; on failure prints the difference.
e2e_expect_screen() {
  local name=$1 expected=$2 cursor=$3 filter=${4:-}
  local deadline=$((SECONDS + 5))
  until e2e_shows "$name" "$expected" "$cursor" "$filter"; do
    if ((SECONDS >= deadline)); then
      echo "FAIL: screen of $name (expected, then shown):"
      diff <(e2e_pad "$expected") <(e2e_screen "$name" | sed -e "$filter") || true
      echo "cursor: expected $cursor, shown $(e2e_cursor "$name")"
      return 1
    fi
    sleep 0.05
  done
}

# e2e_write_game DIR: an empty game directory: gen.hst with slots 1 and 3 in use and a
# nextturn.hst holding the turn stamp "12-22-2026", "11:42:52".
e2e_write_game() {
  local dir=$1
  mkdir -p "$dir"
  {
    head -c 46 /dev/zero
    printf '\001\000\000\000\001\000'
    head -c 150 /dev/zero
  } >"$dir/gen.hst"
  printf '12-22-202611:42:52' >"$dir/nextturn.hst"
}

# e2e_write_stopping_game DIR: a game directory (as e2e_write_game makes it) holding a directory
# "notes": a run given ". notes" inside it stops with 75, as its message text file is a directory.
e2e_write_stopping_game() {
  e2e_write_game "$1"
  mkdir "$1/notes"
}

# The screen lines that every run starts with: an empty line, then the banner.
E2E_BANNER=$'\nDovrane 1.2 - Automatic message from host to players'

# The usage screen after the line that precedes it.
E2E_USAGE=' Usage: DOVRANE [gamedir [filename]] [/NDT] [/NTS]
        [gamedir] is the directory with the game data files
        [filename] if not specified defaults to dovrane.txt
        /NDT do not insert the default title <<< HOST message >>>
        /NTS do not insert turn time stamp in the message

 Write to the author:
  The Dovrane developers <dovrane@example.org>
  Please give the version, the command line and what the screen showed
'
