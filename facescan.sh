#!/usr/bin/env bash
# Builds the library and runs the facescan client with the given arguments,
# installing the build's packages first when they are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/deps.sh"
build="$root/build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" --target facescan -j "$(nproc)" >&2
exec "$build/facescan/facescan" "$@"
