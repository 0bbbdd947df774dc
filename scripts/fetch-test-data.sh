#!/usr/bin/env bash
# Unpacks the few files the trained-table tests use from Debian's
# python3-skimage package (the package is downloaded, not installed) into
# DIR/skimage and prints that folder. When the package is installed, its own
# data folder is printed instead. Nothing is committed; on failure the tests
# that need the files skip.
set -uo pipefail
dir="${1:?usage: fetch-test-data.sh DIR}"
system=/usr/lib/python3/dist-packages/skimage/data
files=(lfw_subset.npy coffee.png astronaut.png)
have() { for f in "${files[@]}"; do [ -f "$1/$f" ] || return 1; done; }
if have "$system"; then echo "$system"; exit 0; fi
out="$dir/skimage"
if have "$out"; then echo "$out"; exit 0; fi
work="$dir/skimage-deb"
rm -rf "$work" && mkdir -p "$work" "$out"
(cd "$work" && { apt-get download python3-skimage >/dev/null 2>&1 ||
                 { apt-get update -qq >/dev/null 2>&1 && apt-get download python3-skimage >/dev/null 2>&1; }; }) ||
  { echo "fetch-test-data: cannot download python3-skimage; trained-table tests will skip" >&2; exit 0; }
dpkg-deb -x "$work"/python3-skimage_*.deb "$work/root" || exit 0
for f in "${files[@]}"; do
  cp -f "$work/root$system/$f" "$out/" 2>/dev/null
done
rm -rf "$work"
have "$out" && echo "$out"
exit 0
