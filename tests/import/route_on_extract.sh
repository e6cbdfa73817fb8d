#!/usr/bin/env bash
# Imports the real extract into a temporary road data set and runs the routing
# comparison on it.   usage: route_on_extract.sh CORVANTIS_IMPORT UNIT_TESTS
set -euo pipefail
importer=$1
unit_tests=$2
extract=$(bash "$(dirname "$0")/../../scripts/fetch_extract.sh")
roads=$(mktemp --suffix=.json)
trap 'rm -f "$roads"' EXIT
"$importer" "$extract" -o "$roads" >/dev/null
CORVANTIS_TEST_ROADS=$roads "$unit_tests" --gtest_filter=LandmarkRouting.RoadsFromTheEnvironment --gtest_brief=1
