#!/usr/bin/env bash
# Stages and packs the programs that the build made, as the build's packages target runs it:
#
#   make_packages.sh linux     the .deb, the static .tar.gz and their SHA256SUMS
#   make_packages.sh windows   the zip and its SHA256SUMS
#
# The build passes everything else in the environment (DOVRANE_*: see cmake/packages.cmake and
# cmake/windows_package.cmake). The archives hold the same bytes from every build of the same
# sources with the same SOURCE_DATE_EPOCH, wherever the trees are and whoever builds: every file
# gets that time, fixed modes and owner root, and every archive lists its files in byte order.
set -euo pipefail

kind=${1:?"usage: make_packages.sh linux|windows"}
source_dir=${DOVRANE_SOURCE_DIR:?}
out=${DOVRANE_OUTPUT_DIR:?}
version=${DOVRANE_VERSION:?}

export LC_ALL=C TZ=UTC0
umask 022

# The time of every file in the archives, and of the Windows programs' headers: the one given,
# otherwise the time of the commit that the sources are, otherwise the changelog's.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(stat -c %Y "$source_dir/CHANGELOG.md")
fi
export SOURCE_DATE_EPOCH

# normalize DIR EXECUTABLE...: every directory and named executable under DIR mode 0755, every
# other file 0644, and everything the one time.
normalize() {
  local dir=$1
  shift
  find "$dir" -type d -exec chmod 0755 {} +
  find "$dir" -type f -exec chmod 0644 {} +
  local program
  for program in "$@"; do chmod 0755 "$program"; done
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# strip_program FROM TO: the program without its symbols and without the compiler's notes, as
# Debian strips programs.
strip_program() {
  "${DOVRANE_STRIP:?}" --remove-section=.comment --remove-section=.note -o "$2" "$1"
}

# compress FROM TO: gzip at maximum compression, without the name or time of FROM.
compress() {
  gzip -n -9 <"$1" >"$2"
}

# checksums FILE...: SHA256SUMS in the output directory, for `sha256sum -c SHA256SUMS` there.
checksums() {
  (cd "$out" && sha256sum -- "$@" >SHA256SUMS)
  echo "-- $out/SHA256SUMS"
}

# The machine-readable copyright file, with the licence text of LICENSE.
copyright_file() {
  local holder
  holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  [[ -n $holder ]] || { echo "no copyright line in LICENSE" >&2; return 1; }
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Dovrane
Upstream-Contact: ${DOVRANE_CONTACT:?}

Files: *
Copyright: $holder
License: Expat
EOF
  sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /'
}

make_deb() {
  local work=$out/deb-staging
  rm -rf "$work"
  mkdir -p "$work/debian"
  local root=$work/debian/dovrane
  local doc=$root/usr/share/doc/dovrane man=$root/usr/share/man/man1
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$man" "$doc"

  cp "${DOVRANE_PACKAGING_DIR:?}/debian/control" "$work/debian/control"
  # The package's own changelog entry; the program's changes are the changelog of the sources.
  cat >"$work/debian/changelog" <<EOF
dovrane (${DOVRANE_DEBIAN_VERSION:?}) unstable; urgency=medium

  * Dovrane $version; its changes are in changelog.gz.

 -- $DOVRANE_CONTACT  $(date -R -d "@$SOURCE_DATE_EPOCH")
EOF

  local programs=() program page
  IFS=: read -r -a programs <<<"${DOVRANE_DEB_PROGRAMS:?}"
  for program in "${programs[@]}"; do
    strip_program "$program" "$root/usr/bin/${program##*/}"
  done
  for page in dovrane.1 dovrane-queue.1; do
    compress "${DOVRANE_MAN_DIR:?}/$page" "$man/$page.gz"
  done
  copyright_file >"$doc/copyright"
  compress "$source_dir/CHANGELOG.md" "$doc/changelog.gz"
  compress "$work/debian/changelog" "$doc/changelog.Debian.gz"
  compress "$source_dir/README.md" "$doc/README.md.gz"
  mkdir -p "$root/usr/share/lintian/overrides"
  cp "$DOVRANE_PACKAGING_DIR/lintian-overrides" "$root/usr/share/lintian/overrides/dovrane"

  # Depends from the libraries that the programs need; the control file with it, the
  # architecture and the installed size; the checksums of the files.
  (cd "$work" && dpkg-shlibdeps -Tdebian/dovrane.substvars debian/dovrane/usr/bin/*)
  (cd "$work" && dpkg-gencontrol -pdovrane -Tdebian/dovrane.substvars -Pdebian/dovrane)
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  normalize "$root" "$root"/usr/bin/*

  deb=dovrane_${DOVRANE_DEBIAN_VERSION}_${DOVRANE_DEBIAN_ARCH:?}.deb
  rm -f "$out/$deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$deb"
}

# tar_gz DIR NAME ARCHIVE: DIR/NAME and everything in it as a gzip-compressed tar ARCHIVE.
tar_gz() {
  tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$1" -cf - "$2" | gzip -n -9 >"$3"
}

make_tgz() {
  local name=dovrane-$version-linux-${DOVRANE_CPU:?}
  local work=$out/tgz-staging
  rm -rf "$work"
  local root=$work/$name
  local doc=$root/share/doc/dovrane man=$root/share/man/man1
  mkdir -p "$root/bin" "$man" "$doc"

  local programs=() program
  IFS=: read -r -a programs <<<"${DOVRANE_STATIC_PROGRAMS:?}"
  for program in "${programs[@]}"; do
    strip_program "$program" "$root/bin/${program##*/}"
  done
  cp "$DOVRANE_MAN_DIR/dovrane.1" "$DOVRANE_MAN_DIR/dovrane-queue.1" "$man/"
  cp "$source_dir/README.md" "$source_dir/LICENSE" "$source_dir/CHANGELOG.md" "$doc/"
  normalize "$root" "$root"/bin/*

  tgz=$name.tar.gz
  tar_gz "$work" "$name" "$out/$tgz"
  echo "-- $out/$tgz"
}

make_zip() {
  local name=dovrane-$version-win64
  local work=$out/zip-staging
  rm -rf "$work"
  local root=$work/$name
  mkdir -p "$root"

  local programs=() program
  IFS=: read -r -a programs <<<"${DOVRANE_PROGRAMS:?}"
  # With SOURCE_DATE_EPOCH set, strip writes that time into each program's header.
  for program in "${programs[@]}"; do
    strip_program "$program" "$root/${program##*/}"
  done
  cp "$source_dir/README.md" "$source_dir/docs/windows.md" "$source_dir/LICENSE" "$root/"
  normalize "$root" "$root"/*.exe

  zip=$name.zip
  rm -f "$out/$zip"
  # No extra fields (owners, times beyond the one in local time, here UTC).
  (cd "$work" && find "$name" | sort | zip -X -9 -q -@ "$out/$zip")
  echo "-- $out/$zip"
}

case $kind in
  linux)
    make_deb
    make_tgz
    checksums "$deb" "$tgz"
    ;;
  windows)
    make_zip
    checksums "$zip"
    ;;
  *)
    echo "usage: make_packages.sh linux|windows" >&2
    exit 2
    ;;
esac
