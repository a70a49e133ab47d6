#!/usr/bin/env bash
# o200k_base counter against the reference package (npm tiktoken 1.0.22,
# encode_ordinary), in one run:
#  - agreement of the counts on >= 10,000 generated strings (Finnish prose,
#    every Unicode category, white-space variants, emoji, CJK, combining marks,
#    digits of every script, special-token look-alikes), and the time both take;
#  - throughput on the same mixed text;
#  - single-character runs (ours at 1 MiB; the reference at REF_RUN_LENGTH,
#    default 20000, since it is quadratic there: 15-25 s at 100 KB);
#  - the 2,000,000-byte body counted or refused, and the rank-table load.
# Usage: bench/token_conformance.sh [BUILD_DIR] [STRINGS]
# BUILD_DIR needs bin/veltrani_inspect and bin/token_counter_bench (a release
# build with benchmarks on). Needs node and npm (only the npm registry).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
STRINGS="${2:-12000}"
REF_RUN_LENGTH="${REF_RUN_LENGTH:-20000}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

(cd "$WORK" && npm install --silent --no-audit --no-fund tiktoken@1.0.22 >/dev/null)
python3 "$ROOT/bench/stable_code_points.py" "$WORK/stable.json"
node "$ROOT/bench/token_cases.js" "$WORK" "$ROOT/tests/fixtures/tokens/finnish_prose.txt" "$WORK/stable.json" \
  "$STRINGS" "$WORK/cases.json" "$WORK/ref_counts.json" >"$WORK/ref_cases.json"

start=$(date +%s.%N)
"$BUILD/bin/veltrani_inspect" tokens --list <"$WORK/cases.json" >"$WORK/our_counts.json"
end=$(date +%s.%N)
our_list_seconds=$(echo "$end - $start" | bc -l)

# The mixed text: every generated string plus the prose, joined by line breaks, eight times.
node -e '
const fs = require("fs");
const cases = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
const prose = fs.readFileSync(process.argv[2], "utf8");
const one = cases.join("\n") + "\n" + prose;
fs.writeFileSync(process.argv[3], one.repeat(8));
' "$WORK/cases.json" "$ROOT/tests/fixtures/tokens/finnish_prose.txt" "$WORK/mixed.txt"
node "$ROOT/bench/token_reference.js" "$WORK" text "$WORK/mixed.txt" >"$WORK/ref_mixed.json"
node "$ROOT/bench/token_reference.js" "$WORK" runs "$REF_RUN_LENGTH" >"$WORK/ref_runs.json"
"$BUILD/bin/token_counter_bench" "$BUILD" "$WORK/mixed.txt" >"$WORK/ours.json"

node - "$WORK" "$our_list_seconds" <<'JS'
const fs = require("fs");
const [work, ourListSeconds] = process.argv.slice(2);
const read = (name) => JSON.parse(fs.readFileSync(`${work}/${name}`, "utf8"));
const cases = read("cases.json"), ref = read("ref_counts.json"), ours = read("our_counts.json");
const refCases = read("ref_cases.json"), refMixed = read("ref_mixed.json"), refRuns = read("ref_runs.json");
const me = read("ours.json");
let agree = 0;
const differing = [];
cases.forEach((s, i) => (ref[i] === ours[i] ? agree++ : differing.push([s, ref[i], ours[i]])));
console.log(`o200k_base counts: ${agree} of ${cases.length} strings equal to npm tiktoken 1.0.22 ` +
  `(${new Set(cases).size} distinct, ${refCases.bytes} bytes)`);
for (const [s, r, o] of differing.slice(0, 10)) console.log(`  differs: ${JSON.stringify(s).slice(0, 80)} reference ${r} ours ${o}`);
console.log(`counting the strings: reference ${refCases.seconds.toFixed(2)} s in-process; ours ${Number(ourListSeconds).toFixed(2)} s ` +
  `for the whole diagnostic command (start, rank load, JSON in and out)`);
const refMbs = refMixed.bytes / 1048576 / refMixed.seconds;
console.log(`mixed text ${(refMixed.bytes / 1048576).toFixed(1)} MiB: reference ${refMbs.toFixed(1)} MiB/s ` +
  `(${refMixed.tokens} tokens), ours ${me.mixed.mb_per_s.toFixed(1)} MiB/s (${me.mixed.tokens} tokens), ` +
  `ratio ${(me.mixed.mb_per_s / refMbs).toFixed(1)}x (goal >= 4x)` + (refMixed.tokens === me.mixed.tokens ? "" : "  COUNTS DIFFER"));
console.log(`single-character runs (goal: ours <= 1 s at 1 MiB):`);
me.runs.forEach((run, i) => {
  const r = refRuns[i];
  console.log(`  ${JSON.stringify(run.unit)}: ours ${run.bytes} bytes ${run.tokens} tokens ${run.cpu_s.toFixed(3)} s cpu; ` +
    `reference ${r.length} characters ${r.tokens} tokens ${r.seconds.toFixed(2)} s`);
});
console.log(`2,000,000-byte bodies (goal <= 0.5 s):`);
for (const b of me.bodies) console.log(`  filler ${JSON.stringify(b.filler)}: ${b.outcome} in ${b.cpu_s.toFixed(3)} s cpu (${b.wall_s.toFixed(3)} s wall)`);
console.log(`rank table load (goal <= 150 ms, <= 64 MB): ours ${me.load.cpu_ms.toFixed(0)} ms cpu ` +
  `(${me.load.wall_ms.toFixed(0)} ms wall), table ${me.load.table_mb.toFixed(1)} MB, RSS growth ${me.load.rss_growth_mb.toFixed(1)} MB; ` +
  `reference encoder construction ${(refMixed.load_seconds * 1000).toFixed(0)} ms`);
JS
