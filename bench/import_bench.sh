#!/usr/bin/env bash
# Import and start-up on the real extract (Liechtenstein, fetched by
# scripts/fetch_extract.sh), each repeated, as min / median / max:
#  - corvantis-import: wall time and peak resident memory, against the
#    targets of 2 s and 10 times the input's size; beside it the program's
#    own floor (peak memory of --version) and, when osmium-tool is
#    installed, `osmium fileinfo -e` reading every object of the same file
#    once as a reference;
#  - corvantis-server: exec to the start-up line with an existing database,
#    on the extract and on the shipped town, against the target of 300 ms.
#   bench/import_bench.sh [runs] [build-dir]
# Needs /usr/bin/time (package time), python3 and a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
platform=${2:-build/release}/platform
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

extract=$(bash scripts/fetch_extract.sh)
input_bytes=$(stat -c %s "$extract")

# min / median / max of the numbers on stdin, one a line.
summary() {
  sort -g | awk '{v[NR] = $1} END {printf "min %s  median %s  max %s", v[1], v[int((NR + 1) / 2)], v[NR]}'
}

# Runs a command `runs` times under /usr/bin/time; leaves seconds in
# $work/secs and peak kB in $work/kb.
measure() {
  : >"$work/secs"
  : >"$work/kb"
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/one" "$@" >/dev/null 2>&1
    awk '{print $1 >> "'"$work/secs"'"; print $2 >> "'"$work/kb"'"}' "$work/one"
  done
}

echo "input: $extract ($input_bytes bytes), $runs runs each"
measure "$platform/corvantis-import" "$extract" -o "$work/li.json"
echo "corvantis-import time (s):      $(summary <"$work/secs")   target <= 2"
echo "corvantis-import peak RSS (kB): $(summary <"$work/kb")   target <= $((input_bytes * 10 / 1024))"
median_kb=$(sort -g "$work/kb" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
echo "  = $(awk -v k="$median_kb" -v b="$input_bytes" 'BEGIN {printf "%.1f", k * 1024 / b}') x the input (median)"
measure "$platform/corvantis-import" --version
echo "  the program's floor, --version (kB): $(summary <"$work/kb")"
if command -v osmium >/dev/null; then
  measure osmium fileinfo -e "$extract"
  echo "reference osmium fileinfo -e time (s): $(summary <"$work/secs")"
  echo "reference osmium fileinfo -e peak RSS (kB): $(summary <"$work/kb")"
fi
echo "data set: $(stat -c %s "$work/li.json") bytes, $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["nodes"]), "nodes,", len(d["edges"]), "edges")' "$work/li.json")"

# Start-up: exec to the start-up line, the database made by a first start.
startup() {  # label roads-file-or-empty
  python3 - "$platform/corvantis-server" "$work/$1.db" "$2" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, time
server, db, roads, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
env = dict(os.environ, CORVANTIS_DB=db)
if roads:
    env["CORVANTIS_ROADS"] = roads
ms = []
for i in range(runs + 1):
    env["CORVANTIS_PORT"] = str(free_port())
    t0 = time.perf_counter()
    p = subprocess.Popen([server], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = p.stdout.readline()
    t1 = time.perf_counter()
    p.kill(); p.wait()
    if b"listening" not in line:
        sys.exit("the server did not start")
    if i:  # the first start made the database
        ms.append((t1 - t0) * 1000)
ms.sort()
print(f"min {ms[0]:.1f}  median {statistics.median(ms):.1f}  max {ms[-1]:.1f}")
PY
}
echo "server start-up on the extract (ms):       $(startup extract "$work/li.json")   target <= 300"
echo "server start-up on the shipped town (ms):  $(startup town "")"
