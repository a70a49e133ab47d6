#!/usr/bin/env bash
# Chapter writing's deterministic checks from a release build: citation
# scanning beside an ICU expression of the same rule, and prose corrections
# beside one memmem pass per correction, each in one run.
#   bench/writing.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-5}"
if [[ ! -x "$BUILD/bin/citation_bench" || ! -x "$BUILD/bin/prose_edits_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target citation_bench prose_edits_bench
fi
"$BUILD/bin/citation_bench"
"$BUILD/bin/prose_edits_bench" "$ROUNDS"
