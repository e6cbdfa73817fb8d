#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the server's unit and
# HTTP-level tests, the browser tests and the launch-script tests all run
# against the AddressSanitizer+UBSan build; the Windows delivery tests build
# their own programs with mingw-w64 and run them under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test || exit 1

jobs=$(nproc)
passed=0
failed=0
status=0

count_ctest() {  # adds the counts of ctest's closing line in $1
  local line
  line=$(grep -E '% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
}

count_plain() {  # adds the counts of a closing "N passed, N failed" line in $1
  local line
  line=$(grep -E '^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^([A-Za-z]+: )?([0-9]+) passed.*/\2/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  fi
}

log=$(mktemp -d)

echo "== build (asan)"
{ cmake --preset asan -DCORVANTIS_BENCH=ON && cmake --build --preset asan -j"$jobs"; } >"$log/build-asan.txt" 2>&1 \
  || { tail -n 40 "$log/build-asan.txt"; exit 1; }

echo "== server tests (AddressSanitizer + UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan >"$log/ctest.txt" 2>&1 || status=1
if [ $status -ne 0 ]; then cat "$log/ctest.txt"; else tail -n 3 "$log/ctest.txt"; fi
count_ctest "$log/ctest.txt"

for suite in tests/web tests/installer; do
  if [ -x "$suite/run.sh" ] || [ -f "$suite/run.sh" ]; then
    echo "== $suite"
    if ! CORVANTIS_PLATFORM="$PWD/build/asan/platform" bash "$suite/run.sh" >"$log/suite.txt" 2>&1; then
      status=1
      cat "$log/suite.txt"
    else
      tail -n 5 "$log/suite.txt"
    fi
    count_plain "$log/suite.txt"
  fi
done

rm -rf "$log"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
