#!/usr/bin/env bash
# Runs the web apps' unit tests and browser tests against the platform folder
# in CORVANTIS_PLATFORM (default build/release/platform), then prints
# "N passed, N failed" as its last line. Exits non-zero on any failure.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
export CORVANTIS_PLATFORM="${CORVANTIS_PLATFORM:-$repo/build/release/platform}"
# The browser is Debian's chromium; playwright must never fetch one.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

cd "$here"
if [ ! -x /usr/bin/chromium ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing chromium (Debian package)"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium; } >/dev/null
  else
    echo "chromium is missing: install the Debian package 'chromium'" >&2
    exit 1
  fi
fi

if [ -f package-lock.json ]; then
  npm ci --silent --no-audit --no-fund
else
  npm install --silent --no-audit --no-fund
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
# One file at a time: each browser test file runs its own server and browser.
node --test --test-concurrency=1 --test-reporter=tap unit/ e2e/ | tee "$log" || status=$?

passed="$(awk '/^# pass /{s+=$3} END{print s+0}' "$log")"
failed="$(awk '/^# fail /{s+=$3} END{print s+0}' "$log")"
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
