#!/usr/bin/env bash
# A private PostgreSQL 15 for the tests (scripts/pg_private.sh): in a folder
# of its own, listening only on a Unix socket in that folder; the machine's
# own clusters are not touched. Run as root it runs the server as the
# `postgres` user.
#   scripts/test_postgres.sh start DIR   - a new one; prints the connection URI on stdout
#   scripts/test_postgres.sh stop DIR    - stops it and removes DIR
#   scripts/test_postgres.sh down DIR    - stops it, keeping its data (a restart's first half)
#   scripts/test_postgres.sh up DIR      - starts it again on its data (when it does not run)
set -euo pipefail
. "$(dirname "$0")/pg_private.sh"
cmd=${1:-}
dir=${2:-}
usage() {
  echo "usage: $0 start|stop|down|up DIR" >&2
  exit 2
}
[ -n "$cmd" ] && [ -n "$dir" ] || usage

# Tests only: no durability needed, so no waits on the disk.
settings=(fsync=off synchronous_commit=off full_page_writes=off max_connections=200)

case "$cmd" in
  start)
    # What an earlier run left behind (one that was killed) goes first.
    pg_stop "$dir" immediate >/dev/null 2>&1 || true
    rm -rf "$dir"
    pg_init "$dir"
    pg_start "$dir" "${settings[@]}"
    pg_createdb "$dir"
    pg_uri "$dir"
    ;;
  stop)
    pg_stop "$dir" >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  down) pg_stop "$dir" ;;
  up) pg_running "$dir" || pg_start "$dir" "${settings[@]}" ;;
  *) usage ;;
esac
