#!/usr/bin/env bash
# Catalog `blocks` figures next to the sqlite3 command-line tool reading the
# same stored results: 100,000 table rows, then the mixed source corpus when
# it exists (bench/catalog_scan.sh makes it), from a release build.
#   bench/catalog_blocks.sh [build-folder] [corpus folder]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
CORPUS="${2:-$BUILD/catalog_corpus}"

if [[ ! -x "$BUILD/bin/catalog_blocks_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target catalog_blocks_bench
fi
if [[ -d "$CORPUS" ]]; then
  "$BUILD/bin/catalog_blocks_bench" "$CORPUS"
else
  "$BUILD/bin/catalog_blocks_bench"
fi
