#!/usr/bin/env bash
# The demo's update release, made by reelcore-sign release: the build's
# release (build/demo/server) is a valid unsigned one; ./run demo's script
# releases it again signed for the run (the package carried over, sequence
# 2, this dev server's address), and the host installs it through the
# signed flow (the signature fetched, the package unpacked) and boots.
# Usage: demo_release_test.sh ROOT BUILD WORKDIR
set -euo pipefail
root="$1" build="$2" work="$3"
rm -rf "$work"
mkdir -p "$work/build/host" "$work/build/lib" "$work/build/bin"
fail() { echo "demo_release_test: $*" >&2; exit 1; }
sign="$build/bin/reelcore-sign"

out="$("$sign" verify --server "$build/demo/server" 2>&1)" || fail "the build's release: $out"
grep -qF "(unsigned, version 2, sequence 1, expires never, 1 package checked)" <<<"$out" ||
  fail "the build's release: $out"

# A build folder of the test's own, so that its demo-run/ is the test's.
ln -s "$build/host/reelhost.jar" "$work/build/host/reelhost.jar"
ln -s "$build/lib/libreelcore.so" "$work/build/lib/libreelcore.so"
ln -s "$build/bin/reelcore-devserver" "$work/build/bin/reelcore-devserver"
ln -s "$sign" "$work/build/bin/reelcore-sign"
ln -s "$build/demo" "$work/build/demo"
status=0
out="$(env -u REELCORE_UPDATE_PUBLIC_KEY REELCORE_BUILD_DIR="$work/build" \
  "$root/demo/run-demo.sh" --frames 300 --size 64x64 2>&1)" || status=$?
run="$work/build/demo-run"
[[ $status -eq 0 ]] || fail "run-demo.sh exited $status:"$'\n'"$out"
grep -qF "demo: update release signed for this run" <<<"$out" || fail "not signed:"$'\n'"$out"
grep -qF "demo: main booted" <<<"$out" || fail "the demo did not boot:"$'\n'"$out"
log="$(cat "$run/devserver.log")"
grep -qF "GET /static/spinaura/zokandroid/repository_1.1.json.sig -> 200" <<<"$log" &&
  grep -qE "GET /packages/reel_pack-[0-9a-f]{12}\.zip -> 200" <<<"$log" ||
  fail "the signed release was not fetched:"$'\n'"$log"
[[ -s "$run/writable/reel_symbol.png" ]] || fail "the package was not installed:"$'\n'"$out"
out="$("$sign" verify --server "$run/server" --public-key "$run/keys/demo-release.pub" 2>&1)" ||
  fail "the run's release: $out"
grep -qF "(signed, version 2, sequence 2, " <<<"$out" || fail "the run's release: $out"
[[ ! -e "$run/keys/demo-release.pem" ]] || fail "the run's private key was kept"
echo "demo_release_test: passed"
