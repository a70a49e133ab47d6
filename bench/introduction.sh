#!/usr/bin/env bash
# Planning-document choice over 100,000 blocks and date-range cleaning, each
# next to one plain pass over the same texts, from a release build.
#   bench/introduction.sh [build-folder] [repeats]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
if [[ ! -x "$BUILD/bin/introduction_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target introduction_bench
fi
"$BUILD/bin/introduction_bench" "${2:-3}"
