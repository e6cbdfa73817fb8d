#!/usr/bin/env bash
# The platform past one process, on this machine, in one command: a private
# PostgreSQL in a folder of its own, N platform servers on it, each on a free
# local port with a metrics address, and HAProxy in front of them on
# 127.0.0.1:CORVANTIS_PORT (8791).
#   scripts/cluster.sh [N]      installs what is missing, builds the release
#                               server if it is not built, and starts N
#                               servers (2); a stopped cluster's data is reused
#   scripts/cluster.sh status   each process: pid, port and role
#   scripts/cluster.sh stop     stops them all; the data stays
# CORVANTIS_CLUSTER_DIR is the folder (as root /var/lib/corvantis/cluster,
# otherwise ~/.local/state/corvantis/cluster). CORVANTIS_CLUSTER_PG_SETTINGS
# holds further PostgreSQL settings, NAME=VALUE separated by spaces, for a
# start of PostgreSQL (bench/city_cluster.sh loads pg_stat_statements with
# shared_preload_libraries=pg_stat_statements). Other CORVANTIS_* settings
# reach every server as they are.
# Exit status: 0 done, 1 failure, 2 wrong usage; status: 3 when nothing runs.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
. scripts/pg_private.sh

me=cluster.sh
die() {
  echo "$me: $*" >&2
  exit 1
}
usage() {
  echo "usage: $me [N] | status | stop   (N: how many servers, 1 to 32; 2)" >&2
  exit 2
}

if [ "$(id -u)" = 0 ]; then
  default_dir=/var/lib/corvantis/cluster
else
  default_dir=${XDG_STATE_HOME:-$HOME/.local/state}/corvantis/cluster
fi
dir=$(realpath -m "${CORVANTIS_CLUSTER_DIR:-$default_dir}")
pgdir=$dir/pg
state=$dir/cluster.state
server_bin=$root/build/release/platform/corvantis-server
port=${CORVANTIS_PORT:-8791}
haproxy_bin=$(PATH=$PATH:/usr/sbin command -v haproxy || echo /usr/sbin/haproxy)

# ---- small helpers

alive() {  # PID NAME: whether PID runs the program NAME
  [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q -- "$2"
}

port_free() {  # PORT: whether 127.0.0.1:PORT can be listened on
  python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$1"
}

free_port() {  # a port of 127.0.0.1 that is free now and not in $taken (the caller adds it there)
  local p
  while :; do
    p=$(python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
    case " $taken " in *" $p "*) continue ;; esac
    echo "$p"
    return
  done
}

http_get() {  # URL: prints the body of a 200 answer; fails otherwise (5 s at most)
  python3 -c '
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=5) as r:
        sys.stdout.write(r.read().decode())
except Exception:
    sys.exit(1)' "$1"
}

state_field() {  # KEY FIELD [INDEX]: a field of the state file's line "KEY [INDEX] ..."
  [ -r "$state" ] || return 0
  if [ $# -eq 3 ]; then
    awk -v k="$1" -v i="$3" -v f="$2" '$1 == k && $2 == i { print $f }' "$state"
  else
    awk -v k="$1" -v f="$2" '$1 == k { print $f }' "$state"
  fi
}

role_of() {  # METRICS_PORT: leader, not leader or unknown, from the gauge corvantis_sim_leader
  local text value
  text=$(http_get "http://127.0.0.1:$1/metrics") || { echo "unknown (no metrics answer)"; return; }
  value=$(awk '$1 == "corvantis_sim_leader" { print $2 }' <<<"$text")
  case "$value" in
    1) echo leader ;;
    0) echo "not leader" ;;
    *) echo unknown ;;
  esac
}

stage_log=$(mktemp)
trap 'rm -f "$stage_log"' EXIT
stage() {  # description command...: runs the command quietly, shows the end of its output on failure
  local what=$1
  shift
  echo "== $what"
  if ! "$@" >"$stage_log" 2>&1; then
    tail -n 40 "$stage_log" >&2
    die "failed: $what (the lines above are the end of its output)"
  fi
}

# ---- stop

stop_cluster() {  # stops whatever of the cluster runs; the data stays
  local failed=0 pids=() pid i n
  n=$(awk '$1 == "server"' "$state" 2>/dev/null | wc -l)
  for ((i = 1; i <= n; i++)); do
    pid=$(state_field server 3 "$i")
    if alive "$pid" corvantis-server; then
      kill -TERM "$pid" && pids+=("$pid")
    fi
  done
  # A server finishes the requests under way first (CORVANTIS_STOP_SECONDS, 10 s).
  local bound=$((SECONDS + ${CORVANTIS_STOP_SECONDS:-10} + 20))
  for pid in "${pids[@]}"; do
    while alive "$pid" corvantis-server && [ $SECONDS -lt $bound ]; do sleep 0.2; done
    if alive "$pid" corvantis-server; then
      echo "$me: server pid $pid did not end after SIGTERM; ended with SIGKILL" >&2
      kill -KILL "$pid"
    fi
  done
  pid=$(state_field haproxy 2)
  if alive "$pid" haproxy; then
    kill -TERM "$pid"
    bound=$((SECONDS + 10))
    while alive "$pid" haproxy && [ $SECONDS -lt $bound ]; do sleep 0.2; done
    alive "$pid" haproxy && kill -KILL "$pid"
  fi
  pg_stop "$pgdir" || failed=1
  return $failed
}

cmd_stop() {
  if [ ! -r "$state" ] && ! pg_running "$pgdir"; then
    echo "no cluster runs from $dir"
    return 0
  fi
  stop_cluster || die "PostgreSQL in $pgdir did not stop (see $pgdir/server.log)"
  echo "stopped; the data stays in $dir (bash scripts/cluster.sh starts on it again)"
}

# ---- status

cmd_status() {
  if [ ! -r "$state" ]; then
    echo "no cluster was started from $dir"
    return 3
  fi
  local down=0 up=0 pid i n p m role
  printf '%-11s %s\n' folder "$dir"
  pid=$(pg_pid "$pgdir")
  if [ -n "$pid" ]; then
    printf '%-11s pid %-8s socket %s\n' postgresql "$pid" "$pgdir"
    up=$((up + 1))
  else
    printf '%-11s %-12s socket %s\n' postgresql "not running" "$pgdir"
    down=$((down + 1))
  fi
  n=$(awk '$1 == "server"' "$state" | wc -l)
  for ((i = 1; i <= n; i++)); do
    pid=$(state_field server 3 "$i")
    p=$(state_field server 4 "$i")
    m=$(state_field server 5 "$i")
    if alive "$pid" corvantis-server; then
      role=$(role_of "$m")
      printf '%-11s pid %-8s port %-6s metrics 127.0.0.1:%-6s %s\n' "server $i" "$pid" "$p" "$m" "$role"
      up=$((up + 1))
    else
      printf '%-11s %-12s port %-6s metrics 127.0.0.1:%s\n' "server $i" "not running" "$p" "$m"
      down=$((down + 1))
    fi
  done
  pid=$(state_field haproxy 2)
  p=$(state_field haproxy 3)
  if alive "$pid" haproxy; then
    printf '%-11s pid %-8s port %s (http://127.0.0.1:%s/)\n' haproxy "$pid" "$p" "$p"
    up=$((up + 1))
  else
    printf '%-11s %-12s port %s\n' haproxy "not running" "${p:-$port}"
    down=$((down + 1))
  fi
  [ "$down" -eq 0 ] && return 0
  [ "$up" -eq 0 ] && return 3
  return 1
}

# ---- start

start_server() {  # INDEX PORT METRICS_PORT: starts one server and waits until it listens
  local i=$1 p=$2 m=$3 pid offset bound
  local log=$dir/server-$i.log
  : >>"$log"
  offset=$(($(stat -c %s "$log") + 1))
  (
    cd "$dir" || exit 1
    CORVANTIS_DB=$(pg_uri "$pgdir") CORVANTIS_PORT=$p CORVANTIS_METRICS=127.0.0.1:$m exec setsid "$server_bin"
  ) >>"$log" 2>&1 </dev/null &
  pid=$!
  echo "server $i $pid $p $m" >>"$state"
  bound=$((SECONDS + 120))
  # The child is ours until it has ended: kill -0 holds before and after its exec.
  until tail -c "+$offset" "$log" | grep -q "listening on :$p "; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$me: server $i ended at start; the end of $log:" >&2
      tail -c "+$offset" "$log" | tail -n 20 >&2
      return 1
    fi
    if [ $SECONDS -ge $bound ]; then
      echo "$me: server $i (pid $pid) did not listen on port $p within 120 s; see $log" >&2
      kill -TERM "$pid"
      return 1
    fi
    sleep 0.2
  done
}

start_haproxy() {  # SERVER_PORT...: HAProxy on $port in front of them, once it answers
  local hdir=$dir/haproxy pid bound
  bash scripts/haproxy_config.sh "$hdir" "$port" "$@" || return 1
  "$haproxy_bin" -c -q -f "$hdir/haproxy.cfg" >"$hdir/haproxy.log" 2>&1 ||
    { cat "$hdir/haproxy.log" >&2; echo "$me: HAProxy refused its configuration $hdir/haproxy.cfg" >&2; return 1; }
  rm -f "$hdir/haproxy.pid"
  "$haproxy_bin" -f "$hdir/haproxy.cfg" -D -p "$hdir/haproxy.pid" >>"$hdir/haproxy.log" 2>&1 ||
    { tail -n 20 "$hdir/haproxy.log" >&2; echo "$me: HAProxy did not start" >&2; return 1; }
  pid=$(head -n 1 "$hdir/haproxy.pid" 2>/dev/null)
  echo "haproxy $pid $port" >>"$state"
  bound=$((SECONDS + 30))
  until http_get "http://127.0.0.1:$port/api/health" >/dev/null; do
    if [ $SECONDS -ge $bound ]; then
      echo "$me: HAProxy on port $port did not answer /api/health within 30 s; see $hdir/haproxy.log" >&2
      return 1
    fi
    sleep 0.2
  done
}

cmd_start() {
  local n=${1:-2} i p m taken="" ports=() pid
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le 32 ] || usage
  [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || die "CORVANTIS_PORT is not a port: $port"

  # One cluster per folder at a time.
  if [ -r "$state" ]; then
    while read -r kind a b _; do
      case "$kind" in
        server) alive "$b" corvantis-server && die "a cluster already runs from $dir (bash scripts/cluster.sh status; bash scripts/cluster.sh stop ends it)" ;;
        haproxy) alive "$a" haproxy && die "a cluster already runs from $dir (bash scripts/cluster.sh status; bash scripts/cluster.sh stop ends it)" ;;
      esac
    done <"$state"
  fi

  stage "installing missing Debian packages (the first run takes a few minutes)" bash scripts/deps.sh cluster
  port_free "$port" || die "port $port of 127.0.0.1 is taken (CORVANTIS_PORT chooses another)"
  if [ ! -x "$server_bin" ]; then
    stage "configuring the release build" cmake --preset release -DCORVANTIS_TESTS=OFF -DCORVANTIS_BENCH=OFF
    stage "building the server (the first build takes a few minutes)" cmake --build --preset release -j"$(nproc)"
  fi

  mkdir -p "$dir" || die "cannot make the folder $dir (CORVANTIS_CLUSTER_DIR chooses another)"
  # Each server holds a connection per thread at most (four per core).
  local connections=$((20 + n * (4 * $(nproc) + 8)))
  [ "$connections" -ge 100 ] || connections=100
  if [ ! -d "$pgdir/data" ]; then
    echo "== making a new PostgreSQL cluster in $pgdir"
    rm -f "$dir/pg.ready"
    pg_init "$pgdir" || die "could not make the PostgreSQL cluster in $pgdir"
  fi
  if ! pg_running "$pgdir"; then
    echo "== starting PostgreSQL"
    local pg_settings=()
    read -ra pg_settings <<<"${CORVANTIS_CLUSTER_PG_SETTINGS:-}"
    pg_start "$pgdir" "max_connections=$connections" "${pg_settings[@]}" || die "PostgreSQL did not start in $pgdir"
  fi
  if [ ! -e "$dir/pg.ready" ]; then
    pg_createdb "$pgdir" || die "could not make the database corvantis in $pgdir"
    touch "$dir/pg.ready"
  fi

  # The ports of the last start when they are still free, so that scrape
  # targets and bookmarks stay; new ones otherwise.
  local previous=$state.previous
  [ -r "$state" ] && mv "$state" "$previous"
  : >"$state"
  taken=" $port"
  for ((i = 1; i <= n; i++)); do
    p=$(state=$previous state_field server 4 "$i")
    m=$(state=$previous state_field server 5 "$i")
    if [ -z "$p" ] || [ -z "$m" ] || [[ " $taken " == *" $p "* ]] || [[ " $taken " == *" $m "* ]] ||
      ! port_free "$p" || ! port_free "$m"; then
      p=$(free_port)
      taken+=" $p"
      m=$(free_port)
      taken+=" $m"
    else
      taken+=" $p $m"
    fi
    echo "== starting server $i of $n on port $p"
    start_server "$i" "$p" "$m" || { stop_cluster; die "the cluster did not start (the data stays in $dir)"; }
    ports+=("$p")
  done
  rm -f "$previous"
  echo "== starting HAProxy on 127.0.0.1:$port"
  start_haproxy "${ports[@]}" || { stop_cluster; die "the cluster did not start (the data stays in $dir)"; }

  echo
  echo "the platform runs on http://127.0.0.1:$port/rider, /driver and /console"
  cmd_status | sed 's/^/  /'
  echo "logs: $dir/server-N.log, $pgdir/server.log; bash scripts/cluster.sh status | stop"
}

case "${1:-}" in
  status) [ $# -eq 1 ] || usage; cmd_status ;;
  stop) [ $# -eq 1 ] || usage; cmd_stop ;;
  -h | --help)
    sed -n '2,/^set -uo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    ;;
  "" | [0-9]*) [ $# -le 1 ] || usage; cmd_start "${1:-}" ;;
  *) usage ;;
esac
