#!/usr/bin/env bash
# Chapter source context over a warm 100,000-block library from a release
# build, beside a plain lstat loop over the same files.
#   bench/context.sh [build-folder] [files] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
FILES="${2:-1000}"
ROUNDS="${3:-3}"
if [[ ! -x "$BUILD/bin/context_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target context_bench
fi
"$BUILD/bin/context_bench" "$FILES" "$ROUNDS"
