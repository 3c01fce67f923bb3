#!/usr/bin/env bash
# ./run's option errors and exit codes, one row a case. No case reaches a
# build: each stops at option parsing (or prints the help).
# Usage: run_options_test.sh PATH-TO-run
set -uo pipefail
RUN="$1"
failures=0
total=0

# expect CODE PATTERN ARGS...: ./run ARGS exits CODE and its first output
# line matches PATTERN (an extended regular expression).
expect() {
  local code="$1" pattern="$2"; shift 2
  local out status
  out="$("$RUN" "$@" 2>&1 </dev/null)"
  status=$?
  total=$((total + 1))
  local first; first="$(printf '%s\n' "$out" | head -n 1)"
  if [[ $status -ne $code ]] || ! [[ "$first" =~ $pattern ]]; then
    echo "FAIL: ./run $* -> exit $status, first line: $first (wanted exit $code, /$pattern/)"
    failures=$((failures + 1))
  fi
  if [[ $code -eq 2 ]] && ! printf '%s\n' "$out" | grep -q '^usage: ./run COMMAND' &&
     ! [[ "$first" =~ fuzz ]]; then
    echo "FAIL: ./run $* -> no usage after the error line"
    failures=$((failures + 1))
  fi
  if printf '%s\n' "$out" | grep -q 'set -euo pipefail'; then
    echo "FAIL: ./run $* -> the usage shows a script line"
    failures=$((failures + 1))
  fi
}

expect 0 '^usage: ./run COMMAND' --help
expect 0 '^usage: ./run COMMAND' -h
expect 0 '^usage: ./run COMMAND' help
expect 2 "^run: no command given" 
expect 2 "^run: unknown command 'nosuch'" nosuch
expect 2 "^run: unknown command '--bogus'" --bogus
expect 2 "^run: help takes no arguments" help extra
expect 2 "^run: build: unknown option '--bogus'" build --bogus
expect 2 "^run: build: unknown option 'extra'" build extra
expect 2 "^run: test: unknown option '-R'" test -R shell
expect 2 "^run: build: --target needs a value" build --target
expect 2 "^run: unknown target 'sparc'" build --target sparc
expect 2 "^run: unknown target 'x'" test --target=x
expect 2 "^run: build: --sanitize needs a value" build --sanitize
expect 2 "^run: unknown sanitizer 'memory'" test --sanitize memory
expect 2 "^run: test: --sanitize and --target do not go together" test --sanitize address --target i386
expect 2 "^run: bench: unknown option .--library-only." bench --library-only
expect 2 "^run: bench: unknown option '--target'" bench --target i386
expect 2 "^run: demo: unknown option '-DX=1'" demo -DX=1
expect 2 "^run: demo: unknown option '--bogus'" demo --bogus
expect 2 "^run: demo: unknown option '--'" demo -- --frames 5
expect 2 "^run: demo: --frames needs a value" demo --frames
expect 2 "^run: demo: --frames wants a positive whole number, not 'x'" demo --frames x
expect 2 "^run: demo: --frames wants a positive whole number, not '0'" demo --frames=0
expect 2 "^run: demo: --size wants WIDTHxHEIGHT \(for example 1280x720\), not '12'" demo --size 12
expect 2 "^run: demo: --content /nonexistent: no such folder" demo --content /nonexistent
expect 2 "^run: demo: --server /nonexistent: no such folder" demo --server=/nonexistent
expect 2 "^run: fuzz needs a target name; the targets:" fuzz
expect 2 "^run: unknown fuzz target 'nosuch'; the targets:" fuzz nosuch 10
expect 2 "^run: fuzz: SECONDS is missing" fuzz binary_unpack
expect 2 "^run: fuzz: SECONDS must be a positive whole number, not 'abc'" fuzz binary_unpack abc
expect 2 "^run: fuzz: SECONDS must be a positive whole number, not '0'" fuzz binary_unpack 0
expect 2 "^run: fuzz: SECONDS must be a positive whole number, not '-5'" fuzz binary_unpack -5
expect 2 "^run: fuzz: unexpected argument 'more'" fuzz binary_unpack 5 more

# The help names every command and option.
help="$("$RUN" --help)"
for word in build test demo bench fuzz help --target --sanitize --library-only -DNAME=VALUE \
            REELCORE_JOBS i386 arm64 armhf address thread --frames --size --content --server \
            REELCORE_DEMO_FRAMES REELCORE_DEMO_SIZE; do
  total=$((total + 1))
  if ! grep -q -- "$word" <<<"$help"; then
    echo "FAIL: --help does not mention $word"
    failures=$((failures + 1))
  fi
done
# The targets listed are the fuzz targets.
total=$((total + 1))
listed="$("$RUN" fuzz 2>&1)"
if ! grep -qx '  binary_unpack' <<<"$listed"; then
  echo "FAIL: ./run fuzz does not list binary_unpack"
  failures=$((failures + 1))
fi

echo "$((total - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
