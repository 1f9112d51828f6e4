#!/usr/bin/env bash
# CI, the Windows leg: installs mingw-w64 and wine, then builds dovrane.exe and dovrane-queue.exe
# and the zip, and runs every test that builds for Windows under wine (and the comparison with the
# Linux build): `cmake --workflow --preset windows`, with one wine server for the whole leg. Then
# the zip again from a copy of the sources in another directory, which must give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ g++-mingw-w64-x86-64-posix wine wine64 googletest clang-format tmux
          util-linux zip unzip git)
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

# The one time of every file in the zip and of the programs' headers: the commit's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

cmake --workflow --preset windows

echo
echo "==== windows: the zip"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
zip=dovrane-$version-win64.zip
(cd build/windows && sha256sum -c SHA256SUMS)
unzip -Z -l "build/windows/$zip"
listed=$(unzip -Z1 "build/windows/$zip")
expected=$(printf "dovrane-$version-win64/%s\n" "" LICENSE README.md dovrane-queue.exe dovrane.exe \
  windows.md)
if [[ $listed != "$expected" ]]; then
  printf 'FAILED: the zip holds other files than:\n%s\n' "$expected" >&2
  exit 1
fi
unzip -q -d "$scratch/unzipped" "build/windows/$zip"
for program in "$scratch/unzipped/dovrane-$version-win64"/*.exe; do
  if strings -a "$program" | grep -F -e "$PWD" -e /build/; then
    echo "FAILED: $program holds a path of the build" >&2
    exit 1
  fi
done
echo "no path of the source or build tree in the programs"

echo
echo "==== windows: the zip again, from a copy in another directory"
other=$scratch/second-build
mkdir -p "$other/sources/dovrane"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file || -L $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$other/sources/dovrane"
(cd "$other/sources/dovrane" && umask 077 &&
  cmake --preset windows -B "$other/build" >/dev/null &&
  cmake --build "$other/build" --target zip >/dev/null)
for file in "$zip" SHA256SUMS; do
  if ! cmp "build/windows/$file" "$other/build/$file"; then
    echo "FAILED: the second build's $file differs" >&2
    exit 1
  fi
  echo "cmp: $file is the same in both builds"
done
