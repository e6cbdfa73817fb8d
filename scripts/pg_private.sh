# shellcheck shell=bash
# A private PostgreSQL 15 in a folder of its own (sourced, not run): its data
# in DIR/data, its log in DIR/server.log and a Unix socket in DIR as its only
# way in (no TCP port), so the machine's own clusters are never touched. Run
# as root, the server runs as the `postgres` user, which must be able to reach
# DIR. The role and the database are both `corvantis`, trusted on the socket.
# Used by scripts/test_postgres.sh (the tests') and scripts/cluster.sh.
# Each function says what failed on standard error and returns non-zero.

PG_BIN=/usr/lib/postgresql/15/bin

pg_as_owner() {  # runs a command as the data's owner (postgres when root)
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_uri() {  # DIR: the URI the platform's servers connect with
  printf 'postgresql://corvantis@/corvantis?host=%s\n' "$1"
}

pg_running() {  # DIR: whether its server runs
  [ -d "$1/data" ] && pg_as_owner "$PG_BIN/pg_ctl" -D "$1/data" status >/dev/null 2>&1
}

pg_pid() {  # DIR: the pid of its server (empty when it does not run)
  [ -r "$1/data/postmaster.pid" ] && pg_running "$1" && head -n 1 "$1/data/postmaster.pid"
}

pg_init() {  # DIR: a new cluster in DIR (which must not hold one yet)
  local dir=$1
  if [ ! -x "$PG_BIN/initdb" ]; then
    echo "PostgreSQL: $PG_BIN/initdb is missing (Debian package postgresql-15)" >&2
    return 1
  fi
  # The socket's path, DIR/.s.PGSQL.5432, must fit the system's 107 bytes.
  if [ ${#dir} -gt 90 ]; then
    echo "PostgreSQL: the folder's path is too long for its socket (at most 90 characters): $dir" >&2
    return 1
  fi
  mkdir -p "$dir" || return 1
  if [ "$(id -u)" = 0 ]; then chown postgres: "$dir" || return 1; fi
  if ! pg_as_owner test -w "$dir"; then
    echo "PostgreSQL: the postgres user cannot write $dir (a folder it can reach is needed)" >&2
    return 1
  fi
  pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U corvantis --auth=trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
}

pg_start() {  # DIR [NAME=VALUE...]: starts it with those settings, waits until it takes connections
  local dir=$1 opts setting
  shift
  opts="-k '$dir' -c listen_addresses=''"
  for setting in "$@"; do opts+=" -c $setting"; done
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$opts" start >/dev/null ||
    { echo "PostgreSQL did not start; the end of $dir/server.log:" >&2; tail -n 20 "$dir/server.log" >&2; return 1; }
}

pg_createdb() {  # DIR: the database `corvantis` (once, after the first start)
  pg_as_owner "$PG_BIN/createdb" -h "$1" -U corvantis corvantis
}

pg_stop() {  # DIR [MODE]: stops it (fast: ends the sessions, keeps every commit); nothing when it does not run
  [ -d "$1/data" ] || return 0
  pg_running "$1" || return 0
  pg_as_owner "$PG_BIN/pg_ctl" -D "$1/data" -m "${2:-fast}" -w -t 60 stop >/dev/null ||
    { echo "PostgreSQL in $1 did not stop" >&2; return 1; }
}
