#!/usr/bin/env bash
# Unpacks the few files the real-photo tests use from Debian's
# python3-skimage package (the package is downloaded, not installed) into
# DIR/skimage and prints that folder. When the package is installed, its own
# data folder is printed instead. Nothing is committed. On failure the tests
# that need the files skip, except under CI (CI set): there a failure is an
# error, and so is a test without its files.
set -uo pipefail
dir="${1:?usage: fetch-test-data.sh DIR}"
fail() {
  echo "fetch-test-data: $1" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 0
}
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
  fail "cannot download python3-skimage; the real-photo tests will skip"
dpkg-deb -x "$work"/python3-skimage_*.deb "$work/root" || fail "cannot unpack python3-skimage"
for f in "${files[@]}"; do
  cp -f "$work/root$system/$f" "$out/" 2>/dev/null
done
rm -rf "$work"
have "$out" || fail "python3-skimage lacks ${files[*]}"
echo "$out"
