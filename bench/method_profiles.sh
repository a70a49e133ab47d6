#!/usr/bin/env bash
# Retrieval's method profiles over 100,000 generated blocks in 1,000 sources
# beside one sort of the same blocks plus one pass over their texts, from a
# release build.
#   bench/method_profiles.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
if [[ ! -x "$BUILD/bin/method_profiles_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target method_profiles_bench
fi
"$BUILD/bin/method_profiles_bench" "$ROUNDS"
