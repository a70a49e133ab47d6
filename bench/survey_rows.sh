#!/usr/bin/env bash
# Table-row reconstruction beside a plain memcpy of the same texts, in one
# run of survey_rows_bench from a release build.
#   bench/survey_rows.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-5}"
if [[ ! -x "$BUILD/bin/survey_rows_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target survey_rows_bench
fi
echo "== survey table rows: reconstruct_table_rows vs memcpy of the texts (median of $ROUNDS)"
"$BUILD/bin/survey_rows_bench" "$ROUNDS"
