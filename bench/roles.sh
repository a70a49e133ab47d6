#!/usr/bin/env bash
# Source roles and literature scope on 100,000 generated blocks beside a plain
# memmem scan of the same texts, from a release build.
#   bench/roles.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
if [[ ! -x "$BUILD/bin/roles_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target roles_bench
fi
"$BUILD/bin/roles_bench" "$ROUNDS"
