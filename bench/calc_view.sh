#!/usr/bin/env bash
# Question scope and model view of 2,000 generated results against 30
# targets, and pack + verify of a 2 MiB prompt, next to Python's
# json.dumps(separators=(",", ":"), ensure_ascii=False) of the same prompt
# value in the same run. Both sides report thread CPU time (best of the rounds).
#   bench/calc_view.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-5}"

if [[ ! -x "$BUILD/bin/calc_view_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target calc_view_bench
fi

PROMPT="$(mktemp)"
trap 'rm -f "$PROMPT"' EXIT
echo "== ours"
"$BUILD/bin/calc_view_bench" "$PROMPT" "$ROUNDS" 2000 10
echo "== peer: python3 json.dumps of the same prompt value"
/usr/bin/python3 - "$PROMPT" "$ROUNDS" <<'PY'
import json, sys, time
with open(sys.argv[1], encoding="utf-8") as f:
    value = json.load(f)
rounds = int(sys.argv[2])
best = 1e9
for _ in range(rounds):
    t = time.thread_time()
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    best = min(best, time.thread_time() - t)
mib = len(text.encode("utf-8")) / 1048576
print(f"{'json.dumps compact, ensure_ascii=False':<44} {mib:8.2f} MiB {best * 1000:9.2f} ms")
PY
