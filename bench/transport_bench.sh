#!/usr/bin/env bash
# Model transport overhead against a bare `curl --cacert` to the same TLS
# test peer, and the memory of one large call, in a release build.
#   bench/transport_bench.sh [build-folder] [calls]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
CALLS="${2:-200}"

if [[ ! -x "$BUILD/bin/transport_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target transport_bench
fi
"$BUILD/bin/transport_bench" "$CALLS"
