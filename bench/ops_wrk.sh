#!/usr/bin/env bash
# What metrics and the access log cost: two release servers side by side in
# one run, one plain, one with CORVANTIS_METRICS and CORVANTIS_ACCESS_LOG (a
# file), each asked /api/health and /api/me by wrk at 64 connections. Each
# round runs both, one right after the other (each goes first in every other
# round), and gives one ratio of the two; the cost is the median of the
# rounds' ratios, with their quartiles. A pair a few seconds apart sees the
# same machine, where rounds minutes apart may differ by a third on a shared
# one: many short rounds resolve a cost of a few percent where the medians
# of each server's own rounds do not. The same for the servers' CPU time per
# request (user and system, from /proc). Then the scrape of /metrics on the
# loaded server, timed by curl.
#   bench/ops_wrk.sh [seconds-per-run] [rounds]   (ROUTES="me" for one route)
# Needs wrk and curl, and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3}
rounds=${2:-21}
platform=build/release/platform
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

source bench/common.sh

start() {  # name [env...]: starts a server; sets $name to its port and pid_$name to its pid
  local name=$1 port
  shift
  port=$(free_port)
  env CORVANTIS_PORT=$port CORVANTIS_DB=$work/$name.db "$@" "$platform/corvantis-server" >"$work/$name.out" 2>"$work/$name.err" &
  printf -v "pid_$name" %s $!
  wait_listening "$work/$name.out" $! "$work/$name.err"
  printf -v "$name" %s "$port"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system, in clock ticks
mport=$(free_port)
start plain
start ops CORVANTIS_METRICS=127.0.0.1:$mport CORVANTIS_ACCESS_LOG=$work/access.log
token_on() { curl -s -X POST "127.0.0.1:$1/api/register" -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | token_of; }
tplain=$(token_on "$plain")
tops=$(token_on "$ops")

rps() {  # who url [header]: appends req/s to $work/$route.$who and CPU ticks per request to $work/$route.$who.cpu
  local pid_var=pid_$1 out t0 t1
  t0=$(cpu_ticks "${!pid_var}")
  if [ -n "${3:-}" ]; then out=$(wrk -t2 -c64 -d"${secs}s" -H "$3" "$2"); else out=$(wrk -t2 -c64 -d"${secs}s" "$2"); fi
  t1=$(cpu_ticks "${!pid_var}")
  awk '/Requests\/sec/ {print $2}' <<<"$out" >>"$work/$route.$1"
  awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" '/requests in/ { printf "%.2f\n", t / hz * 1e6 / $1 }' <<<"$out" \
    >>"$work/$route.$1.cpu"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The lower quartile, median and upper quartile of the numbers on stdin, as "q1 median q3".
quartiles() {
  sort -n | awk '{ v[NR] = $1 }
    function at(q,  i, f) { i = 1 + (NR - 1) * q; f = int(i); return v[f] + (i - f) * (v[f + 1 < NR ? f + 1 : NR] - v[f]) }
    END { print at(0.25), at(0.5), at(0.75) }'
}
# Per round, the cost in percent of b against a, from two files of one number a line:
# (a - b) / a for throughput (higher is better), (b - a) / a for CPU (lower is better).
costs() { paste "$1" "$2" | awk -v sign="$3" '{ print sign * ($1 - $2) / $1 * 100 }'; }

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of ${secs} s per route and server"
for route in ${ROUTES:-health me}; do
  : >"$work/$route.plain"
  : >"$work/$route.ops"
  : >"$work/$route.plain.cpu"
  : >"$work/$route.ops.cpu"
  for ((i = 0; i < rounds; i++)); do
    # Each server goes first in every other round.
    for who in $( ((i % 2)) && echo "ops plain" || echo "plain ops"); do
      port=${!who}
      token=tplain
      [ $who = ops ] && token=tops
      if [ $route = health ]; then
        rps $who "http://127.0.0.1:$port/api/health"
      else
        rps $who "http://127.0.0.1:$port/api/me" "Authorization: Bearer ${!token}"
      fi
    done
  done
  read -r q1 mid q3 < <(costs "$work/$route.plain" "$work/$route.ops" 1 | quartiles)
  printf 'GET /api/%-7s plain %10.0f req/s   metrics+access log %10.0f req/s   cost: median of the rounds %5.1f%% (quartiles %.1f%% to %.1f%%)\n' \
    "$route" "$(median <"$work/$route.plain")" "$(median <"$work/$route.ops")" "$mid" "$q1" "$q3"
  echo "                 rounds, req/s: plain $(paste -sd' ' "$work/$route.plain") | with $(paste -sd' ' "$work/$route.ops")"
  read -r q1 mid q3 < <(costs "$work/$route.plain.cpu" "$work/$route.ops.cpu" -1 | quartiles)
  printf '                 server CPU per request: plain %.2f us, metrics+access log %.2f us; cost: median of the rounds %+.1f%% (quartiles %+.1f%% to %+.1f%%)\n' \
    "$(median <"$work/$route.plain.cpu")" "$(median <"$work/$route.ops.cpu")" "$mid" "$q1" "$q3"
done
echo "access log: $(wc -l <"$work/access.log") lines, $(du -h "$work/access.log" | cut -f1);" \
  "$(curl -s "127.0.0.1:$mport/metrics" | grep '^corvantis_access_log_dropped_total')"

# The scrape while wrk loads the same server.
wrk -t2 -c64 -d"$((secs * 2))s" "http://127.0.0.1:$ops/api/health" >/dev/null &
sleep 1
for i in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$mport/metrics"; sleep 0.2; done |
  sort -n | awk '{ v[NR] = $1 * 1000 } END { printf "scrape of /metrics under load: median %.2f ms, max %.2f ms (%d scrapes)\n", v[int((NR + 1) / 2)], v[NR], NR }'
wait
