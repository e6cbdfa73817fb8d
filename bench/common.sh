# Shared by the wrk scripts of this folder (sourced, not run).

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits until the server that wrote out (its standard output) says it is
# listening; when the server pid has ended first, shows err (its standard
# error) and ends the script.
wait_listening() {  # out pid err
  until grep -q listening "$1" 2>/dev/null; do
    kill -0 "$2" 2>/dev/null || { echo "the server ended before it listened:" >&2; cat "$3" >&2; exit 1; }
    sleep 0.05
  done
}

# The "token" member of a JSON answer on stdin.
token_of() { sed -E 's/.*"token": "([^"]+)".*/\1/'; }

# Starts a reference nginx (two workers, no access log) on 127.0.0.1:port
# with the given directives inside its server block; its pid file lands in
# work/nginx.pid for the caller's clean-up.
start_nginx() {  # work port server-directives
  chmod 755 "$1"  # nginx's workers run as another user
  cat >"$1/nginx.conf" <<CONF
worker_processes 2;
pid $1/nginx.pid;
error_log $1/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$2;
    $3
  }
}
CONF
  nginx -c "$1/nginx.conf"
  sleep 0.3
}

# CPU seconds (user and system) that a process has used so far; nothing when
# it has ended.
cpu_seconds() {  # pid
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.1f\n", ($12 + $13) / hz }' "/proc/$1/stat" 2>/dev/null || true
}

# CPU seconds of a process and of its children, those it has already waited
# for included (PostgreSQL's postmaster and its backends).
family_cpu_seconds() {  # pid
  local p
  { cat "/proc/$1/stat"; for p in $(pgrep -P "$1"); do cat "/proc/$p/stat"; done; } 2>/dev/null |
    awk -v hz="$(getconf CLK_TCK)" -v top="$1" '{ pid = $1; sub(/^.*\) /, ""); t += $12 + $13; if (pid == top) t += $14 + $15 }
      END { printf "%.1f\n", t / hz }'
}

# The most resident memory a process has held (VmHWM), in MB; nothing when it
# has ended.
peak_rss_mb() {  # pid
  awk '$1 == "VmHWM:" { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || true
}

# The run in a few lines, from corvantis-city's JSON report: requests and
# failed ones, trips settled, the worst route's p99.
city_summary() {  # report.json
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
q, t = r["requests"], r["trips"]
settled = t["requested"] - t["unsettled"]
every = "every trip settled" if t["unsettled"] == 0 else "%d NOT settled" % t["unsettled"]
worst = max(r["routes"], key=lambda e: e["p99_ms"], default=None)
print("summary: requests %d, failed %d; trips settled %d of %d (%s)" % (q["total"], q["failed"], settled, t["requested"], every))
if worst:
    print("worst p99: %.1f ms (%s, p50 %.1f ms, max %.1f ms, %d requests)" % (worst["p99_ms"], worst["route"], worst["p50_ms"], worst["max_ms"], worst["count"]))
PY
}
