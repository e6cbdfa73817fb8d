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
