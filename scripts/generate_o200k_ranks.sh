#!/usr/bin/env bash
# Rebuilds resources/o200k_base.tiktoken, the o200k_base rank file the token
# counter reads, from the pinned npm package `tiktoken` (its encoder JSON holds
# the ranks as "! OFFSET TOKEN TOKEN ..." runs of base64 tokens). The output is
# one "BASE64 RANK" line per token in rank order, the usual tiktoken rank-file
# form. The script refuses to write a file whose SHA-256 differs from the one
# pinned in src/budget/tokenizer/o200k_counter.cpp: a changed package is a
# deliberate review, never a silent swap.
set -euo pipefail

VERSION="1.0.22"
EXPECTED_SHA256="446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/resources/o200k_base.tiktoken"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
(cd "$WORK" && npm pack --silent "tiktoken@$VERSION" >/dev/null && tar xzf "tiktoken-$VERSION.tgz")

node - "$WORK/package/encoders/o200k_base.json" "$WORK/o200k_base.tiktoken" <<'JS'
const fs = require("fs");
const [source, target] = process.argv.slice(2);
const encoder = JSON.parse(fs.readFileSync(source, "utf8"));
const words = encoder.bpe_ranks.split(/\s+/).filter((w) => w.length > 0);
const lines = [];
let rank = null;
for (let i = 0; i < words.length; i++) {
  if (words[i] === "!") {
    rank = Number(words[++i]);
    continue;
  }
  if (rank === null) throw new Error("rank list does not start with an offset");
  lines.push([rank++, words[i]]);
}
lines.sort((a, b) => a[0] - b[0]);
fs.writeFileSync(target, lines.map(([r, t]) => `${t} ${r}\n`).join(""));
console.error(`${lines.length} ranks`);
JS

ACTUAL="$(sha256sum "$WORK/o200k_base.tiktoken" | cut -d' ' -f1)"
if [[ "$ACTUAL" != "$EXPECTED_SHA256" ]]; then
  echo "rank file digest $ACTUAL differs from the pinned $EXPECTED_SHA256; not written" >&2
  exit 1
fi
mkdir -p "$ROOT/resources"
cp "$WORK/o200k_base.tiktoken" "$OUT"
echo "wrote $OUT ($(wc -c <"$OUT") bytes, sha256 $ACTUAL)"
