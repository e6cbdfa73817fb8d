#!/bin/sh
# Opens the Corvantis platform: starts the server from this folder unless it
# already answers on 127.0.0.1:$CORVANTIS_PORT (default 8791), then opens the
# rider app, the driver app and the dispatch console in the browser.
cd "$(dirname "$0")" || exit 1
PORT=${CORVANTIS_PORT:-8791}
HEALTH="http://127.0.0.1:$PORT/api/health"

# Succeeds only for a 2xx answer (after redirects) within 2 seconds.
probe() {
  if command -v curl >/dev/null 2>&1; then
    code=$(curl -s -L -o /dev/null --max-time 2 -w '%{http_code}' "$HEALTH" 2>/dev/null)
    case $code in 2[0-9][0-9]) return 0 ;; *) return 1 ;; esac
  else
    # wget fails on 4xx/5xx answers and follows redirects by itself.
    wget -q -O /dev/null -T 2 -t 1 "$HEALTH" 2>/dev/null
  fi
}

if ! probe; then
  nohup ./corvantis-server >corvantis-server.log 2>&1 &
  i=0
  while [ "$i" -lt 12 ]; do
    sleep 0.5
    if probe; then break; fi
    i=$((i + 1))
  done
fi

browser=
for b in xdg-open firefox chromium google-chrome; do
  if command -v "$b" >/dev/null 2>&1; then
    browser=$b
    break
  fi
done
if [ -n "$browser" ]; then
  for page in rider driver console; do
    "$browser" "http://127.0.0.1:$PORT/$page" >/dev/null 2>&1 &
  done
fi

echo "Corvantis v0 is running at http://127.0.0.1:$PORT (rider: /rider, driver: /driver, console: /console)"
