#!/usr/bin/env bash
# CI, the Windows leg: installs mingw-w64 and wine, then builds dovrane.exe and dovrane-queue.exe,
# runs every test that builds for Windows under wine (and the comparison with the Linux build),
# and makes the zip: `cmake --workflow --preset windows`, with one wine server for the whole leg.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ g++-mingw-w64-x86-64-posix wine wine64 googletest clang-format tmux
          util-linux)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The same wine prefix as the test preset's; no Mono or Gecko installer is offered.
export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build/windows
scratch=$(mktemp -d)
keeper=

stop_wine() {
  if [[ -n $keeper ]]; then
    exec 3>&-
    wait "$keeper" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop_wine EXIT

# One wine server, kept running for the whole leg: a run under a cold server costs about 0.6 s,
# under a running one 30 to 80 ms.
wineserver -p 2>/dev/null || true  # a server already running for this prefix is used
# Every wine program of the leg starts with the same address-space layout as under CTest (see
# cmake/mingw-w64-x86_64.cmake): a layout made at random can make a start fail.
setarch -R wineboot -u >/dev/null 2>&1
# A wine program that waits until the leg ends keeps wine's own background processes running.
# Otherwise a test program that happens to start them passes its standard output on to them, and
# CTest waits for that output to close until they end, seconds after the test.
mkfifo "$scratch/keep"
setarch -R wine cmd /c pause <"$scratch/keep" >/dev/null 2>&1 &
keeper=$!
exec 3>"$scratch/keep"

cmake --workflow --preset windows
