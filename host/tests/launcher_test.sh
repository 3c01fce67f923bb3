#!/usr/bin/env bash
# The launcher end to end: loads the library, creates the surface, runs
# frames through a trip to the background and a GL context loss, writes
# screenshots and exits 0. Usage: launcher_test.sh JAVA JAR LIBRARY WORKDIR
set -euo pipefail
java="$1" jar="$2" lib="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/res"
# A game script that boots: the host fails a run whose scripts do not.
(cd "$work/res" && echo "-- boots" >main && zip -q scripts.zip main && rm main)
# Every server the game may ask for is a closed loopback port.
export REELCORE_UPDATE_HOST=127.0.0.1:1 REELCORE_ANALYTICS_HOST=127.0.0.1:1
out="$("$java" -jar "$jar" --library "$lib" --resources "$work/res" --writable "$work/writable" \
  --size 96x64 --frames 6 --fps 0 --screenshots "$work/shots" --screenshot-every 3 \
  --background-at 2 --gl-loss-at 4)"
echo "$out"
fail() { echo "launcher_test: $*" >&2; exit 1; }
grep -q "background at frame 2" <<<"$out" || fail "no trip to the background"
grep -q "GL context lost and re-created at frame 4" <<<"$out" || fail "no GL context loss"
grep -q "reelhost: 6 frames, 2 screenshots" <<<"$out" || fail "wrong summary"
for n in 00003 00006; do
  shot="$work/shots/frame-$n.png"
  grep -q "screenshot $shot" <<<"$out" || fail "$shot not reported"
  [[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || fail "$shot is not a PNG"
done
[[ -d "$work/writable" ]] || fail "no writable directory"

# Bad arguments: a usage error, not a crash.
if "$java" -jar "$jar" --frames nope 2>/dev/null; then fail "--frames nope accepted"; fi
if "$java" -jar "$jar" --library "$work/none.so" 2>/dev/null; then fail "a missing library accepted"; fi
echo "launcher_test: passed"
