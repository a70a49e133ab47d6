# Shared helpers for the benchmark scripts: start the release build of the
# service on a free loopback port with a scratch data directory.
BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SERVICE_BIN="${SERVICE_BIN:-$BENCH_ROOT/build/bin/veltrani_api}"

start_service() {
  SCRATCH="$(mktemp -d)"
  QUINDORA_DATA_DIR="$SCRATCH/data" QUINDORA_PORT=0 "$SERVICE_BIN" >"$SCRATCH/out.txt" 2>"$SCRATCH/err.txt" &
  SERVICE_PID=$!
  for _ in $(seq 1 200); do
    if grep -q "Veltrani API running on" "$SCRATCH/out.txt" 2>/dev/null; then break; fi
    sleep 0.05
  done
  PORT="$(sed -n 's/.*running on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$SCRATCH/out.txt")"
  if [[ -z "$PORT" ]]; then echo "service did not start" >&2; cat "$SCRATCH/err.txt" >&2; exit 1; fi
}

stop_service() {
  kill "$SERVICE_PID" 2>/dev/null || true
  wait "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
