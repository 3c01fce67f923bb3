#!/usr/bin/env bash
# The demo, as `./run demo` runs it after building: the dev server (when it
# is built) in the background on 127.0.0.1, then the desktop host with the
# demo content, a fresh writable directory and screenshots; prints where the
# screenshots are.
#
#   demo/run-demo.sh [--frames N] [--size WxH] [--content DIR] [--server DIR]
#
#   --frames N      frames to draw (default: REELCORE_DEMO_FRAMES, else 360:
#                   six seconds at 60 fps)
#   --size WxH      surface size (default: REELCORE_DEMO_SIZE, else 1280x720)
#   --content DIR   the game's content folder (the packaged resources:
#                   scripts.zip, res/..., settings.json) instead of the demo's
#   --server DIR    the update server's folder (default: the demo's
#                   build/demo/server with the demo's content; none with
#                   --content, so the game boots what the folder holds)
# Environment: REELCORE_BUILD_DIR (build folder, default build/), and the two
# defaults above. Every REELCORE_<SETTING> reaches the game as usual; the
# demo sets REELCORE_UPDATE_HOST and REELCORE_ANALYTICS_HOST to its dev
# server unless they are set, and REELCORE_UPDATE_PUBLIC_KEY to the key it
# signs the served manifest with.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${REELCORE_BUILD_DIR:-$ROOT/build}"
FRAMES="${REELCORE_DEMO_FRAMES:-360}"
SIZE="${REELCORE_DEMO_SIZE:-1280x720}"
CONTENT=""
SERVER=""

usage_error() {
  echo "demo: $*" >&2
  echo "usage: demo/run-demo.sh [--frames N] [--size WxH] [--content DIR] [--server DIR]" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --frames|--size|--content|--server)
      (($# >= 2)) || usage_error "$1 needs a value"
      case "$1" in
        --frames) [[ "$2" =~ ^[0-9]+$ && "$2" =~ [1-9] ]] ||
                    usage_error "--frames wants a positive whole number, not '$2'"
                  FRAMES="$2" ;;
        --size) [[ "$2" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] ||
                  usage_error "--size wants WIDTHxHEIGHT (for example 1280x720), not '$2'"
                SIZE="$2" ;;
        --content) [[ -d "$2" ]] || usage_error "--content $2: no such folder"
                   CONTENT="$(cd "$2" && pwd)" ;;
        --server) [[ -d "$2" ]] || usage_error "--server $2: no such folder"
                  SERVER="$(cd "$2" && pwd)" ;;
      esac
      shift 2 ;;
    --frames=*|--size=*|--content=*|--server=*)
      opt="${1%%=*}" val="${1#*=}"
      shift
      set -- "$opt" "$val" "$@" ;;
    *) usage_error "unknown option '$1'" ;;
  esac
done

if [[ -n "${JAVA_HOME:-}" && -x "$JAVA_HOME/bin/java" ]]; then
  JAVA="$JAVA_HOME/bin/java"
else
  JAVA=java
fi

JAR="$BUILD/host/reelhost.jar"
LIB="$BUILD/lib/libreelcore.so"
for f in "$JAR" "$LIB"; do
  if [[ ! -f "$f" ]]; then
    echo "demo: $f is missing; build first (./run build)" >&2
    exit 1
  fi
done

RUN="$BUILD/demo-run"
rm -rf "$RUN"
mkdir -p "$RUN/writable" "$RUN/screenshots"

if [[ -n "$CONTENT" ]]; then
  RES="$CONTENT"
elif [[ -d "$BUILD/demo/res" ]]; then
  RES="$BUILD/demo/res"
elif [[ -d "$ROOT/demo/res" ]]; then
  RES="$ROOT/demo/res"
else
  echo "demo: no demo resources (build/demo/res or demo/res); running with none" >&2
  RES="$RUN/res"
  mkdir -p "$RES"
fi

DEVSERVER="$BUILD/bin/reelcore-devserver"
devserver_pid=""
stop_devserver() {
  if [[ -n "$devserver_pid" ]]; then
    kill "$devserver_pid" 2>/dev/null || true
    wait "$devserver_pid" 2>/dev/null || true
    devserver_pid=""
  fi
}
trap stop_devserver EXIT

if [[ -x "$DEVSERVER" ]]; then
  # The update server's files, when the demo content provides them.
  content=()
  servers=("$BUILD/demo/server" "$ROOT/demo/server")
  [[ -n "$CONTENT" ]] && servers=()
  [[ -n "$SERVER" ]] && servers=("$SERVER")
  for dir in "${servers[@]}"; do
    # A slow download, so that the update screen is seen filling up.
    # Served from a copy of its own: the run signs its manifest below.
    if [[ -d "$dir" ]]; then
      cp -r "$dir" "$RUN/server"
      content=(--content="$RUN/server" --update-mode=slow --update-rate=500)
      break
    fi
  done
  "$DEVSERVER" --port-file="$RUN/devserver.port" "${content[@]}" >"$RUN/devserver.log" 2>&1 &
  devserver_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$RUN/devserver.port" ]] && break
    if ! kill -0 "$devserver_pid" 2>/dev/null; then
      echo "demo: the dev server did not start:" >&2
      cat "$RUN/devserver.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ ! -s "$RUN/devserver.port" ]]; then
    echo "demo: the dev server did not report its port in 10 s (log: $RUN/devserver.log)" >&2
    exit 1
  fi
  port="$(tr -d '[:space:]' <"$RUN/devserver.port")"
  echo "demo: dev server on 127.0.0.1:$port (log: $RUN/devserver.log)"
  # The demo runs signed: a key pair made for this run only (never kept, never
  # a production key), and the served release released again signed, as a
  # studio's next release would be (reelcore-sign release: its packages
  # carried over, the sequence above, the manifest signed), the public key
  # handed to the game through its setting. A signed manifest is served byte
  # for byte, so its package address is this server's, absolute.
  SIGN="$BUILD/bin/reelcore-sign"
  manifest="$RUN/server/static/spinaura/zokandroid/repository_1.1.json"
  if [[ -f "$manifest" && -x "$SIGN" && -z "${REELCORE_UPDATE_PUBLIC_KEY:-}" ]]; then
    base_path="$(sed -n 's#.*"base_url" *: *"\(https\?://[^/"]*\)\?\(/[^"]*\)".*#\2#p' "$manifest")"
    mkdir -p "$RUN/keys"
    public_key="$("$SIGN" keygen --private-key "$RUN/keys/demo-release.pem" \
      --public-key "$RUN/keys/demo-release.pub")"
    "$SIGN" release --server "$RUN/server" --base-url "http://127.0.0.1:$port${base_path:-/packages/}" \
      --private-key "$RUN/keys/demo-release.pem" --expires-in 86400 >/dev/null
    rm -f "$RUN/keys/demo-release.pem"
    export REELCORE_UPDATE_PUBLIC_KEY="$public_key"
    echo "demo: update release signed for this run (public key in $RUN/keys/demo-release.pub)"
  fi
  # Its plain-HTTP roles stand in for the update server and the analytics
  # collector, unless the caller points them elsewhere.
  export REELCORE_UPDATE_HOST="${REELCORE_UPDATE_HOST:-127.0.0.1:$port}"
  export REELCORE_ANALYTICS_HOST="${REELCORE_ANALYTICS_HOST:-127.0.0.1:$port}"
fi

status=0
"$JAVA" -jar "$JAR" --library "$LIB" --resources "$RES" --writable "$RUN/writable" \
  --size "$SIZE" --frames "$FRAMES" --screenshots "$RUN/screenshots" --screenshot-every 60 \
  --background-at $((FRAMES / 3)) --gl-loss-at $((FRAMES * 2 / 3)) \
  --host-script "$ROOT/demo/host-script.txt" || status=$?
stop_devserver

shots=$(find "$RUN/screenshots" -name '*.png' | wc -l)
if ((status != 0)); then
  # The host's own error line above says what failed (the scripts' boot, the
  # resources folder, the GL surface, ...).
  echo "demo: the host failed (exit $status); no complete run, $shots screenshots in $RUN/screenshots" >&2
  exit "$status"
fi
echo "demo: $shots screenshots in $RUN/screenshots"
