#!/usr/bin/env bash
# Budget ledger overhead per dispatch beside an unguarded send to the same TLS
# test peer, and 16 threads x 20 dispatches on 16 budgets beside SQLite's own
# busy handler, in a release build.
#   bench/ledger_bench.sh [build-folder] [sequential-calls]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
CALLS="${2:-100}"

if [[ ! -x "$BUILD/bin/ledger_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target ledger_bench
fi
"$BUILD/bin/ledger_bench" "$CALLS"
