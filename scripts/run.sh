#!/usr/bin/env bash
# Installs what is missing, builds the release server and starts it on port
# 8791 (CORVANTIS_PORT overrides) in the foreground. Each stage says what it
# is doing; a stage that fails shows the end of its output.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT

stage() {  # description command...: runs the command quietly, shows the tail on failure
  local what=$1
  shift
  echo "== $what"
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "failed: $what (the lines above are the end of its output)" >&2
    exit 1
  fi
}

stage "installing missing Debian packages (the first run takes a few minutes)" bash scripts/deps.sh run
stage "configuring the release build" cmake --preset release -DCORVANTIS_TESTS=OFF -DCORVANTIS_BENCH=OFF
stage "building the server (the first build takes a few minutes)" cmake --build --preset release -j"$(nproc)"
rm -f "$log"
echo "== starting the platform: http://127.0.0.1:${CORVANTIS_PORT:-8791}/rider, /driver, /console (Ctrl-C stops it)"
exec build/release/platform/corvantis-server
