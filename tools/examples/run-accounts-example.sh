#!/usr/bin/env bash
# Runs the accounts example against a dev server started for it:
#   tools/examples/run-accounts-example.sh [BUILD_DIR]   (default: build)
# Starts build/bin/reelcore-devserver with the account role on loopback (a CA
# made at start), points the example at it through the settings'
# environment variables, and stops the server afterwards.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
SERVER="$BUILD/bin/reelcore-devserver"
EXAMPLE="$BUILD/bin/reelcore-accounts-example"
for exe in "$SERVER" "$EXAMPLE"; do
  [[ -x "$exe" ]] || { echo "run-accounts-example: $exe is not built (./run build)" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/reelcore-accounts-example-XXXXXX)"
SERVER_PID=""
cleanup() {
  [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$SERVER" --roles=accounts --accounts-port-file="$WORK/port" --accounts-tls-dir="$WORK" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  [[ -s "$WORK/port" ]] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$WORK/port" ]] || { echo "run-accounts-example: the dev server did not start" >&2; exit 1; }

mkdir -p "$WORK/data"
REELCORE_ACCOUNTS_HOST="127.0.0.1:$(cat "$WORK/port")" REELCORE_TLS_CA_FILE="$WORK/ca.pem" \
  "$EXAMPLE" --data="$WORK/data" "${@:2}"
