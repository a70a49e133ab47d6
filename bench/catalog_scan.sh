#!/usr/bin/env bash
# Catalog scan figures: makes the mixed source corpus once (about 150 MB, with
# the real producers) and prints cold scan, warm rescan and sha256sum times
# over the same files, peak memory, and `blocks` on 100,000 blocks, from a
# release build.
#   bench/catalog_scan.sh [build-folder] [corpus folder]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
CORPUS="${2:-$BUILD/catalog_corpus}"

if [[ ! -x "$BUILD/bin/catalog_scan_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target catalog_scan_bench
fi
if [[ ! -d "$CORPUS" ]]; then
  rm -rf "$CORPUS.partial"
  /usr/bin/python3 "$ROOT/bench/make_source_corpus.py" "$CORPUS.partial" 150
  mv "$CORPUS.partial" "$CORPUS"
fi
"$BUILD/bin/catalog_scan_bench" "$CORPUS"
