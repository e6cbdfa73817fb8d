#!/usr/bin/env bash
# A whole city against the platform past one process: the same city as
# bench/city_run.sh, against N release servers on a private PostgreSQL behind
# HAProxy (scripts/cluster.sh, on a folder and a port of this script's own).
#   bench/city_cluster.sh DRIVERS RIDERS MINUTES TRIPS_PER_MINUTE [more corvantis-city options]
#   bench/city_cluster.sh 1000 2000 10 120 --consoles 2 --settle-seconds 600       # City A
#   CITY_KILL_LEADER_AT=5 bench/city_cluster.sh 1000 2000 10 120 --consoles 2 --settle-seconds 600
# CITY_SERVERS sets how many server processes (default 2). CITY_KILL_LEADER_AT=M
# ends the simulation's leader with kill -9 at minute M of the run (M minutes
# after the riders begin requesting, as the report counts its minutes): the
# server whose metrics show corvantis_sim_leader 1, or server 1 when none
# shows the gauge. CITY_WORK (default /tmp/corvantis-city-cluster) keeps the
# cluster's folder (PostgreSQL's data) and the city's state file between
# runs: accounts are made once. CITY_SIM_SPEED, CITY_DISPATCH and
# CITY_OFFER_SECONDS set the servers' CORVANTIS_SIM_SPEED, CORVANTIS_DISPATCH
# and CORVANTIS_OFFER_SECONDS; CITY_TOP_QUERIES how many queries to list (15).
# It prints the city's report (per route: count, p50/p95/p99/max, errors),
# then: requests and failed ones, trips settled, the worst route's p99, each
# server process's peak resident memory (VmHWM) and CPU seconds during the
# city, the kill (which process, when) and PostgreSQL's top queries by total
# time (pg_stat_statements, counted from the city's start). The city's own
# "server" line is HAProxy's: the process on the city's port.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 4 ] || { sed -n 2,24p "$0"; exit 2; }
drivers=$1 riders=$2 minutes=$3 tpm=$4
shift 4
servers=${CITY_SERVERS:-2}
kill_at=${CITY_KILL_LEADER_AT:-}
[[ "$servers" =~ ^[0-9]+$ ]] && [ "$servers" -ge 1 ] || { echo "CITY_SERVERS wants a whole number from 1, not '$servers'" >&2; exit 2; }
[ -z "$kill_at" ] || [[ "$kill_at" =~ ^[0-9]+([.][0-9]+)?$ ]] ||
  { echo "CITY_KILL_LEADER_AT wants a minute of the run (a number), not '$kill_at'" >&2; exit 2; }
platform=build/release/platform
[ -x "$platform/corvantis-city" ] || { echo "build the release preset first: $platform/corvantis-city is missing" >&2; exit 1; }
work=${CITY_WORK:-/tmp/corvantis-city-cluster}
mkdir -p "$work"
work=$(realpath "$work")
label=${drivers}d-${riders}r-${minutes}m-${tpm}tpm-${servers}s${kill_at:+-kill$kill_at}

# Every simulated app holds keep-alive connections: lift the descriptor limit
# (root may raise it up to fs.nr_open). The servers and HAProxy inherit it.
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

source bench/common.sh
source scripts/pg_private.sh
psql_bin=$PG_BIN/psql
[ -x "$psql_bin" ] || psql_bin=psql
export CORVANTIS_CLUSTER_DIR=$work/cluster
CORVANTIS_PORT=$(free_port)
export CORVANTIS_PORT
# pg_stat_statements counts every query; it must be loaded when PostgreSQL starts.
export CORVANTIS_CLUSTER_PG_SETTINGS=shared_preload_libraries=pg_stat_statements
[ -n "${CITY_SIM_SPEED:-}" ] && export CORVANTIS_SIM_SPEED=$CITY_SIM_SPEED
[ -n "${CITY_DISPATCH:-}" ] && export CORVANTIS_DISPATCH=$CITY_DISPATCH
[ -n "${CITY_OFFER_SECONDS:-}" ] && export CORVANTIS_OFFER_SECONDS=$CITY_OFFER_SECONDS
pgdir=$CORVANTIS_CLUSTER_DIR/pg
sql() { "$psql_bin" -X -q -v ON_ERROR_STOP=1 -h "$pgdir" -U corvantis -d corvantis "$@"; }

killer=
cleanup() {
  [ -n "$killer" ] && kill "$killer" 2>/dev/null
  bash scripts/cluster.sh stop >/dev/null 2>&1 || echo "scripts/cluster.sh stop failed for $CORVANTIS_CLUSTER_DIR" >&2
  return 0
}
trap cleanup EXIT

# A cluster left running in the folder (an earlier run cut short) started
# PostgreSQL without the settings above: a fresh start.
bash scripts/cluster.sh stop >/dev/null 2>&1 || true
bash scripts/cluster.sh "$servers"
# "server INDEX PID PORT METRICS_PORT" per server in the cluster's state file.
mapfile -t server_lines < <(awk '$1 == "server"' "$CORVANTIS_CLUSTER_DIR/cluster.state")
[ "${#server_lines[@]}" -eq "$servers" ] || { echo "the cluster's state file lists ${#server_lines[@]} servers, not $servers" >&2; exit 1; }

top_queries=yes
if ! sql -c 'CREATE EXTENSION IF NOT EXISTS pg_stat_statements' -c 'SELECT pg_stat_statements_reset()' >/dev/null 2>&1; then
  top_queries=
  echo "pg_stat_statements is not loaded in $pgdir: no top queries at the end" >&2
fi

pg_pid=$(head -n 1 "$pgdir/data/postmaster.pid")
haproxy_pid=$(awk '$1 == "haproxy" { print $2 }' "$CORVANTIS_CLUSTER_DIR/cluster.state")
pg_cpu0=$(family_cpu_seconds "$pg_pid")
haproxy_cpu0=$(cpu_seconds "$haproxy_pid")
declare -A cpu0
for line in "${server_lines[@]}"; do
  read -r _ i pid _ <<<"$line"
  cpu0[$i]=$(cpu_seconds "$pid")
done
echo "cluster: $servers servers behind HAProxy on port $CORVANTIS_PORT, PostgreSQL in $pgdir; work folder $work;" \
  "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The moment the riders begin: the city's first status line (its opening)
# plus the ramp, as the program computes it; a city minute lasts 1/pace.
ramp_of_args() {
  local consoles=1 ramp= pace=1 a
  while [ $# -gt 0 ]; do
    a=$1
    shift
    case "$a" in
      --consoles=*) consoles=${a#*=} ;;
      --consoles) consoles=$1; shift ;;
      --ramp-seconds=*) ramp=${a#*=} ;;
      --ramp-seconds) ramp=$1; shift ;;
      --pace=*) pace=${a#*=} ;;
      --pace) pace=$1; shift ;;
    esac
  done
  [ -n "$ramp" ] || ramp=$(awk -v n=$((drivers + riders + consoles)) 'BEGIN { r = n * 0.02; print (r > 120 ? 120 : r) }')
  echo "$ramp $pace"
}

# The leader's metrics port and index: the server whose gauge
# corvantis_sim_leader is 1; server 1 when no server shows the gauge.
leader_line() {
  local line i pid port mport value
  for line in "${server_lines[@]}"; do
    read -r _ i pid port mport <<<"$line"
    value=$(curl -s -m 5 "http://127.0.0.1:$mport/metrics" | awk '$1 == "corvantis_sim_leader" { print $2 }' || true)
    if [ "$value" = 1 ]; then
      echo "$line (its corvantis_sim_leader is 1)"
      return
    fi
  done
  echo "${server_lines[0]} (no server shows corvantis_sim_leader 1: the first server)"
}

city_err=$work/city-$label.err
kill_note=$work/kill-$label.txt
rm -f "$kill_note"
: >"$city_err"
if [ -n "$kill_at" ]; then
  read -r ramp pace < <(ramp_of_args "$@")
  (
    until grep -q 'opening\]' "$city_err" 2>/dev/null; do sleep 0.2; done
    sleep "$(awk -v r="$ramp" -v m="$kill_at" -v p="$pace" 'BEGIN { print r + m * 60 / p }')"
    read -r _ i pid _ _ why < <(leader_line)
    hwm=$(peak_rss_mb "$pid") cpu=$(cpu_seconds "$pid")
    kill -KILL "$pid"
    echo "killed server $i (pid $pid) with kill -9 at minute $kill_at of the run, $(date -u +%T) UTC, $why;" \
      "it had used ${cpu:-?} CPU s since it started and held at most ${hwm:-?} MB" >"$kill_note"
    echo >&2
    cat "$kill_note" >&2
  ) &
  killer=$!
fi

city_args=(--url "http://127.0.0.1:$CORVANTIS_PORT" --drivers "$drivers" --riders "$riders" --minutes "$minutes"
  --trips-per-minute "$tpm" --state "$work/city.state.json" --report "$work/report-$label.json" "$@")
status=0
"$platform/corvantis-city" "${city_args[@]}" 2> >(tee -a "$city_err" >&2) || status=$?
if [ -n "$killer" ]; then
  kill "$killer" 2>/dev/null || true
  wait "$killer" 2>/dev/null || true
  killer=
fi
[ "$status" -eq 0 ] || { echo "corvantis-city ended with status $status" >&2; exit "$status"; }

echo
city_summary "$work/report-$label.json"
if [ -n "$kill_at" ]; then
  if [ -s "$kill_note" ]; then cat "$kill_note"; else echo "no kill: the run ended before minute $kill_at"; fi
fi
echo "server processes (peak resident memory is VmHWM; CPU since the city started):"
for line in "${server_lines[@]}"; do
  read -r _ i pid port mport <<<"$line"
  hwm=$(peak_rss_mb "$pid") cpu=$(cpu_seconds "$pid")
  if [ -z "$cpu" ]; then
    echo "  server $i pid $pid port $port: ended (see the kill above, or $CORVANTIS_CLUSTER_DIR/server-$i.log)"
    continue
  fi
  role=$(curl -s -m 5 "http://127.0.0.1:$mport/metrics" |
    awk '$1 == "corvantis_sim_leader" { print ($2 == 1 ? "leader" : "not leader") }' || true)
  printf '  server %s pid %s port %s: peak resident %s MB, CPU %.1f s%s\n' "$i" "$pid" "$port" "$hwm" \
    "$(awk -v a="$cpu" -v b="${cpu0[$i]:-0}" 'BEGIN { print a - b }')" "${role:+ ($role at the end)}"
done
printf '  PostgreSQL (all its processes) CPU %.1f s; HAProxy CPU %.1f s\n' \
  "$(awk -v a="$(family_cpu_seconds "$pg_pid")" -v b="$pg_cpu0" 'BEGIN { print a - b }')" \
  "$(awk -v a="$(cpu_seconds "$haproxy_pid")" -v b="$haproxy_cpu0" 'BEGIN { print a - b }')"
if [ -n "$top_queries" ]; then
  echo
  echo "PostgreSQL's top queries by total time during the city (pg_stat_statements):"
  sql -P pager=off -P footer=off -c "
    SELECT calls, round(total_exec_time::numeric) AS total_ms, round(mean_exec_time::numeric, 3) AS mean_ms, rows,
           left(regexp_replace(query, '\s+', ' ', 'g'), 110) AS query
    FROM pg_stat_statements
    WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
    ORDER BY total_exec_time DESC LIMIT ${CITY_TOP_QUERIES:-15}" || echo "(pg_stat_statements could not be read)"
fi
echo "report: $work/report-$label.json; server logs: $CORVANTIS_CLUSTER_DIR/server-N.log"
