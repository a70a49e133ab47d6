#!/usr/bin/env bash
# Makes a folder of sample files (CSV, text, Markdown, ReportLab PDFs) and
# runs extraction_bench on it in a release build.
#   bench/extraction_bench.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-3}"
SAMPLES="$BUILD/extraction_samples"

if [[ ! -x "$BUILD/bin/extraction_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target extraction_bench
fi

if [[ ! -f "$SAMPLES/.done" ]]; then
  rm -rf "$SAMPLES"
  mkdir -p "$SAMPLES"
  /usr/bin/python3 - "$SAMPLES" <<'PY'
import random, sys
from pathlib import Path
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

out = Path(sys.argv[1])
rnd = random.Random(7)
words = ("arviointi hanke rahoitus tulos vaikuttavuus kysely vastaaja kunta alue yritys "
         "koulutus osaaminen työllisyys päätös tavoite mittari toimenpide").split()

def sentence(n):
    return " ".join(rnd.choice(words) for _ in range(n))

# CSV: survey-like exports under the block limit (60,000 rows each).
for i, (sep, quote) in enumerate([(";", False), (",", True), ("\t", False), (";", True)]):
    with open(out / f"survey{i}.csv", "w", encoding="utf-8", newline="") as f:
        cols = 12
        f.write(sep.join(f"Q{c}" for c in range(cols)) + "\n")
        for r in range(60000):
            cells = []
            for c in range(cols):
                v = sentence(3) if c % 4 == 0 else str(rnd.randint(1, 5))
                if quote and c % 4 == 0:
                    v = '"' + v.replace('"', '""') + '"'
                cells.append(v)
            f.write(sep.join(cells) + "\n")

# Text and Markdown: long prose with paragraphs.
for i in range(3):
    lines = [sentence(rnd.randint(8, 20)) for _ in range(40000)]
    (out / f"notes{i}.txt").write_text("\n".join(lines), encoding="utf-8")
    (out / f"report{i}.md").write_text("# Otsikko\n\n" + "\n\n".join(lines[:20000]), encoding="utf-8")

# PDF: multi-page text documents.
for i in range(4):
    c = canvas.Canvas(str(out / f"document{i}.pdf"), pagesize=A4, invariant=1)
    for page in range(120):
        c.setFont("Helvetica", 10)
        y = 800
        for line in range(60):
            c.drawString(40, y, sentence(12))
            y -= 12
        c.showPage()
    c.save()
PY
  touch "$SAMPLES/.done"
fi

"$BUILD/bin/extraction_bench" "$SAMPLES" "$ROUNDS"
