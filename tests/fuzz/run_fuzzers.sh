#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a fixed time, starting from its corpus in the
# repository. Fails on the first finding; the input that found it is kept under build/fuzz/findings.
#   tests/fuzz/run_fuzzers.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="build/fuzz/findings"
mkdir -p "$findings"

# The longest input of each target. The text reader's block edges (64 KiB) are its unit tests'
# business; here the inputs stay small so that the fuzzer mutates them quickly.
declare -A max_len=([command_line]=512 [path_rules]=512 [composer]=10000 [run]=8000
                     [queue_reader]=3000)

for target in command_line path_rules composer run queue_reader; do
  echo "Fuzzing $target for $seconds seconds"
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus; the repository's corpus is only read.
  if ! "build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" \
      -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$work/$target" "tests/fuzz/corpus/$target"; then
    echo "Finding in $target: see $findings" >&2
    exit 1
  fi
done
echo "No finding"
