#!/usr/bin/env bash
# What many connections and a login flood cost, on loopback, with a reference
# nginx held to the same connections in the same run:
#   - IDLE keep-alive connections (default 9,000) held open, each after one
#     answered request, while wrk keeps 1,000 more busy on GET /api/health
#     (and on nginx's fixed JSON answer): latency percentiles, errors and the
#     server's resident memory;
#   - GET /api/me at 64 connections alone, then beside 64 connections of
#     wrong-password sign-ins.
#   bench/connections_wrk.sh [seconds-per-run] [idle-connections]
# Needs wrk, nginx (apt-get install wrk nginx-light), python3 and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
idle=${2:-9000}
platform=build/release/platform
work=$(mktemp -d)
holders=()
cleanup() {
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  kill $(jobs -p) 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Both servers and this script hold over 10,000 descriptors each.
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

source bench/common.sh

port=$(free_port)
CORVANTIS_PORT=$port CORVANTIS_DB=$work/bench.db "$platform/corvantis-server" >"$work/server.out" 2>&1 &
server=$!
wait_listening "$work/server.out" "$server" "$work/server.out"

nport=$(free_port)
chmod 755 "$work"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 40000;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 20000; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport backlog=4096;
    location / { default_type application/json; return 200 '{"ok": true, "service": "reference"}'; }
  }
}
CONF
nginx -c "$work/nginx.conf"
until [ -f "$work/nginx.pid" ]; do sleep 0.05; done

# Opens n keep-alive connections to port, has each answered once, then holds
# them until killed; writes "held N" to the file when all are open.
hold_idle() {  # port n file
  python3 - "$1" "$2" "$3" <<'PY' &
import socket, sys, time
port, n, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
req = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(4096)
    socks.append(s)
with open(out, "w") as f:
    f.write("held %d\n" % len(socks))
while True:
    time.sleep(3600)
PY
  holders+=($!)
  until [ -s "$3" ]; do sleep 0.1; done
}

# wrk's latency percentiles and totals as one line.
busy() {  # label url
  local out errors
  out=$(wrk -t2 -c1000 -d"${secs}s" --latency "$2")
  errors=$(grep -E 'Socket errors|Non-2xx' <<<"$out" | tr '\n' ' ' || true)
  printf '%-26s %10s req/s  p50 %8s  p99 %8s  max %8s  errors: %s\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
    "$(awk '/Latency/ {print $4; exit}' <<<"$out")" "${errors:-none}"
}

echo "== $idle idle keep-alive connections, 1,000 busy ones on a fixed answer ($(nproc) cores)"
hold_idle "$nport" "$idle" "$work/nginx-held"
echo "nginx: $(cat "$work/nginx-held")"
busy "nginx fixed JSON" "http://127.0.0.1:$nport/"
kill "${holders[-1]}"
hold_idle "$port" "$idle" "$work/server-held"
echo "server: $(cat "$work/server-held")"
busy "GET /api/health" "http://127.0.0.1:$port/api/health"
echo "server resident memory with $idle idle connections held: $(awk '/VmRSS/ {print $2, $3}' /proc/$server/status)"
kill "${holders[-1]}"

echo "== GET /api/me at 64 connections, alone and during a wrong-password sign-in flood"
token=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | token_of)
me() {
  CV_TOKEN=$token wrk -t1 -c64 -d"${secs}s" -s bench/services_auth.lua "http://127.0.0.1:$port/api/me" |
    awk '/Requests\/sec/ {print $2}'
}
alone=$(me)
cat >"$work/flood.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"email": "bench@x", "password": "not-the-password"}'
wrk.headers["Content-Type"] = "application/json"
LUA
wrk -t1 -c64 -d"$((secs + 4))s" -s "$work/flood.lua" "http://127.0.0.1:$port/api/login" >"$work/flood.out" &
flood=$!
sleep 2
during=$(me)
wait $flood
printf 'GET /api/me alone %s req/s; during the flood %s req/s (%s%%); sign-ins answered during the flood: %s req/s\n' \
  "$alone" "$during" "$(awk -v a="$alone" -v d="$during" 'BEGIN { printf "%.0f", 100 * d / a }')" \
  "$(awk '/Requests\/sec/ {print $2}' "$work/flood.out")"
