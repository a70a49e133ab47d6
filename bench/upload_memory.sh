#!/usr/bin/env bash
# Uploads one large file (1 GiB by default) and prints the time taken and the
# service's peak resident memory, which must stay far below the file size.
# Usage: bench/upload_memory.sh [size in MiB, default 1024]
set -euo pipefail
source "$(dirname "$0")/common.sh"
SIZE_MIB="${1:-1024}"
start_service
trap 'stop_service; rm -f "$BIG"' EXIT
BIG="$(mktemp)"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$BIG"
before="$(awk '/VmHWM/ {print $2}' /proc/$SERVICE_PID/status)"
start=$(date +%s.%N)
curl -s -o /dev/null -w "%{http_code}\n" -F projectId=bench -F "file=@$BIG;filename=big.bin" \
  "http://127.0.0.1:$PORT/upload" >"$SCRATCH/code.txt"
end=$(date +%s.%N)
peak="$(awk '/VmHWM/ {print $2}' /proc/$SERVICE_PID/status)"
stored="$(stat -c %s "$SCRATCH/data/inputs/bench/subsection/big.bin")"
printf "upload %d MiB: HTTP %s in %.1f s; stored %d bytes; peak RSS before %d KiB, after %d KiB\n" \
  "$SIZE_MIB" "$(cat "$SCRATCH/code.txt")" "$(echo "$end - $start" | bc)" "$stored" "$before" "$peak"
