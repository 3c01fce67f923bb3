#!/usr/bin/env bash
# The launcher's option errors and exit codes, and its boot failures, with the
# real host and library: each case is a command line, the exit status it must
# give and a text its output must hold.
# Usage: launcher_options_test.sh JAVA JAR LIBRARY WORKDIR
set -euo pipefail
java="$1" jar="$2" lib="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/good" "$work/raising" "$work/empty"
export REELCORE_UPDATE_HOST=127.0.0.1:1 REELCORE_ANALYTICS_HOST=127.0.0.1:1
fail() { echo "launcher_options_test: $*" >&2; exit 1; }

# Script archives hold modules under their names ("main", not "main.lua").
archive() {
  printf '%s\n' "$2" >"$1/main"
  (cd "$1" && zip -q scripts.zip main && rm main)
}
archive "$work/good" "print('main ran')"
archive "$work/raising" "local reels = nil
reels.spin()"
mkdir -p "$work/uncompilable"
archive "$work/uncompilable" "local x = = 1"

common=(--library "$lib" --writable "$work/writable" --size 32x32 --fps 0)
# exit status | text the output holds | arguments
cases=(
  "0|--resources DIR|--help"
  "0|(default: 300)|-h"
  "2|unknown option --bogus|--bogus"
  "2|unknown option --bogus|--frames 1 --bogus 3"
  "2|unexpected argument stray|stray"
  "2|--frames needs a value|--frames"
  "2|--frames wants a whole number >= 0, not abc|--frames abc"
  "2|--fps wants a whole number >= 0, not -1|--fps=-1"
  "2|--size wants WxH, not 64|--size 64"
  "2|--size wants a whole number >= 1, not 0|--size 0x64"
  "2|usage: java -jar reelhost.jar|--screenshot-every"
  "1|no native library at|--library $work/none.so"
  "1|the resources folder $work/missing does not exist|${common[*]} --resources $work/missing --frames 2"
  "1|the scripts failed to boot at frame 1 (resources $work/raising): require 'main': [string \"main\"]:2: attempt to index local 'reels'|${common[*]} --resources $work/raising --frames 5"
  "1|module 'main' not found|${common[*]} --resources $work/empty --frames 5"
  "1|require 'main': script archive $work/uncompilable/scripts.zip: entry 'main' does not compile, skipped: [string \"main\"]:1: unexpected symbol near '='; then [string \"require 'main'\"]:1: module 'main' not found|${common[*]} --resources $work/uncompilable --frames 5"
  "0|reelhost: 3 frames, 0 screenshots|${common[*]} --resources $work/good --frames 3"
  "0|reelhost: 2 frames, 0 screenshots|${common[*]} --resources=$work/good --frames=2"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want text args <<<"$c"
  read -r -a argv <<<"$args"
  status=0
  out="$("$java" -jar "$jar" "${argv[@]}" 2>&1)" || status=$?
  out="$(grep -v '^[DIW]/' <<<"$out" || true)"  # the library's own log lines
  [[ $status -eq $want ]] || fail "'$args' exited $status, not $want:"$'\n'"$out"
  grep -qF -- "$text" <<<"$out" || fail "'$args' did not say \"$text\":"$'\n'"$out"
done
# Without --writable the app's data goes outside any source or build tree:
# under $XDG_DATA_HOME, else under ~/.local/share, and the host says where.
for xdg in "" "$work/xdg"; do
  want="$work/home/.local/share/reelcore/host-data"
  [[ -n "$xdg" ]] && want="$xdg/reelcore/host-data"
  out="$(env -u XDG_DATA_HOME ${xdg:+XDG_DATA_HOME="$xdg"} HOME="$work/home" "$java" \
    -Duser.home="$work/home" -jar "$jar" --library "$lib" --resources "$work/good" --frames 1 \
    --fps 0 --size 32x32 2>&1)" || fail "a run without --writable failed:"$'\n'"$out"
  grep -qF "reelhost: writable directory $want (the default" <<<"$out" ||
    fail "the default writable directory is not $want:"$'\n'"$out"
  [[ -d "$want" ]] || fail "$want was not made"
done
# A failed boot stops the run: no summary line, no later frame.
out="$("$java" -jar "$jar" "${common[@]}" --resources "$work/raising" --frames 5 2>&1 || true)"
if grep -q "frames, " <<<"$out"; then fail "a failed boot still reported the run as done"; fi
# An unreadable resources folder (root reads everything, so only as a user).
if [[ $(id -u) -ne 0 ]]; then
  mkdir -p "$work/locked" && chmod 000 "$work/locked"
  status=0
  out="$("$java" -jar "$jar" "${common[@]}" --resources "$work/locked" --frames 2 2>&1)" || status=$?
  chmod 700 "$work/locked"
  [[ $status -eq 1 ]] && grep -q "cannot be read" <<<"$out" || fail "an unreadable resources folder: exit $status"
fi
echo "launcher_options_test: passed"
