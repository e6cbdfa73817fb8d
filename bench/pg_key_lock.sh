#!/usr/bin/env bash
# What numbering new rows across processes costs on PostgreSQL: transactions
# that each insert one audit row (as nearly every step ends), from several
# connections at once, numbered by the highest id plus one with the table's
# advisory lock held to the commit (what the server does), against the same
# trigger without the lock (which two processes would break) and against a
# sequence, in the same run on a private PostgreSQL (scripts/test_postgres.sh,
# which runs without waits on the disk: with them, each turn would also hold
# its commit's flush).
#   bench/pg_key_lock.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
dir=$(mktemp -d /tmp/corvantis-pg-bench.XXXXXX)
chmod 755 "$dir"  # the server may run as another user (postgres, when root)
trap 'bash scripts/test_postgres.sh stop "$dir/pg"' EXIT
bash scripts/test_postgres.sh start "$dir/pg" >/dev/null
host="$dir/pg"
psql -q -h "$host" -U corvantis corvantis >/dev/null <<'SQL'
CREATE TABLE locked (id BIGINT PRIMARY KEY, actor BIGINT, action TEXT, at DOUBLE PRECISION);
CREATE TABLE unlocked (LIKE locked INCLUDING ALL);
CREATE TABLE sequenced (id BIGSERIAL PRIMARY KEY, actor BIGINT, action TEXT, at DOUBLE PRECISION);
CREATE FUNCTION key_locked() RETURNS trigger LANGUAGE plpgsql AS $k$BEGIN IF NEW.id IS NULL THEN
  PERFORM pg_advisory_xact_lock(8791, 1); SELECT coalesce(max(id), 0) + 1 INTO NEW.id FROM locked; END IF; RETURN NEW; END$k$;
CREATE FUNCTION key_unlocked() RETURNS trigger LANGUAGE plpgsql AS $k$BEGIN IF NEW.id IS NULL THEN
  SELECT coalesce(max(id), 0) + 1 INTO NEW.id FROM unlocked; END IF; RETURN NEW; END$k$;
CREATE TRIGGER k BEFORE INSERT ON locked FOR EACH ROW EXECUTE FUNCTION key_locked();
CREATE TRIGGER k BEFORE INSERT ON unlocked FOR EACH ROW EXECUTE FUNCTION key_unlocked();
SQL
for table in locked unlocked sequenced; do
  printf 'BEGIN;\nINSERT INTO %s(actor, action, at) VALUES (1, '"'"'x'"'"', 0);\nCOMMIT;\n' "$table" >"$dir/$table.sql"
done
echo "$secs s per run"
for clients in 1 2 8; do
  for table in locked unlocked sequenced; do
    out=$(pgbench -n -h "$host" -U corvantis -c "$clients" -j "$clients" -T "$secs" -f "$dir/$table.sql" corvantis 2>&1 || true)
    tps=$(awk '/^tps/ {printf "%.0f", $3; exit}' <<<"$out")
    # a connection whose insert took an id another had taken stops (pgbench aborts it)
    stopped=$(grep -c 'aborted in command' <<<"$out" || true)
    printf '%2d connections  %-10s %8s tx/s  %s\n' "$clients" "$table" "${tps:-?}" \
      "$([ "$stopped" -gt 0 ] && echo "($stopped connections stopped by a duplicate id)")"
  done
done
