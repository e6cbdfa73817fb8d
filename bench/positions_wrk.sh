#!/usr/bin/env bash
# GET /api/positions under wrk with 1,000 online drivers (64 connections).
#   bench/positions_wrk.sh [seconds] [build-dir]
# Needs wrk, curl and sqlite3, and a built platform folder.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
platform=${2:-build/release}/platform
work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
CORVANTIS_PORT=$port CORVANTIS_DB=$work/bench.db "$platform/corvantis-server" >"$work/out" 2>"$work/err" &
server=$!
until grep -q listening "$work/out" 2>/dev/null; do sleep 0.05; done

token=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"rider","email":"bench@x","password":"benchmark1"}' | sed -E 's/.*"token": "([^"]+)".*/\1/')
admin=$(curl -s -X POST "127.0.0.1:$port/api/login" \
  -d '{"email":"admin@corvantis.local","password":"ResetNow!7381"}' | sed -E 's/.*"token": "([^"]+)".*/\1/')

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

run() {  # label token
  local out
  out=$(wrk -t2 -c64 -d"${secs}s" -H "Authorization: Bearer $2" "http://127.0.0.1:$port/api/positions")
  printf '%-34s %10s req/s   latency avg %s\n' "$1" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/Latency/ {print $2; exit}' <<<"$out")"
}
run "GET /api/positions (rider)" "$token"
run "GET /api/positions (admin)" "$admin"
