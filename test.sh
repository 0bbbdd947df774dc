#!/usr/bin/env bash
# Configures, builds and runs every test with CTest, installing the build's
# packages first when they are missing. With --sanitize the same tests run in a
# separate build with AddressSanitizer and UndefinedBehaviorSanitizer. With
# --arm64 they are cross-built for aarch64 (cmake/aarch64-linux-gnu.cmake) and
# run under qemu user-mode emulation, in build-arm64/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="${1:-}"
"$root/scripts/deps.sh" $mode
build="$root/build-test"
extra=()
case "$mode" in
  "") ;;
  --sanitize)
    build="$root/build-asan"
    extra=(-DFACELIB_SANITIZE=ON -DFACELIB_BENCHMARKS=OFF -DFACELIB_TOOLS=OFF)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
  --arm64)
    build="$root/build-arm64"
    # The optimisation of the native build without its debug information,
    # which takes a third of the cross compile's time.
    extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
           -DFACELIB_BENCHMARKS=OFF -DFACELIB_TOOLS=OFF
           -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
    ;;
  *) echo "usage: test.sh [--sanitize | --arm64]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/testdata"
skimage_data="$("$root/scripts/fetch-test-data.sh" "$build/testdata")"
[ -n "$skimage_data" ] && export FACELIB_SKIMAGE_DATA="$skimage_data"
video_data="$("$root/scripts/fetch-video-test-data.sh" "$build/testdata")"
[ -n "$video_data" ] && export FACELIB_VIDEO_DATA="$video_data"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
