#!/usr/bin/env bash
# Rewrites tests/golden/detect_features.jsonl: the `facescan detect --features`
# lines of the sample photos, from the native build in BUILD (default
# build-test). Run it after retraining the tables; the golden test of every
# build, native and arm64, then compares against these lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-test}" && pwd)"
photos=(astronaut.png coffee.png)
mkdir -p "$build/testdata"
data="$("$root/scripts/fetch-test-data.sh" "$build/testdata")"
[ -n "$data" ] || { echo "update-golden: no sample photos" >&2; exit 1; }
# Names relative to the photo folder, so the lines do not depend on where it is.
out="$root/tests/golden/detect_features.jsonl"
(cd "$data" && "$build/facescan/facescan" detect --features "${photos[@]}") > "$out.new"
mv "$out.new" "$out"
echo "wrote $out" >&2
