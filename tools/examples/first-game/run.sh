#!/usr/bin/env bash
# first-game, end to end on the desktop: makes the game's content folder
# from this directory, serves an update server's folder and the analytics
# collector with reelcore-devserver, makes release 2 in that folder with
# reelcore-sign release (signed with a key pair made for the run), runs the
# echo server as the game server, and runs the desktop host, which updates
# the content from release 1 to release 2 and boots it. The README's "Making a game" walks
# through each step; the suite runs this script (tests/tools).
#
#   tools/examples/first-game/run.sh [OUT]     (after ./run build)
#
# OUT (default build/first-game) receives:
#   content/      the content folder, as an app packages it (release 1)
#   server/       the update server's files (release 2, as reelcore-sign release wrote them)
#   keys/         the run's signing key pair (release.pem, release.pub)
#   writable/     the app's writable directory (fresh each run)
#   screenshots/  what the host drew
#   events.jsonl  the analytics events the collector received
#   devserver.log, release.log, echo.port, host.log
# Environment: REELCORE_BUILD_DIR (default build/), FIRST_GAME_FRAMES (240),
# FIRST_GAME_SIZE (640x360).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BUILD="${REELCORE_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/first-game}"
FRAMES="${FIRST_GAME_FRAMES:-240}"
SIZE="${FIRST_GAME_SIZE:-640x360}"
SIGN="$BUILD/bin/reelcore-sign"
for f in "$BUILD/host/reelhost.jar" "$BUILD/bin/reelcore-devserver" "$SIGN" \
         "$BUILD/demo/res/res/Loading.rcl"; do
  [[ -f "$f" ]] || { echo "first-game: $f is missing; build first (./run build)" >&2; exit 1; }
done
rm -rf "$OUT"
mkdir -p "$OUT/content/res" "$OUT/stage/release-2/first_game" "$OUT/server" "$OUT/keys" \
  "$OUT/screenshots"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The game server: an echo server on a free port; the game's config module
# names it.
luajit "$HERE/echo_server.lua" "$OUT/echo.port" 300 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$OUT/echo.port" ]] && break; sleep 0.05; done
[[ -s "$OUT/echo.port" ]] || { echo "first-game: the echo server did not start" >&2; exit 1; }
echo_port="$(tr -d '[:space:]' <"$OUT/echo.port")"

# scripts_zip RELEASE ZIP: the game's modules, stored under their module
# names ("main", "config", no extension), as the boot's preload wants them.
scripts_zip() {
  local stage="$OUT/stage/$1"
  mkdir -p "$stage"
  cp "$HERE/game/main.lua" "$stage/main"
  printf 'return {host = "127.0.0.1", port = %s}\n' "$echo_port" >"$stage/config"
  printf 'return "%s"\n' "$1" >"$stage/content_version"
  rm -f "$2"
  (cd "$stage" && zip -q -X "$2" main config content_version)
}

# The content folder (release 1): the scripts, the pictures, and in res/
# the update screen's layout with its pictures and font (the demo's, reused;
# without res/Loading.rcl no update ever installs).
scripts_zip 1 "$OUT/content/scripts.zip"
cp "$HERE/res/coin.png" "$OUT/content/"
cp "$BUILD/demo/res/res/Loading.rcl" "$BUILD/demo/res/res/"loading_* "$OUT/content/res/"

# The update server (serving the folder the release goes into) and the
# analytics collector.
"$BUILD/bin/reelcore-devserver" --port-file="$OUT/devserver.port" --roles=update,analytics \
  --content="$OUT/server" --analytics-log="$OUT/events.jsonl" >"$OUT/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$OUT/devserver.port" ]] && break; sleep 0.05; done
[[ -s "$OUT/devserver.port" ]] || { cat "$OUT/devserver.log" >&2; exit 1; }
port="$(tr -d '[:space:]' <"$OUT/devserver.port")"

# Release 2: the files it installs, laid out as they go into the writable
# directory (its scripts.zip comes before the packaged one on the search
# path), in a folder that names the package; reelcore-sign release packs it,
# writes the manifest with every key, signs it and writes the version file
# into the server folder. A signed manifest is served byte for byte, so its
# base_url is the server's absolute address.
scripts_zip 2 "$OUT/stage/release-2/first_game/scripts.zip"
"$SIGN" keygen --private-key "$OUT/keys/release.pem" --public-key "$OUT/keys/release.pub" >/dev/null
"$SIGN" release --server "$OUT/server" --content "$OUT/stage/release-2/first_game" --version 2 \
  --base-url "http://127.0.0.1:$port/packages/" --main-version 1.0.0 \
  --download-link "https://store.example.com/store/apps/details?id=first.game" \
  --server-url "127.0.0.1:$echo_port" --private-key "$OUT/keys/release.pem" >"$OUT/release.log"

# The desktop host: a fresh writable directory is a freshly installed app,
# and update_public_key the release's public key. A launch of newly
# installed content is on trial until it has drawn for
# update_trial_seconds (or gone to the background); 2 s fit this run.
java="java"
[[ -n "${JAVA_HOME:-}" && -x "$JAVA_HOME/bin/java" ]] && java="$JAVA_HOME/bin/java"
status=0
REELCORE_UPDATE_HOST="127.0.0.1:$port" REELCORE_ANALYTICS_HOST="127.0.0.1:$port" \
REELCORE_UPDATE_PUBLIC_KEY="$(cat "$OUT/keys/release.pub")" \
REELCORE_UPDATE_TRIAL_SECONDS="${REELCORE_UPDATE_TRIAL_SECONDS:-2}" \
  "$java" -jar "$BUILD/host/reelhost.jar" --resources "$OUT/content" --writable "$OUT/writable" \
    --size "$SIZE" --frames "$FRAMES" --screenshots "$OUT/screenshots" --screenshot-every 60 \
    --analytics-token first-game --host-script "$HERE/host-script.txt" \
    >"$OUT/host.log" 2>&1 || status=$?
grep -v '^[DIW]/' "$OUT/host.log" || true
# The collector answers within milliseconds; give the last event a moment.
for _ in $(seq 40); do grep -q '"ZA0charge"' "$OUT/events.jsonl" 2>/dev/null && break; sleep 0.05; done
echo "first-game: host exit $status; screenshots in $OUT/screenshots, events in $OUT/events.jsonl"
exit "$status"
