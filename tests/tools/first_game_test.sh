#!/usr/bin/env bash
# The README's "Making a game" example, run as the guide runs it
# (tools/examples/first-game/run.sh), then the guide's other claims about the
# same content: installed content shadows the packaged content on the next
# launch; without res/Loading.rcl no update installs; a loose main.lua is found
# only from the folder the host starts in; ./run demo runs another content
# folder with its own frame count and size; the next release made with
# reelcore-sign release installs over the first.
# Usage: first_game_test.sh ROOT BUILD WORKDIR
set -euo pipefail
root="$1" build="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "first_game_test: $*" >&2; exit 1; }
java=java
[[ -n "${JAVA_HOME:-}" && -x "$JAVA_HOME/bin/java" ]] && java="$JAVA_HOME/bin/java"
game="$work/out"

# 1. The guide's run: release 1 packaged, release 2 served, installed, booted.
status=0
out="$(REELCORE_BUILD_DIR="$build" "$root/tools/examples/first-game/run.sh" "$game" 2>&1)" || status=$?
log="$game/host.log"
[[ $status -eq 0 ]] || fail "run.sh exited $status:"$'\n'"$out"
for text in "there is a new version: 2" "first-game: main booted, content 2, window 1137.7778320313x640" \
            "first-game: echo of 32 bytes: reel 1250" "content version 2 passed its launch trial" \
            "reelhost: 240 frames, 4 screenshots"; do
  grep -qF "$text" "$log" || fail "the run did not say \"$text\":"$'\n'"$(grep -v '^D/' "$log")"
done
grep -q '"event":"ZA0charge".*"transaction_id":"first-game-order-1","amount":0.99,"currency":"USD"' \
  "$game/events.jsonl" || fail "no charge event at the collector:"$'\n'"$(cat "$game/events.jsonl")"
[[ $(find "$game/screenshots" -name 'frame-*.png' | wc -l) -eq 4 ]] || fail "not 4 screenshots"
# The release came from reelcore-sign release, signed, and was used signed.
sign="$build/bin/reelcore-sign"
grep -qF "release 2 (sequence 1, signed" "$game/release.log" || fail "release.log: $(cat "$game/release.log")"
grep -qF "GET /static/spinaura/zokandroid/repository_1.1.json.sig -> 200" "$game/devserver.log" ||
  fail "the signature was not fetched:"$'\n'"$(cat "$game/devserver.log")"
out="$("$sign" verify --server "$game/server" --public-key "$game/keys/release.pub" 2>&1)" ||
  fail "the release does not verify: $out"

# host RESOURCES WRITABLE FRAMES [ARGS...]: a short host run without servers
# (closed ports: no update, no analytics); its output in $out.
host() {
  local res="$1" writable="$2" frames="$3"; shift 3
  status=0
  out="$(REELCORE_UPDATE_HOST=127.0.0.1:1 REELCORE_ANALYTICS_HOST=127.0.0.1:1 \
    "$java" -jar "$build/host/reelhost.jar" --resources "$res" --writable "$writable" \
    --size 64x64 --fps 0 --frames "$frames" "$@" 2>&1)" || status=$?
}

# 2. The next launch, with no update server: the installed release 2 is booted
#    (its scripts.zip in the writable root comes before the packaged one);
#    a fresh writable directory boots the packaged release 1.
host "$game/content" "$game/writable" 5
[[ $status -eq 0 ]] && grep -qF "first-game: main booted, content 2" <<<"$out" ||
  fail "the installed release did not shadow the packaged one (exit $status):"$'\n'"$out"
host "$game/content" "$work/fresh" 5
[[ $status -eq 0 ]] && grep -qF "first-game: main booted, content 1" <<<"$out" ||
  fail "a fresh install did not boot the packaged release (exit $status):"$'\n'"$out"

# 3. Without res/Loading.rcl the update screen cannot be shown: nothing
#    installs and release 1 boots. Paced frames (3 s), so that the version
#    check and the manifest have time to arrive on a loaded machine.
cp -r "$game/content" "$work/no-layout"
rm "$work/no-layout/res/Loading.rcl"
"$build/bin/reelcore-devserver" --port-file="$work/port" --roles=update --content="$game/server" \
  >"$work/devserver.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || fail "the dev server did not start"
status=0
out="$(REELCORE_UPDATE_HOST=127.0.0.1:$(cat "$work/port") REELCORE_ANALYTICS_HOST=127.0.0.1:1 \
  "$java" -jar "$build/host/reelhost.jar" --resources "$work/no-layout" --writable "$work/w3" \
  --size 64x64 --fps 60 --frames 180 2>&1)" || status=$?
kill $server; wait $server 2>/dev/null || true
grep -qF "no update screen to install on; the update ends" <<<"$out" &&
  grep -qF "first-game: main booted, content 1" <<<"$out" ||
  fail "without res/Loading.rcl (exit $status):"$'\n'"$out"

# 4. A loose main.lua (no scripts.zip) is Lua's ./?.lua: found only when the
#    host starts inside the content folder.
mkdir -p "$work/loose"
printf 'print("loose main ran")\n' >"$work/loose/main.lua"
host "$work/loose" "$work/w4" 3
[[ $status -eq 1 ]] && grep -qF "module 'main' not found" <<<"$out" ||
  fail "a loose main.lua was found from elsewhere (exit $status):"$'\n'"$out"
out="$(cd "$work/loose" && REELCORE_UPDATE_HOST=127.0.0.1:1 REELCORE_ANALYTICS_HOST=127.0.0.1:1 \
  "$java" -jar "$build/host/reelhost.jar" --resources . --writable "$work/w5" --size 64x64 \
  --fps 0 --frames 3 2>&1)" || fail "a loose main.lua from its own folder:"$'\n'"$out"
grep -qF "loose main ran" <<<"$out" || fail "the loose main did not run:"$'\n'"$out"

# 5. The demo script runs this content folder at the frames and size given
#    (from a build folder of its own, so its demo-run/ is this test's).
mkdir -p "$work/build/host" "$work/build/lib" "$work/build/bin"
ln -s "$build/host/reelhost.jar" "$work/build/host/reelhost.jar"
ln -s "$build/lib/libreelcore.so" "$work/build/lib/libreelcore.so"
ln -s "$build/bin/reelcore-devserver" "$work/build/bin/reelcore-devserver"
status=0
out="$(REELCORE_BUILD_DIR="$work/build" "$root/demo/run-demo.sh" --content "$game/content" \
  --frames 30 --size 96x48 2>&1)" || status=$?
[[ $status -eq 0 ]] || fail "run-demo.sh --content exited $status:"$'\n'"$out"
grep -qF "first-game: main booted, content 1, window" <<<"$out" &&
  grep -qF "reelhost: 30 frames, 1 screenshots" <<<"$out" || fail "run-demo.sh --content:"$'\n'"$out"
shot="$work/build/demo-run/screenshots/frame-00030.png"
# PNG width and height: bytes 16..23 of the file, big-endian.
[[ "$(od -An -tx1 -j16 -N8 "$shot" | tr -d ' \n')" == 0000006000000030 ]] ||
  fail "the screenshot is not 96x48"
# 6. The next release, as a studio makes it: release 3's files in a folder,
#    reelcore-sign release into the same server folder (the keys it does not
#    name and the sequence come from release 2), and the device that has
#    release 2 installs release 3 over it.
mkdir -p "$work/r3/stage" "$work/r3/first_game"
cp "$game/stage/2/main" "$game/stage/2/config" "$work/r3/stage/"
printf 'return "3"\n' >"$work/r3/stage/content_version"
(cd "$work/r3/stage" && zip -q -X "$work/r3/first_game/scripts.zip" main config content_version)
rm -f "$work/port"
"$build/bin/reelcore-devserver" --port-file="$work/port" --roles=update --content="$game/server" \
  >"$work/devserver3.log" 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || fail "the dev server did not start"
port="$(cat "$work/port")"
out="$("$sign" release --server "$game/server" --content "$work/r3/first_game" --version 3 \
  --base-url "http://127.0.0.1:$port/packages/" --private-key "$game/keys/release.pem" 2>&1)" ||
  fail "release 3: $out"
grep -qF "release 3 (sequence 2, signed" <<<"$out" || fail "release 3: $out"
status=0
out="$(REELCORE_UPDATE_HOST=127.0.0.1:$port REELCORE_ANALYTICS_HOST=127.0.0.1:1 \
  REELCORE_UPDATE_PUBLIC_KEY="$(cat "$game/keys/release.pub")" \
  "$java" -jar "$build/host/reelhost.jar" --resources "$game/content" --writable "$game/writable" \
  --size 64x64 --fps 60 --frames 180 2>&1)" || status=$?
kill $server; wait $server 2>/dev/null || true
grep -qF "there is a new version: 3" <<<"$out" && grep -qF "first-game: main booted, content 3" <<<"$out" ||
  fail "release 3 did not install over release 2 (exit $status):"$'\n'"$out"
echo "first_game_test: passed"
