#!/usr/bin/env bash
# GET /api/positions under wrk with 1,000 online drivers (64 connections).
# When nginx is installed, the same answer bytes served by nginx as a static
# file (sendfile on) are measured too: the ceiling of this machine for
# answers of that size.
#   bench/positions_wrk.sh [seconds] [build-dir]
# Needs wrk, curl and python3, and a built platform folder.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
platform=${2:-build/release}/platform
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source bench/common.sh
port=$(free_port)
CORVANTIS_PORT=$port CORVANTIS_DB=$work/bench.db "$platform/corvantis-server" >"$work/out" 2>"$work/err" &
server=$!
wait_listening "$work/out" "$server" "$work/err"

token=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | token_of)
admin=$(curl -s -X POST "127.0.0.1:$port/api/login" \
  -d '{"email":"admin@corvantis.local","password":"ResetNow!7381"}' | token_of)

# 1,000 online, subscribed drivers spread over the town, written straight into
# the file before the first positions request (a fixture no route offers).
python3 - "$work/bench.db" <<'PY'
import random, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
random.seed(1)
now = time.time()
with db:
    for i in range(1000):
        uid = db.execute("INSERT INTO users(role, name, email, pw, rating_sum, rating_n, created) "
                         "VALUES ('driver', ?, ?, 'x', 0, 0, ?)", (f"Driver {i}", f"d{i}@bench", now)).lastrowid
        db.execute("INSERT INTO drivers(user_id, vehicle, plate, online, subscribed, lat, lon, heading, pos_at) "
                   "VALUES (?, 'Sedan', 'DEMO', 1, 1, ?, ?, ?, ?)",
                   (uid, random.uniform(39.160345, 39.185634), random.uniform(-77.209298, -77.178984),
                    random.uniform(0, 360), now))
PY

count=$(curl -s -H "Authorization: Bearer $token" "127.0.0.1:$port/api/positions" | grep -o '"driver_id"' | wc -l)
bytes=$(curl -s -H "Authorization: Bearer $token" "127.0.0.1:$port/api/positions" | wc -c)
echo "online drivers in the feed: $count, answer size: $bytes bytes"

run() {  # label url [token]
  local out args=()
  [ -n "${3:-}" ] && args=(-H "Authorization: Bearer $3")
  out=$(wrk -t2 -c64 -d"${secs}s" "${args[@]}" "$2")
  printf '%-34s %10s req/s   latency avg %s\n' "$1" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/Latency/ {print $2; exit}' <<<"$out")"
}
run "GET /api/positions (rider)" "http://127.0.0.1:$port/api/positions" "$token"
run "GET /api/positions (admin)" "http://127.0.0.1:$port/api/positions" "$admin"

if command -v nginx >/dev/null; then
  mkdir -p "$work/www"
  curl -s -H "Authorization: Bearer $token" "127.0.0.1:$port/api/positions" >"$work/www/positions.json"
  nport=$(free_port)
  start_nginx "$work" "$nport" "root $work/www;"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "127.0.0.1:$nport/positions.json")" = 200 ] ||
    { echo "nginx does not serve the file" >&2; exit 1; }
  run "nginx, the same bytes as a file" "http://127.0.0.1:$nport/positions.json"
fi
