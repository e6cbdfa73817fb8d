#!/usr/bin/env bash
# Checks docs/openapi.yaml: the OpenAPI linter (Redocly, rules in
# redocly.yaml), then every answer the server tests recorded against the
# document (validate.mjs).
#   bash tests/openapi/run.sh DOCUMENT.json ANSWERS.jsonl
# DOCUMENT.json is the document as the build made it (build/<preset>/openapi.json);
# ANSWERS.jsonl the answers the route and HTTP tests wrote with
# CORVANTIS_ANSWER_LOG set. Prints "N passed, N failed" as its last line and
# exits non-zero on any failure.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
if [ $# -ne 2 ]; then
  echo "usage: bash tests/openapi/run.sh DOCUMENT.json ANSWERS.jsonl" >&2
  exit 2
fi
document="$(realpath "$1")"
answers="$(realpath "$2")"
cd "$here"
npm ci --silent --no-audit --no-fund || exit 1

passed=0
failed=0
echo "== the linter"
if npx --no-install redocly lint "$repo/docs/openapi.yaml" --config redocly.yaml --format=stylish 2>&1 | grep -v '[║╔╚]'; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== the answers against the document"
if [ ! -s "$answers" ]; then
  echo "no answers recorded in $answers"
  failed=$((failed + 1))
else
  out="$(node validate.mjs "$document" "$answers")"
  status=$?
  echo "$out"
  line="$(tail -n 1 <<<"$out")"
  if [[ "$line" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  fi
  [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
