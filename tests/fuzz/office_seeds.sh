#!/usr/bin/env bash
# Writes seeds for zip_xml_fuzz from the Office fixtures. The target's first
# byte picks the path, so each package is prefixed with the byte that sends
# it to its own reader: 0x02 DOCX, 0x03 PPTX, 0x07 XLSX.
#   tests/fuzz/office_seeds.sh <corpus-folder>
set -euo pipefail
FIXTURES="$(cd "$(dirname "$0")/../fixtures/office" && pwd)"
OUT="$1"
mkdir -p "$OUT"
for f in "$FIXTURES"/*.docx "$FIXTURES"/*.pptx "$FIXTURES"/*.xlsx; do
  case "$f" in
    *.docx) prefix='\x02' ;;
    *.pptx) prefix='\x03' ;;
    *.xlsx) prefix='\x07' ;;
  esac
  { printf "$prefix"; cat "$f"; } > "$OUT/office_$(basename "$f")"
done
