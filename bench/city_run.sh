#!/usr/bin/env bash
# A whole city on this machine: the release server and corvantis-city side by
# side, the city's report on standard output and as JSON in the work folder.
#   bench/city_run.sh DRIVERS RIDERS MINUTES TRIPS_PER_MINUTE [more corvantis-city options]
#   bench/city_run.sh 1000 2000 10 120 --consoles 2          # City A
# The database and the city's state file stay in CITY_WORK (default
# /tmp/corvantis-city-bench) between runs: accounts are made once (each
# registration hashes a password) and reused by every later run of any size.
# CITY_METRICS=1 runs the server with its metrics address and scrapes
# /metrics every second during the run (curl), then prints the scrapes'
# median, p95 and longest time.
# CITY_PERF=SECONDS also records the server and the city program with perf
# for that long, from the middle of the run, and prints their hottest
# functions. CITY_SIM_SPEED sets
# the server's simulation speed (default the server's own, 13.9 m/s);
# CITY_DISPATCH and CITY_OFFER_SECONDS its CORVANTIS_DISPATCH and
# CORVANTIS_OFFER_SECONDS. After the report: requests and failed ones,
# trips settled, the worst route's p99, and the server's peak resident
# memory (VmHWM) and CPU seconds, as bench/city_cluster.sh prints them for
# each of its servers.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 4 ] || { sed -n 2,20p "$0"; exit 2; }
drivers=$1 riders=$2 minutes=$3 tpm=$4
shift 4
platform=build/release/platform
work=${CITY_WORK:-/tmp/corvantis-city-bench}
mkdir -p "$work"
label=${drivers}d-${riders}r-${minutes}m-${tpm}tpm

# Every simulated app holds keep-alive connections: lift the descriptor limit
# (root may raise it up to fs.nr_open).
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

source bench/common.sh
port=$(free_port)
server=
perf_pid=
scraper=
cleanup() {
  [ -n "$perf_pid" ] && kill -INT "$perf_pid" 2>/dev/null
  [ -n "$scraper" ] && kill "$scraper" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  return 0
}
trap cleanup EXIT

env_args=(CORVANTIS_PORT=$port CORVANTIS_DB=$work/city.db)
[ -n "${CITY_SIM_SPEED:-}" ] && env_args+=(CORVANTIS_SIM_SPEED=$CITY_SIM_SPEED)
[ -n "${CITY_DISPATCH:-}" ] && env_args+=(CORVANTIS_DISPATCH=$CITY_DISPATCH)
[ -n "${CITY_OFFER_SECONDS:-}" ] && env_args+=(CORVANTIS_OFFER_SECONDS=$CITY_OFFER_SECONDS)
if [ -n "${CITY_METRICS:-}" ]; then
  mport=$(free_port)
  env_args+=(CORVANTIS_METRICS=127.0.0.1:$mport)
fi
env "${env_args[@]}" "$platform/corvantis-server" >"$work/server.out" 2>"$work/server.err" &
server=$!
until grep -q listening "$work/server.out" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.05
done
echo "server pid $server on port $port; work folder $work; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
server_cpu0=$(cpu_seconds "$server")
if [ -n "${CITY_METRICS:-}" ]; then
  : >"$work/scrapes-$label.txt"
  (while sleep 1; do
     curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$mport/metrics" >>"$work/scrapes-$label.txt" || true
   done) &
  scraper=$!
fi

city_args=(--url "http://127.0.0.1:$port" --drivers "$drivers" --riders "$riders" --minutes "$minutes"
  --trips-per-minute "$tpm" --state "$work/city.state.json" --report "$work/report-$label.json" "$@")
if [ -z "${CITY_PERF:-}" ] || ! command -v perf >/dev/null; then
  "$platform/corvantis-city" "${city_args[@]}"
else
  # Both processes are recorded once the city runs: from the middle of the
  # requesting minutes (the accounts must exist already).
  "$platform/corvantis-city" "${city_args[@]}" &
  city=$!
  (
    sleep "$(awk -v m="$minutes" -v d="$drivers" -v r="$riders" 'BEGIN { ramp = (d + r) * 0.02; if (ramp > 120) ramp = 120; print int(ramp + m * 30 + 5) }')"
    perf record -F 499 -g -p "$server,$city" -o "$work/perf-$label.data" -- sleep "$CITY_PERF" >/dev/null 2>&1
  ) &
  perf_pid=$!
  wait "$city"
  wait "$perf_pid" 2>/dev/null || true
  perf_pid=
  for who in corvantis-serve corvantis-city; do
    echo
    echo "profile of $who ($CITY_PERF s from the middle of the run), hottest functions:"
    perf report -i "$work/perf-$label.data" --comm "$who" --no-children --sort symbol --stdio 2>/dev/null |
      grep -E '^ +[0-9]' | head -20
  done
fi
if [ -n "$scraper" ]; then
  kill "$scraper" 2>/dev/null
  scraper=
  sort -n "$work/scrapes-$label.txt" | awk '{ v[NR] = $1 * 1000 } END {
    printf "scrapes of /metrics during the run: %d, median %.2f ms, p95 %.2f ms, longest %.2f ms\n",
      NR, v[int((NR + 1) / 2)], v[int(NR * 0.95 + 0.999)], v[NR] }'
fi
echo
city_summary "$work/report-$label.json"
printf 'server pid %s: peak resident %s MB, CPU %.1f s since it listened\n' "$server" "$(peak_rss_mb "$server")" \
  "$(awk -v a="$(cpu_seconds "$server")" -v b="$server_cpu0" 'BEGIN { print a - b }')"
echo "report: $work/report-$label.json"
