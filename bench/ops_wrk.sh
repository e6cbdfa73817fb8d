#!/usr/bin/env bash
# What metrics and the access log cost: two release servers side by side in
# one run, one plain, one with CORVANTIS_METRICS and CORVANTIS_ACCESS_LOG (a
# file), each asked /api/health and /api/me by wrk at 64 connections, in
# alternating rounds so that both see the same machine; the median of the
# rounds and the cost in percent. Then the scrape of /metrics on the loaded
# server, timed by curl.
#   bench/ops_wrk.sh [seconds-per-run] [rounds]
# Needs wrk and curl, and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
rounds=${2:-5}
platform=build/release/platform
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

source bench/common.sh

start() {  # name [env...]: starts a server, prints its port
  local name=$1 port
  shift
  port=$(free_port)
  env CORVANTIS_PORT=$port CORVANTIS_DB=$work/$name.db "$@" "$platform/corvantis-server" >"$work/$name.out" 2>/dev/null &
  until grep -q listening "$work/$name.out" 2>/dev/null; do sleep 0.05; done
  echo "$port"
}
mport=$(free_port)
plain=$(start plain)
ops=$(start ops CORVANTIS_METRICS=127.0.0.1:$mport CORVANTIS_ACCESS_LOG=$work/access.log)
token_on() { curl -s -X POST "127.0.0.1:$1/api/register" -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | token_of; }
tplain=$(token_on "$plain")
tops=$(token_on "$ops")

rps() {  # url [header]
  if [ -n "${2:-}" ]; then wrk -t2 -c64 -d"${secs}s" -H "$2" "$1"; else wrk -t2 -c64 -d"${secs}s" "$1"; fi |
    awk '/Requests\/sec/ {print $2}'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of ${secs} s per route and server"
for route in health me; do
  : >"$work/$route.plain"
  : >"$work/$route.ops"
  for ((i = 0; i < rounds; i++)); do
    if [ $route = health ]; then
      rps "http://127.0.0.1:$plain/api/health" >>"$work/$route.plain"
      rps "http://127.0.0.1:$ops/api/health" >>"$work/$route.ops"
    else
      rps "http://127.0.0.1:$ops/api/me" "Authorization: Bearer $tops" >>"$work/$route.ops"
      rps "http://127.0.0.1:$plain/api/me" "Authorization: Bearer $tplain" >>"$work/$route.plain"
    fi
  done
  a=$(median <"$work/$route.plain")
  b=$(median <"$work/$route.ops")
  printf 'GET /api/%-7s plain %10.0f req/s   metrics+access log %10.0f req/s   cost %5.1f%%   (rounds: %s | %s)\n' \
    "$route" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print (a - b) / a * 100 }')" \
    "$(paste -sd' ' "$work/$route.plain")" "$(paste -sd' ' "$work/$route.ops")"
done
echo "access log: $(wc -l <"$work/access.log") lines, $(du -h "$work/access.log" | cut -f1)"

# The scrape while wrk loads the same server.
wrk -t2 -c64 -d"$((secs * 2))s" "http://127.0.0.1:$ops/api/health" >/dev/null &
sleep 1
for i in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$mport/metrics"; sleep 0.2; done |
  sort -n | awk '{ v[NR] = $1 * 1000 } END { printf "scrape of /metrics under load: median %.2f ms, max %.2f ms (%d scrapes)\n", v[int((NR + 1) / 2)], v[NR], NR }'
wait
