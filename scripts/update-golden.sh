#!/usr/bin/env bash
# Rewrites tests/golden/detect_features.jsonl: the `facescan detect --features`
# lines of the sample photos and face mosaics, from the native build in BUILD
# (default build-test). The golden test writes them (FACELIB_GOLDEN_WRITE), so
# the images are made in one place. Run it after retraining the tables; the
# golden test of every build, native and arm64, then compares against them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-test}" && pwd)"
mkdir -p "$build/testdata"
data="$("$root/scripts/fetch-test-data.sh" "$build/testdata")"
[ -n "$data" ] || { echo "update-golden: no sample photos" >&2; exit 1; }
out="$root/tests/golden/detect_features.jsonl"
cmake --build "$build" --target golden_detect_tests
FACELIB_SKIMAGE_DATA="$data" FACELIB_GOLDEN_WRITE="$out.new" QT_QPA_PLATFORM=offscreen CI=1 \
  "$build/tests/golden_detect_tests" --gtest_filter='GoldenDetect.FeaturesOfTheSamplePhotosEqualTheCommittedLines'
mv "$out.new" "$out"
echo "wrote $out" >&2
