#!/usr/bin/env bash
# The dev server's option errors and exit codes, and what it leaves behind:
# every bad option is one line plus the usage, exit 2, before any role
# starts; the TLS folder it makes for itself is gone after it stops.
# Usage: options_test.sh DEVSERVER WORKDIR
set -euo pipefail
server="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/content"
fail() { echo "devserver options_test: $*" >&2; exit 1; }

# exit status | text the output holds | arguments
cases=(
  "0|role accounts:|--help"
  "0|role accounts:|-h"
  "0|role update:|--port=1 -h"
  "2|unknown option --bogus|--bogus"
  "2|unknown option --bogus|--roles=update --bogus=1"
  "2|not an option: stray|stray"
  "2|--port=abc: wants a whole number from 0 to 65535|--port=abc"
  "2|--port=65536: wants a whole number from 0 to 65535|--port 65536"
  "2|--port needs a value (N)|--port"
  "2|--roles: no role nosuch (roles: analytics, accounts, update)|--roles=nosuch"
  "2|--content=/nonexistent: no such folder|--content=/nonexistent"
  "2|--update-mode=fast: wants one of normal|--content=$work/content --update-mode=fast"
  "2|--update-target=version,nope: wants a list of|--update-target=version,nope"
  "2|--accounts-quiet takes no value|--accounts-quiet=yes"
  "2|--accounts-expires=-5: wants a whole number >= 0|--accounts-expires=-5"
  "2|usage: reelcore-devserver|--analytics-mode=loud"
  "2|unknown option --bogus|--content=$work/content --update-mode=bad-range --bogus"
  "2|unknown option --bogus|--update-mode tampered-package --bogus"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want text args <<<"$c"
  read -r -a argv <<<"$args"
  status=0
  out="$("$server" "${argv[@]}" 2>&1)" || status=$?
  [[ $status -eq $want ]] || fail "'$args' exited $status, not $want:"$'\n'"$out"
  grep -qF -- "$text" <<<"$out" || fail "'$args' did not say \"$text\":"$'\n'"$out"
  if ((want == 2)) && grep -q "devserver: .* on \|listening" <<<"$out"; then
    fail "'$args': a role started before the options were checked:"$'\n'"$out"
  fi
done

# A bad mode lists every mode the server has.
out="$("$server" --update-mode=x 2>&1)" && fail "--update-mode=x was taken"
modes="normal|not-found|stall|slow|broken-zip|wrong-md5|tampered-manifest|tampered-package"
modes+="|stale-signature|expired-manifest|cut|hold|no-range|bad-range"
grep -qF -- "--update-mode=x: wants one of $modes"$'\n' <<<"$out"$'\n' ||
  fail "--update-mode=x did not list every mode:"$'\n'"$out"

# A port that another server listens on: the second one exits 1 saying so
# and never says it listens (the two would split the requests).
"$server" --port-file="$work/port" --roles=analytics >"$work/first.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || { cat "$work/first.txt" >&2; fail "the first server did not start"; }
held="$(cat "$work/port")"
for roles in analytics accounts; do
  opt="--port=$held"
  [[ $roles == accounts ]] && opt="--accounts-port=$held"
  status=0
  out="$(timeout 10 "$server" "$opt" --roles="$roles" 2>&1)" || status=$?
  [[ $status -eq 1 ]] || fail "$opt of a port in use exited $status, not 1:"$'\n'"$out"
  grep -qF "127.0.0.1:$held: the port is in use" <<<"$out" || fail "$opt: no reason:"$'\n'"$out"
  ! grep -q listening <<<"$out" || fail "$opt: said it listens on a held port:"$'\n'"$out"
done
kill -TERM "$pid"
wait "$pid" || true
rm -f "$work/port"

# A run with every role: the temporary TLS folder exists while it serves and
# is gone once it stopped, on SIGTERM as on the stop route.
for how in signal route; do
  "$server" --port-file="$work/port" --content="$work/content" --accounts-quiet --update-quiet \
    >"$work/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
  [[ -s "$work/port" ]] || { cat "$work/out.txt" >&2; fail "the server did not start"; }
  ca="$(sed -n 's/^devserver: account server CA file //p' "$work/out.txt")"
  [[ -f "$ca" ]] || fail "no CA file while serving"
  if [[ $how == signal ]]; then
    kill -TERM "$pid"
  else
    exec 3<>"/dev/tcp/127.0.0.1/$(cat "$work/port")"
    printf 'GET /_devserver/stop HTTP/1.0\r\n\r\n' >&3
    cat <&3 >/dev/null || true
    exec 3<&-
  fi
  status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || fail "stopped by $how: exit $status"
  [[ ! -e "$(dirname "$ca")" ]] || fail "stopped by $how: $(dirname "$ca") left behind"
  rm -f "$work/port"
done
echo "devserver options_test: passed"
