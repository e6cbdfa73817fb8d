#!/usr/bin/env bash
# Installs what is missing, builds the release server and starts it on port
# 8791 (CORVANTIS_PORT overrides) in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake --preset release -DCORVANTIS_TESTS=OFF -DCORVANTIS_BENCH=OFF >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
exec build/release/platform/corvantis-server
