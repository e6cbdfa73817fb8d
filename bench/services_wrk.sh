#!/usr/bin/env bash
# HTTP-level figures of the service routes under wrk, on loopback:
#   GET /api/airports?q=sea, GET /api/flights/search, GET /api/admin/overview
#   (5,000 accounts with 1,000 drivers, 60 trips) and GET /api/messages/<id>
#   (10,000 messages in the table).
#   bench/services_wrk.sh [seconds-per-run] [platform folder]
# Needs wrk, curl and sqlite3 and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
platform=${2:-build/release/platform}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

source bench/common.sh

port=$(free_port)
db=$work/bench.db
CORVANTIS_PORT=$port CORVANTIS_DB=$db "$platform/corvantis-server" >/dev/null 2>&1 &
for _ in $(seq 100); do curl -s "127.0.0.1:$port/api/health" >/dev/null && break; sleep 0.1; done

rider=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"rider","email":"bench@x","password":"benchmark1","name":"Bench"}' | token_of)
peer=$(curl -s -X POST "127.0.0.1:$port/api/register" \
  -d '{"role":"driver","email":"peer@x","password":"benchmark1","name":"Peer"}' | token_of)
admin=$(curl -s -X POST "127.0.0.1:$port/api/login" \
  -d '{"email":"admin@corvantis.local","password":"ResetNow!7381"}' | token_of)
rider_id=$(curl -s "127.0.0.1:$port/api/me" -H "Authorization: Bearer $rider" | sed -E 's/^\{"id": ([0-9]+).*/\1/')
peer_id=$(curl -s "127.0.0.1:$port/api/me" -H "Authorization: Bearer $peer" | sed -E 's/^\{"id": ([0-9]+).*/\1/')

# Up to 5,000 accounts (1,000 drivers), 60 trips, 10,000 messages (half of them
# between the rider and the peer), written beside the running server.
sqlite3 "$db" >/dev/null <<SQL
PRAGMA busy_timeout=5000;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5000 - (SELECT count(*) FROM users))
INSERT INTO users(role, name, email, pw, rating_sum, rating_n, created)
  SELECT CASE WHEN i <= 1000 - (SELECT count(*) FROM drivers) THEN 'driver' ELSE 'rider' END, 'User ' || i, 'user' || i || '@bench', 'x\$y', i % 7 * 5, i % 7, 0 FROM n;
INSERT INTO drivers(user_id, vehicle, plate, lat, lon, pos_at)
  SELECT id, 'Sedan', 'DEMO', 39.17, -77.19, 0 FROM users WHERE role = 'driver' AND id NOT IN (SELECT user_id FROM drivers);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 60)
INSERT INTO trips(rider_id, driver_id, status, p_lat, p_lon, d_lat, d_lon, created)
  SELECT $rider_id, $peer_id, 'COMPLETED', 39.17, -77.19, 39.18, -77.2, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10000)
INSERT INTO messages(frm, dst, body, at, trip_id)
  SELECT CASE WHEN i % 2 = 0 THEN $rider_id ELSE 100 + i % 500 END,
         CASE WHEN i % 2 = 0 THEN $peer_id ELSE 101 + i % 500 END, 'message ' || i, 0, NULL FROM n;
SQL
echo "accounts $(sqlite3 "$db" 'SELECT count(*) FROM users'), drivers $(sqlite3 "$db" 'SELECT count(*) FROM drivers'), trips $(sqlite3 "$db" 'SELECT count(*) FROM trips'), messages $(sqlite3 "$db" 'SELECT count(*) FROM messages')"

run() {  # label token path [connections]
  local out
  local conns=${4:-8}
  out=$(CV_TOKEN=$2 wrk -t"$(( conns < 2 ? conns : 2 ))" -c"$conns" -d"${secs}s" --latency -s bench/services_auth.lua "http://127.0.0.1:$port$3")
  printf '%-44s %10s req/s   median %8s   p99 %8s\n' "$1" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

run "GET /api/airports?q=sea" "$rider" "/api/airports?q=sea"
run "GET /api/airports (first 25)" "$rider" "/api/airports"
run "GET /api/flights/search?from=iad&to=lax&date=" "$rider" "/api/flights/search?from=iad&to=lax&date=2026-11-20"
run "GET /api/admin/overview (1 connection)" "$admin" "/api/admin/overview" 1
run "GET /api/admin/overview" "$admin" "/api/admin/overview"
run "GET /api/messages/<peer> (1 connection)" "$rider" "/api/messages/$peer_id" 1
run "GET /api/messages/<peer>" "$rider" "/api/messages/$peer_id"
