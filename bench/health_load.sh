#!/usr/bin/env bash
# Loads /health with wrk from a second process on loopback for a fixed time
# at 1, 16 and 128 connections; prints requests per second and latency
# percentiles. Usage: bench/health_load.sh [seconds per run, default 10]
set -euo pipefail
source "$(dirname "$0")/common.sh"
DURATION="${1:-10}"
command -v wrk >/dev/null || { echo "wrk is missing: make setup-extras" >&2; exit 1; }
start_service
trap stop_service EXIT
# The service speaks HTTP/1.0 and closes after every response; wrk counts each
# of those closes as a "read" socket error, so only connect/write/timeout
# errors are real failures.
printf "%-12s %12s %10s %10s %10s  %s\n" connections req/s p50 p90 p99 "socket errors"
for c in 1 16 128; do
  threads=$(( c < 2 ? 1 : 2 ))
  out="$(wrk -t"$threads" -c"$c" -d"${DURATION}s" --latency "http://127.0.0.1:$PORT/health" 2>/dev/null)"
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p50="$(awk '$1=="50%" {print $2}' <<<"$out")"
  p90="$(awk '$1=="90%" {print $2}' <<<"$out")"
  p99="$(awk '$1=="99%" {print $2}' <<<"$out")"
  errors="$(awk '/Socket errors/ {print $0}' <<<"$out" | tr -s ' ' | cut -d' ' -f4-)"
  printf "%-12s %12s %10s %10s %10s  %s\n" "$c" "$rps" "$p50" "$p90" "$p99" "${errors:-none}"
done
