#!/usr/bin/env bash
# Office extraction beside pandoc: makes the sample files once (python-docx,
# openpyxl and LibreOffice), then runs office_bench from a release build on
# each file and `pandoc -t plain` on each DOCX, printing times, the speed-up
# and peak memory.
#   bench/office_bench.sh [build-folder] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-10}"
SAMPLES="$BUILD/office_samples"

if [[ ! -x "$BUILD/bin/office_bench" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANI_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target office_bench
fi
if [[ ! -f "$SAMPLES/.done" ]]; then
  rm -rf "$SAMPLES"
  /usr/bin/python3 "$ROOT/bench/make_office_samples.py" "$SAMPLES"
  touch "$SAMPLES/.done"
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "== veltrani extraction ($ROUNDS rounds in one process per file)"
for f in "$SAMPLES"/*.docx "$SAMPLES"/*.pptx "$SAMPLES"/*.xlsx; do
  "$BUILD/bin/office_bench" "$f" "$ROUNDS"
done

echo "== DOCX: whole processes, $ROUNDS runs each (wall ms median, peak RSS MB max)"
printf "%-28s %14s %10s %14s %10s %9s\n" file ours_ms ours_MB pandoc_ms pandoc_MB speed-up
for f in "$SAMPLES"/*.docx; do
  ours=() pandoc=() ours_kb=0 pandoc_kb=0
  for _ in $(seq "$ROUNDS"); do
    read -r s kb < <( { /usr/bin/time -f "%e %M" "$BUILD/bin/office_bench" "$f" 1 >/dev/null; } 2>&1 | tail -1)
    ours+=("$s"); (( kb > ours_kb )) && ours_kb=$kb
    read -r s kb < <( { /usr/bin/time -f "%e %M" pandoc -f docx -t plain "$f" -o /dev/null; } 2>&1 | tail -1)
    pandoc+=("$s"); (( kb > pandoc_kb )) && pandoc_kb=$kb
  done
  o=$(printf "%s\n" "${ours[@]}" | median)
  p=$(printf "%s\n" "${pandoc[@]}" | median)
  awk -v f="$(basename "$f")" -v o="$o" -v p="$p" -v ok="$ours_kb" -v pk="$pandoc_kb" 'BEGIN {
    printf "%-28s %14.0f %10.1f %14.0f %10.1f %8.1fx\n", f, o*1000, ok/1024, p*1000, pk/1024, (o > 0 ? p/o : 0) }'
done
