#!/usr/bin/env bash
# Model-output repair against Python's json module and re on the same files
# in the same run: a 10 MB model-like answer (fenced JSON with prose strings,
# citation markers and trailing commas) and 10 MB of prose.
#   bench/repair_bench.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
SAMPLES="$BUILD/repair_samples"

if [[ ! -x "$BUILD/bin/repair_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target repair_bench
fi

mkdir -p "$SAMPLES"
if [[ ! -f "$SAMPLES/.done" ]]; then
  /usr/bin/python3 - "$SAMPLES" <<'PY'
import json, random, sys
from pathlib import Path
out = Path(sys.argv[1])
rnd = random.Random(11)
words = ("arviointi hanke tulokset paranivat selvästi kyselyyn vastasi henkilöä tyytyväisiä "
         "ohjelma kehittämistä yhteistyö kunnat työpajat haastattelut osallistujat kWh 3D").split()
def sentence():
    s = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 18)))
    return s[0].upper() + s[1:]
def paragraph():
    parts = []
    for _ in range(rnd.randint(3, 8)):
        s = sentence() + rnd.choice([".", " (E3, E4).", " [E-abc12; CALC-x1].", ".", "."])
        parts.append(s)
    glue = rnd.choice([" ", " ", "", "  "])  # some sentences run together
    return glue.join(parts)
doc = {"analysis": [], "key_points": []}
size = 0
while size < 10_000_000:
    item = {"title": sentence(), "text": "\n\n".join(paragraph() for _ in range(3)),
            "evidence_ids": ["E1", "E2", "E-abc12"], "confidence": rnd.random(),
            "tables": [{"title": "Graafi", "rows": [["a", "45,5 %"], ["b", "12"]]}]}
    doc["analysis"].append(item)
    size += len(json.dumps(item, ensure_ascii=False))
text = json.dumps(doc, ensure_ascii=False, indent=2)
text = text.replace("]\n    }", "],\n    }")  # trailing commas, as models write them
(out / "answer.json").write_text("```json\n" + text + "\n```", encoding="utf-8")
(out / "prose.txt").write_text("\n\n".join(paragraph() for _ in range(20000))[:10_000_000], encoding="utf-8")
PY
  touch "$SAMPLES/.done"
fi

echo "== ours"
"$BUILD/bin/repair_bench" "$SAMPLES/answer.json" "$SAMPLES/prose.txt" "$ROUNDS"
echo "== peer: python3 json module and re, same files"
/usr/bin/python3 - "$SAMPLES" "$ROUNDS" <<'PY'
import json, re, sys, time
from pathlib import Path
folder, rounds = Path(sys.argv[1]), int(sys.argv[2])
answer = (folder / "answer.json").read_text(encoding="utf-8")
prose = (folder / "prose.txt").read_text(encoding="utf-8")
def best(fn):
    b = 1e9
    for _ in range(rounds):
        t = time.perf_counter(); fn(); b = min(b, time.perf_counter() - t)
    return b
def row(label, nbytes, s):
    mb = nbytes / 1e6
    print(f"{label:<34} {mb:8.2f} MB {s:9.4f} s {mb / s:9.1f} MB/s {s / mb:9.4f} s/MB")
def parse(text):
    t = text.strip()
    if t.startswith("```"):
        t = re.sub(r"^```[a-zA-Z]*\n", "", t)
        t = re.sub(r"```$", "", t).strip()
    t = re.sub(r",\s*([}\]])", r"\1", t)
    return json.loads(t)
STABLE = r"\[\s*(?:E-|CALC-)[A-Za-z0-9_-]+(?:\s*[,;]\s*(?:E-|CALC-)[A-Za-z0-9_-]+)*\s*\]"
def strip(t):
    t = re.sub(STABLE, "", t)
    t = re.sub(r"\(\s*E\d+(?:\s*,\s*E\d+)*\s*\)", "", t)
    t = re.sub(r"\[\s*E\d+(?:\s*,\s*E\d+)*\s*\]", "", t)
    t = re.sub(r"\bE\d+\b", "", t)
    t = re.sub(r"\s+([,.;:])", r"\1", t)
    t = re.sub(r"[ \t]{2,}", " ", t)
    t = re.sub(r"[ \t]+\n", "\n", t)
    return t.strip()
def fix(t):
    t = re.sub(r"([a-zåäö0-9])([A-ZÅÄÖ])", r"\1. \2", t)
    t = re.sub(r"\.([A-ZÅÄÖ])", r". \1", t)
    t = re.sub(r"[ \t]{2,}", " ", t)
    return t.strip()
n_answer = len(answer.encode("utf-8")); n_prose = len(prose.encode("utf-8"))
row("python fence+commas+json.loads", n_answer, best(lambda: parse(answer)))
prepared = re.sub(r",\s*([}\]])", r"\1", re.sub(r"```$", "", re.sub(r"^```[a-zA-Z]*\n", "", answer.strip())).strip())
row("python json.loads alone", n_answer, best(lambda: json.loads(prepared)))
row("python strip regexes (prose)", n_prose, best(lambda: strip(prose)))
row("python sentence regexes (prose)", n_prose, best(lambda: fix(prose)))
PY
