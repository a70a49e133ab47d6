#!/usr/bin/env bash
# Question-aware retrieval on 100,000 generated blocks beside SQLite FTS5 and
# grep -c, then the same retrieve on 1,000,000 blocks, from a release build.
#   bench/retrieval.sh [build-folder] [rounds] [large-blocks]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
LARGE="${3:-1000000}"
if [[ ! -x "$BUILD/bin/retrieval_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target retrieval_bench
fi
"$BUILD/bin/retrieval_bench" "$ROUNDS" "$LARGE"
