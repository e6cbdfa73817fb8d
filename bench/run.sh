#!/usr/bin/env bash
# Throughput and footprint of the server on loopback, with a reference nginx
# answering a fixed JSON body measured in the same run (64 connections, and
# health against nginx on one connection).
#   bench/run.sh [seconds-per-run]
# Needs wrk and nginx (apt-get install wrk nginx-light) and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
platform=build/release/platform
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

source bench/common.sh

# Start-up: from exec to the start-up line, best of five. db_of gives the
# database of run i: a new file each time, or the same one again.
startup_ms() {  # db_of
  local best=999999 i port t0 t1 pid ms
  for i in 1 2 3 4 5; do
    port=$(free_port)
    rm -f "$work/line"
    t0=$(date +%s%N)
    CORVANTIS_PORT=$port CORVANTIS_DB=$work/$($1 $i).db "$platform/corvantis-server" >"$work/line" 2>/dev/null &
    pid=$!
    while ! grep -q listening "$work/line" 2>/dev/null; do sleep 0.001; done
    t1=$(date +%s%N)
    kill $pid; wait $pid 2>/dev/null || true
    ms=$(( (t1 - t0) / 1000000 ))
    [ $ms -lt $best ] && best=$ms
  done
  echo $best
}
fresh_db() { echo "fresh$1"; }
same_db() { echo "fresh1"; }
echo "start-up to the start-up line (fresh database, incl. the admin's password hash): $(startup_ms fresh_db) ms"
echo "start-up to the start-up line (existing database): $(startup_ms same_db) ms"

port=$(free_port)
CORVANTIS_PORT=$port CORVANTIS_DB=$work/bench.db "$platform/corvantis-server" >/dev/null 2>&1 &
server=$!
sleep 0.5
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$server/status)"
token=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | token_of)

nport=$(free_port)
start_nginx "$work" "$nport" \
  "location / { default_type application/json; return 200 '{\"ok\": true, \"service\": \"reference\"}'; }"

run() {  # label url [header]; CONNS connections (default 64)
  local out conns=${CONNS:-64} threads=2
  [ "$conns" -lt 2 ] && threads=1
  if [ -n "${3:-}" ]; then
    out=$(wrk -t$threads -c"$conns" -d"${secs}s" -H "$3" "$2")
  else
    out=$(wrk -t$threads -c"$conns" -d"${secs}s" "$2")
  fi
  printf '%-28s %12s req/s   latency avg %s\n' "$1" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/Latency/ {print $2; exit}' <<<"$out")"
}

run "nginx fixed JSON" "http://127.0.0.1:$nport/"
run "GET /api/health" "http://127.0.0.1:$port/api/health"
run "GET /api/mapdata" "http://127.0.0.1:$port/api/mapdata"
run "GET /api/me" "http://127.0.0.1:$port/api/me" "Authorization: Bearer $token"
CONNS=1 run "nginx fixed JSON, 1 conn" "http://127.0.0.1:$nport/"
CONNS=1 run "GET /api/health, 1 conn" "http://127.0.0.1:$port/api/health"
echo "resident memory after load: $(awk '/VmRSS/ {print $2, $3}' /proc/$server/status)"
