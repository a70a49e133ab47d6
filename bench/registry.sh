#!/usr/bin/env bash
# The registry recipe on a 100,000-row workbook written by pandas, beside
# pandas.read_excel plus the same distinct-project group-by on the same file,
# in one run. Needs /usr/bin/python3 with python3-pandas and python3-openpyxl.
#   bench/registry.sh [build-folder] [rounds] [rows]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
ROWS="${3:-100000}"
if [[ ! -x "$BUILD/bin/registry_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target registry_bench
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
/usr/bin/python3 "$ROOT/bench/make_registry.py" write "$WORK/registry.xlsx" "$ROWS"
echo "== registry worksheet of $ROWS rows with the header ($(stat -c %s "$WORK/registry.xlsx") bytes): recipe vs pandas"
"$BUILD/bin/registry_bench" "$WORK/registry.xlsx" "$ROUNDS"
/usr/bin/python3 "$ROOT/bench/make_registry.py" peer "$WORK/registry.xlsx"
