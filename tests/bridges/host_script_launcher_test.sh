#!/usr/bin/env bash
# The launcher plays a host script: every step runs at its frame, on the GL
# thread, through the library's natives; a bad script is a usage error.
# Usage: host_script_launcher_test.sh JAVA JAR LIBRARY WORKDIR
set -euo pipefail
java="$1" jar="$2" lib="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/res"
# A game script that boots: the host fails a run whose scripts do not.
(cd "$work/res" && echo "-- boots" >main && zip -q scripts.zip main && rm main)
export REELCORE_UPDATE_HOST=127.0.0.1:1 REELCORE_ANALYTICS_HOST=127.0.0.1:1
fail() { echo "host_script_launcher_test: $*" >&2; exit 1; }

cat >"$work/steps.txt" <<'STEPS'
# login, failed login, product list, purchase, consumption and its error, user report
1 facebook-login 42 | Ann | <null> | SECRET-TOKEN-1 | 2030-01-01
1 facebook-login-error
2 products [{"id":"gem.10"}]
2 purchase {"orderId":"1"}
3 consume {"orderId":"1"} | sig
3 consume-error 7 | error
4 user-report
STEPS
out="$("$java" -jar "$jar" --library "$lib" --resources "$work/res" --writable "$work/writable" \
  --size 64x64 --frames 4 --fps 0 --host-script "$work/steps.txt" 2>"$work/stderr")" ||
  { cat "$work/stderr" >&2; fail "the launcher failed"; }
echo "$out"
expected="reelhost: host script, frame 1: facebook-login
reelhost: host script, frame 1: facebook-login-error
reelhost: host script, frame 2: products
reelhost: host script, frame 2: purchase
reelhost: host script, frame 3: consume
reelhost: host script, frame 3: consume-error
reelhost: host script, frame 4: user-report"
[[ "$(grep '^reelhost: host script' <<<"$out")" == "$expected" ]] || fail "steps not run in order"
grep -q "APP_ANDROID_QUIT_EVENT end" "$work/stderr" || fail "the user report did not reach the library"
grep -q "transactionError,code=7,msg=error" "$work/stderr" || fail "the consume error did not reach the library"
if grep -q "SECRET-TOKEN-1" "$work/stderr"; then fail "the access token reached the log"; fi

printf '1 facebook-login only-one\n' >"$work/bad.txt"
status=0
"$java" -jar "$jar" --library "$lib" --resources "$work/res" --writable "$work/writable" \
  --frames 1 --fps 0 --host-script "$work/bad.txt" >/dev/null 2>"$work/bad.err" || status=$?
[[ $status -eq 2 ]] || fail "a bad host script gave exit $status, not 2"
grep -q "host script line 1" "$work/bad.err" || fail "the bad line is not named"
echo "host_script_launcher_test: passed"
