#!/usr/bin/env bash
# How much each way of telling the servers that accounts changed costs the
# writers of users, on a private PostgreSQL with durable commits: commits per
# second of single-row rating updates by CLIENTS sessions (default 8) while a
# session listens, for
#   none     - no trigger (the reference),
#   counter  - schema version 5's trigger: the count and the note of the
#              written account, in the writing transaction (what the servers use),
#   notify   - a statement trigger that sends NOTIFY.
#   bench/pg_change_signal.sh [SECONDS] [ROUNDS]     (default 20 s, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/pg_private.sh
seconds=${1:-20}
rounds=${2:-3}
work=$(mktemp -d /tmp/corvantis-change-signal-XXXXXX)
chmod a+rx "$work"
dir=$work/pg
trap 'pg_stop "$dir" immediate >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
pg_init "$dir"
pg_start "$dir" max_connections=50
pg_createdb "$dir"
uri=$(pg_uri "$dir")
pgbench=$(ls /usr/lib/postgresql/*/bin/pgbench | tail -n 1)
sql() { PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$uri" -c "$1"; }

sql "CREATE TABLE users (id BIGINT PRIMARY KEY, role TEXT, name TEXT, email TEXT, rating_sum BIGINT DEFAULT 0,
     rating_n BIGINT DEFAULT 0);
     INSERT INTO users (id, role, name, email) SELECT g, 'rider', 'n' || g, g || '@x' FROM generate_series(1, 3000) g;"
printf '%s\n' '\set id random(1, 3000)' \
  'UPDATE users SET rating_sum = rating_sum + 4, rating_n = rating_n + 1 WHERE id = :id;' >"$work/rate.sql"
chmod a+r "$work/rate.sql"

# The servers' trigger, as schema version 5 writes it (server/store/schema.cpp).
counter=$(sed -n '/Migration{.version = 5/,/},$/p' server/store/schema.cpp |
  sed -nE 's/^ *"(.*)"(},)?$/\1/p' | sed -E 's/\\n$//; s/\\"/"/g' | tr '\n' ' ')
notify="CREATE OR REPLACE FUNCTION tell_users() RETURNS trigger LANGUAGE plpgsql AS \$c\$
  BEGIN PERFORM pg_notify('users', ''); RETURN NULL; END\$c\$;
  CREATE TRIGGER tell AFTER INSERT OR UPDATE OR DELETE ON users FOR EACH STATEMENT EXECUTE FUNCTION tell_users();"
unset_all="DROP TRIGGER IF EXISTS corvantis_users_written ON users;
  DROP TRIGGER IF EXISTS corvantis_users_truncated ON users; DROP TRIGGER IF EXISTS tell ON users;"

echo "commits/s of rating updates, ${CLIENTS:-8} sessions, $seconds s each, durable commits:"
for round in $(seq 1 "$rounds"); do
  for way in none counter notify; do
    sql "$unset_all"
    case $way in counter) sql "$counter" ;; notify) sql "$notify" ;; esac
    # A listening session, as each server would hold one.
    { echo "LISTEN users;"; sleep $((seconds + 2)); } | psql -X -q "$uri" >/dev/null 2>&1 &
    listener=$!
    out=$(pg_as_owner "$pgbench" -n -c "${CLIENTS:-8}" -j 2 -T "$seconds" -f "$work/rate.sql" "$uri" 2>&1)
    kill "$listener" 2>/dev/null || true
    wait "$listener" 2>/dev/null || true
    printf 'round %s  %-8s %8.0f commits/s  latency %s\n' "$round" "$way" \
      "$(sed -nE 's/^tps = ([0-9.]+).*/\1/p' <<<"$out")" "$(sed -nE 's/^latency average = //p' <<<"$out")"
  done
done
