#!/usr/bin/env bash
# A burst of connections to a dev server that is not accepting (stopped with
# SIGSTOP, as a busy server's accept loop falls behind) is held in the
# listening socket's queue, as by a real server: all 64 connect at once and
# each gets its answer once the server runs again. With the HTTP library's
# queue of 5 only 6 connect; the others' SYNs are dropped and sent again a
# second later.
# Usage: accept_queue_test.sh DEVSERVER WORKDIR
set -euo pipefail
server="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "devserver accept_queue_test: $*" >&2; exit 1; }

"$server" --port-file="$work/port" --roles=analytics >"$work/server.txt" 2>&1 &
pid=$!
trap 'kill -CONT "$pid" 2>/dev/null; kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || { cat "$work/server.txt" >&2; fail "the server did not start"; }
port="$(cat "$work/port")"

kill -STOP "$pid"
out="$(python3 - "$port" "$pid" <<'PY'
import os, select, signal, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
socks = []
for _ in range(64):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    socks.append(s)
# A connection is made once the kernel answered its SYN: writable with no error.
deadline, made = time.monotonic() + 0.5, set()
while len(made) < len(socks) and time.monotonic() < deadline:
    _, ready, _ = select.select([], [s for s in socks if s not in made], [], 0.05)
    for s in ready:
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            made.add(s)
print("connected", len(made))
os.kill(pid, signal.SIGCONT)
request = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
answered = 0
for s in socks:
    s.setblocking(True)
    s.settimeout(10)
    try:
        s.sendall(request)
        if s.recv(64).startswith(b"HTTP/1.1 "):
            answered += 1
    except OSError:
        pass
    s.close()
print("answered", answered)
PY
)"
grep -qx "connected 64" <<<"$out" || fail "a stopped server held back the burst:"$'\n'"$out"
grep -qx "answered 64" <<<"$out" || fail "not every connection of the burst was answered:"$'\n'"$out"
echo "devserver accept_queue_test: 64 of 64 connections held while stopped and answered"
