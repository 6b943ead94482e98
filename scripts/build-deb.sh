#!/usr/bin/env bash
# Builds the Debian packages (debian/) from a temporary copy of this tree and
# puts them into OUT_DIR (default build-deb/): the .deb files, the -dbgsym
# packages with the debugging symbols, the .changes and .buildinfo files. dpkg-buildpackage
# writes beside the folder it builds, so the copy keeps the clone and its
# parent folder clean. At build time only the quick tests run; with
# DEB_BUILD_OPTIONS=nocheck none.
#   scripts/build-deb.sh [OUT_DIR]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$top/build-deb}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# What debian/control's Build-Depends name, installed when something is
# missing (apt-get as root, or through sudo).
if ! dpkg-checkbuilddeps "$top/debian/control" >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get build-dep -y -qq "$top"
fi

version="$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)"
work="$(mktemp -d "${TMPDIR:-/tmp}/q4729-deb-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/q4729-$version"
mkdir "$src"

# The project's own files as they are in the working tree: tracked ones and
# new ones not ignored (no build folders, no .git).
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    (cd "$top" && while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
    tar -C "$top" --null -T - -cf - | tar -C "$src" -xf -
else
  tar -C "$top" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
fi

# This version's packages replace those of an earlier run; nothing else in
# OUT_DIR is touched.
for p in libq4729sdk1 libq4729sdk-dev q4729demo q4729ctl q4729-sim python3-q4729 q4729-tango-ds; do
  rm -f "$out/${p}_"*.deb "$out/${p}-dbgsym_"*.deb "$out/${p}-dbgsym_"*.ddeb
done
rm -f "$out/q4729_"*.changes "$out/q4729_"*.buildinfo

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
(cd "$src" && dpkg-buildpackage -us -uc -b)

# Everything dpkg-buildpackage wrote beside the tree.
find "$work" -maxdepth 1 -type f \
  \( -name '*.deb' -o -name '*.ddeb' -o -name '*.changes' -o -name '*.buildinfo' \) \
  -exec mv -f {} "$out/" \;
echo "Packages in $out:"
ls -1 "$out"
