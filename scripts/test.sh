#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the server's unit and
# HTTP-level tests, the browser tests and the launch-script tests all run
# against the AddressSanitizer+UBSan build, and every answer the server tests
# receive is then checked against docs/openapi.yaml; the Windows delivery tests build
# their own programs with mingw-w64 and run them under Wine.
#
# The two builds run side by side, and each suite starts as soon as what it
# needs is built: the suites spend much of their time waiting on servers,
# browsers and Wine, so together they finish in little more than the longest
# one alone. Each suite keeps its own log; the reports follow in a fixed order
# once all have ended, and a line says when each one ends.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test || exit 1

jobs=$(nproc)
passed=0
failed=0
status=0
log=$(mktemp -d)
started=$SECONDS

elapsed() { printf '%dm%02ds' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

# Ends a process and everything it started (builds, servers, browsers). Each
# process is frozen before its children are looked up, so none of them can
# start another one (a test runner its next test) while the tree is ended.
stop_tree() {
  local child
  kill -STOP "$1" 2>/dev/null || return 0
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do stop_tree "$child"; done
  kill -TERM "$1" 2>/dev/null
  kill -CONT "$1" 2>/dev/null
}
running=()
stop_all() { local p; for p in "${running[@]}"; do stop_tree "$p"; done; }
trap 'stop_all; rm -rf "$log"' EXIT
trap 'exit 130' INT TERM

count_ctest() {  # adds the counts of ctest's closing line in $1
  local line
  line=$(grep -E '% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  else
    failed=$((failed + 1))  # ctest ended before its summary
  fi
}

count_plain() {  # adds the counts of a closing "N passed, N failed" line in $1
  local line
  line=$(grep -E '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^([A-Za-z]+: )?([0-9]+) passed.*/\2/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    failed=$((failed + 1))  # the suite ended before its tally
  fi
}

platform="$PWD/build/asan/platform"
declare -A suite_of=() rc_of=()
start_suite() {  # name command...: runs in the background, output to $log/name.txt
  local name=$1
  shift
  "$@" >"$log/$name.txt" 2>&1 &
  suite_of[$!]=$name
  running+=("$!")
}

echo "== building the server and its tests (AddressSanitizer + UBSan) and, beside them, the Windows programs"
{ cmake --preset asan -DCORVANTIS_BENCH=ON && cmake --build --preset asan -j"$jobs"; } >"$log/build-asan.txt" 2>&1 &
asan_build=$!
bash tests/installer/run.sh --build-only >"$log/build-windows.txt" 2>&1 &
windows_build=$!
running+=("$asan_build" "$windows_build")

# Until every build and suite has ended: start what a finished build allows.
# The Windows delivery tests start with the Windows build and wait for the
# Linux one only where they use its platform folder.
windows_built=0
builds=("$asan_build" "$windows_build")
while [ "${#builds[@]}" -gt 0 ] || [ "${#suite_of[@]}" -gt "${#rc_of[@]}" ]; do
  waiting=("${builds[@]}")
  for pid in "${!suite_of[@]}"; do [ -n "${rc_of[$pid]:-}" ] || waiting+=("$pid"); done
  ended=
  wait -n -p ended "${waiting[@]}"
  rc=$?
  [ -n "$ended" ] || continue
  if [ "$ended" = "$asan_build" ]; then
    if [ "$rc" -ne 0 ]; then
      tail -n 40 "$log/build-asan.txt"
      echo "the build failed"
      exit 1
    fi
    : >"$log/linux-built"
    echo "$(elapsed) built the server; starting the server tests and the browser tests"
    start_suite server env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      CORVANTIS_ANSWER_LOG="$log/answers.jsonl" ctest --preset asan -j4
    start_suite web env CORVANTIS_PLATFORM="$platform" bash tests/web/run.sh
  elif [ "$ended" = "$windows_build" ]; then
    if [ "$rc" -eq 0 ]; then
      windows_built=1
      echo "$(elapsed) built the Windows programs; starting the Windows delivery tests"
      start_suite installer env CORVANTIS_PLATFORM="$platform" CORVANTIS_PLATFORM_READY="$log/linux-built" \
        bash tests/installer/run.sh --no-build
    else
      echo "$(elapsed) the Windows build failed"
    fi
  else
    rc_of[$ended]=$rc
    name=${suite_of[$ended]}
    if [ "$rc" -eq 0 ]; then echo "$(elapsed) $name tests ended"; else echo "$(elapsed) $name tests ended with failures"; fi
    # Every answer the server tests received, against docs/openapi.yaml.
    if [ "$name" = server ]; then
      echo "$(elapsed) checking the answers of the server tests against the API's description"
      start_suite openapi bash tests/openapi/run.sh build/asan/openapi.json "$log/answers.jsonl"
    fi
  fi
  remaining=()
  for pid in "${builds[@]}"; do [ "$pid" = "$ended" ] || remaining+=("$pid"); done
  builds=("${remaining[@]}")
done
running=()

report() {  # title name counter
  local pid
  echo "== $1"
  for pid in "${!suite_of[@]}"; do
    [ "${suite_of[$pid]}" = "$2" ] || continue
    if [ "${rc_of[$pid]}" -ne 0 ]; then
      status=1
      cat "$log/$2.txt"
    elif [ "$2" = server ]; then
      tail -n 3 "$log/$2.txt"
    else
      tail -n 5 "$log/$2.txt"
    fi
    "$3" "$log/$2.txt"
  done
}
report "server tests (AddressSanitizer + UBSan)" server count_ctest
report "the API's description (tests/openapi)" openapi count_plain
report "tests/web" web count_plain
if [ "$windows_built" -eq 1 ]; then
  report "tests/installer" installer count_plain
else
  echo "== tests/installer"
  cat "$log/build-windows.txt"
  count_plain "$log/build-windows.txt"
  status=1
fi

echo "all ended in $(elapsed)"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
