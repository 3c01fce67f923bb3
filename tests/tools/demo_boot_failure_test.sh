#!/usr/bin/env bash
# The demo reports a run whose scripts fail to boot: a build folder with the
# host and the library but no demo content leaves the host only the source
# resources (no script archives), so the boot fails, the host names it and
# the demo exits non-zero saying the host failed.
# Usage: demo_boot_failure_test.sh ROOT JAR LIBRARY WORKDIR
set -euo pipefail
root="$1" jar="$2" lib="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/build/host" "$work/build/lib"
ln -s "$jar" "$work/build/host/reelhost.jar"
ln -s "$lib" "$work/build/lib/libreelcore.so"
fail() { echo "demo_boot_failure_test: $*" >&2; exit 1; }
status=0
out="$(REELCORE_BUILD_DIR="$work/build" REELCORE_DEMO_FRAMES=6 REELCORE_DEMO_SIZE=64x64 \
  "$root/demo/run-demo.sh" 2>&1)" || status=$?
out="$(grep -v '^[DIW]/' <<<"$out" || true)"
[[ $status -eq 1 ]] || fail "the demo exited $status, not 1:"$'\n'"$out"
grep -q "reelhost: the scripts failed to boot at frame 1 .*module 'main' not found" <<<"$out" ||
  fail "the host did not name the failed boot:"$'\n'"$out"
grep -q "^demo: the host failed (exit 1)" <<<"$out" || fail "the demo did not report it:"$'\n'"$out"
echo "demo_boot_failure_test: passed"
