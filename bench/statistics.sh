#!/usr/bin/env bash
# compute_statistics beside python3-pandas (read plus value counts, or plus
# the three exclusion searches) on the same files, in one run.
#   bench/statistics.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
if [[ ! -x "$BUILD/bin/statistics_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target statistics_bench
fi
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bin/statistics_bench" "$WORK" "$ROUNDS" >"$WORK/ours.txt"
/usr/bin/python3 - "$WORK" "$ROUNDS" >"$WORK/peer.txt" <<'PY'
import statistics, sys, time
import pandas as pd

work, rounds = sys.argv[1], int(sys.argv[2])

def timed(run):
    times, cpus = [], []
    for _ in range(rounds):
        start, cpu = time.perf_counter(), time.process_time()
        run()
        times.append((time.perf_counter() - start) * 1000)
        cpus.append((time.process_time() - cpu) * 1000)
    return "%.1f %.1f" % (statistics.median(times), statistics.median(cpus))

def respondent():
    frame = pd.read_csv(f"{work}/respondent.csv", dtype=str, keep_default_na=False)
    for name in frame.columns[1:]:
        frame[name].str.strip().value_counts()

def export():
    frame = pd.read_csv(f"{work}/export.csv", header=[0, 1], dtype=str, keep_default_na=False)
    for name in frame.columns:
        frame[name].value_counts()

PATTERNS = [
    r"\b(?:respondent|response|participant|vastaaja)[ _-]*id\b|\bvastaaja(?:n)?tunnus\b",
    r'(?:^|[\t;,])\s*"?Q[1-9][0-9]*"?\s*(?:$|[\t;,])',
    r"(?:^|[\r\n\t;,|])[ \t]*[\"`*]{0,2}(?:Open-Ended Response|Response)[\"`*]{0,2}[ \t]*(?=$|[\r\n\t;,|])",
]

def exclusion():
    texts = pd.read_csv(f"{work}/texts.csv", dtype=str, keep_default_na=False)["text"]
    hit = texts.str.contains(PATTERNS[0], case=False, regex=True)
    for pattern in PATTERNS[1:]:
        hit |= texts.str.contains(pattern, case=False, regex=True)

for name, run in (("respondent", respondent), ("export", export), ("exclusion", exclusion)):
    print(name, timed(run))
PY
echo "== statistics: compute_statistics vs python3-pandas $(/usr/bin/python3 -c 'import pandas; print(pandas.__version__)') (median of $ROUNDS; ms of wall and processor time)"
printf '%-11s %9s %9s %11s %11s  %s\n' workload ours_wall ours_cpu pandas_wall pandas_cpu detail
while read -r name wall cpu detail; do
  peer_wall="$(awk -v n="$name" '$1 == n {print $2}' "$WORK/peer.txt")"
  peer_cpu="$(awk -v n="$name" '$1 == n {print $3}' "$WORK/peer.txt")"
  printf '%-11s %9s %9s %11s %11s  %s\n' "$name" "$wall" "$cpu" "${peer_wall:--}" "${peer_cpu:--}" "$detail"
done <"$WORK/ours.txt"
