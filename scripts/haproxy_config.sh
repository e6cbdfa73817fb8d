#!/usr/bin/env bash
# Writes HAProxy's configuration for platform servers behind one address:
# DIR/haproxy.cfg and the JSON error answers HAProxy gives itself
# (DIR/errors/*.http). scripts/cluster.sh and the cluster tests both use it,
# so the tests run the configuration that users run.
#   scripts/haproxy_config.sh DIR PORT SERVER_PORT...
# HAProxy listens on 127.0.0.1:PORT and hands each request to the server
# with the fewest connections among those whose /api/health answers.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 DIR PORT SERVER_PORT..." >&2
  exit 2
fi
dir=$1
port=$2
shift 2
mkdir -p "$dir/errors"

# The platform's error envelope, as the servers answer it, for the answers
# that no server gave: none up (503), one that ended its answer early (502),
# or one silent for longer than the servers' own write timeout (504).
error_file() {  # status reason detail
  local body="{\"error\": \"SERVER\", \"detail\": \"$3\"}"
  printf 'HTTP/1.1 %s %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >"$dir/errors/$1.http"
}
error_file 502 "Bad Gateway" "a platform server ended its answer early"
error_file 503 "Service Unavailable" "no platform server is answering"
error_file 504 "Gateway Timeout" "a platform server did not answer in time"

{
  cat <<EOF
# Written by scripts/haproxy_config.sh: HAProxy in front of the platform's servers.
global
    # Two descriptors per connection (the app's, the server's): 9000 fit a
    # limit of 20000 open files. Where the limit is lower, HAProxy warns and
    # starts all the same.
    maxconn 9000
    no strict-limits
    # Answer bodies cross in kernel pipes (option splice-response below) of
    # 256 KiB: the console's overview, some 600 KB, in a few turns instead
    # of some 40 through the 16 KiB buffers.
    tune.pipesize 262144
    # HAProxy writes header names in lower case: the apps get the servers'
    # own spelling back (option h1-case-adjust-bogus-client below).
    h1-case-adjust server Server
    h1-case-adjust date Date
    h1-case-adjust content-type Content-Type
    h1-case-adjust content-length Content-Length
    h1-case-adjust x-content-type-options X-Content-Type-Options
    h1-case-adjust content-security-policy Content-Security-Policy
    h1-case-adjust cache-control Cache-Control
    h1-case-adjust connection Connection

defaults
    mode http
    # The apps poll every 1 to 2 s on keep-alive connections (nothing waits
    # on the server side): an idle connection is kept as long as the servers
    # keep theirs (75 s); a request's header and a silent answer get the
    # servers' 60 s.
    timeout connect 5s
    timeout http-request 60s
    timeout http-keep-alive 75s
    timeout client 75s
    timeout server 60s
    timeout queue 30s
    timeout check 5s
    # A request goes to another server only when it never reached one (a
    # server that has just ended refuses the connection): a write is never
    # sent twice.
    retries 2
    retry-on conn-failure
    option redispatch 1
    option splice-response
    errorfile 502 "$dir/errors/502.http"
    errorfile 503 "$dir/errors/503.http"
    errorfile 504 "$dir/errors/504.http"

frontend platform
    bind 127.0.0.1:$port
    option h1-case-adjust-bogus-client
    default_backend servers

backend servers
    balance leastconn
    option httpchk GET /api/health
    http-check expect status 200
EOF
  i=1
  for p in "$@"; do
    echo "    server s$i 127.0.0.1:$p check inter 1s fall 2 rise 1"
    i=$((i + 1))
  done
} >"$dir/haproxy.cfg"
