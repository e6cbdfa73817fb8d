#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
#   scripts/deps.sh run    - to build and run the server
#   scripts/deps.sh test   - to build and run every test
#   scripts/deps.sh cluster - to run several servers behind HAProxy (scripts/cluster.sh)
set -euo pipefail

run_pkgs=(g++ make cmake pkg-config python3 python3-yaml libboost1.81-dev libboost-json1.81-dev libsqlite3-dev libssl-dev libicu-dev)
# python3-yaml: the build turns docs/openapi.yaml into the JSON the server answers.
# corvantis-import: protozero and the compressions and XML of libosmium. The
# libosmium headers come from Debian's libosmium2-dev at configure time
# (importer/fetch_headers.sh): the package conflicts with libboost1.81-dev.
run_pkgs+=(libprotozero-dev zlib1g-dev libbz2-dev libexpat1-dev)
# prometheus: the metrics test scrapes a running server with a real one.
test_pkgs=(googletest libgtest-dev libbenchmark-dev chromium curl wget unicode-data prometheus)
# The PostgreSQL engine (CORVANTIS_DB=postgresql://...) talks to the database through libpq.
run_pkgs+=(libpq-dev)
# The route tests run on both engines: the test command starts a private PostgreSQL 15.
test_pkgs+=(postgresql-15)
# scripts/cluster.sh: a private PostgreSQL and HAProxy in front of the servers;
# the cluster tests run the same.
cluster_pkgs=(postgresql-15 haproxy)
test_pkgs+=(haproxy)

want=("${run_pkgs[@]}")
if [ "${1:-run}" = cluster ]; then want+=("${cluster_pkgs[@]}"); fi
if [ "${1:-run}" = test ]; then
  want+=("${test_pkgs[@]}")
  # Node.js may come from another packaging that bundles npm: ask for the
  # Debian packages only when the commands are missing.
  command -v node >/dev/null || want+=(nodejs)
  command -v npm >/dev/null || want+=(npm)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "deps.sh: missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another installation may hold the package lock: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
