#!/usr/bin/env bash
# Puts the small real OpenStreetMap extract that the import tests and
# benchmarks use (Liechtenstein, 2013-08-03, (c) OpenStreetMap contributors,
# ODbL) into DEST_DIR and prints its path on standard output. It comes from
# the test data of Debian's osm2pgsql source package and is never committed.
#   scripts/fetch_extract.sh [DEST_DIR]     (default ~/.cache/corvantis)
# A second call finds the file in DEST_DIR and prints its path at once.
# Exits 1 with a message on standard error when the file cannot be had.
set -euo pipefail
name=liechtenstein-2013-08-03.osm.pbf
sha256=edb2b075be057662691fc343abed4ed58f139dd7c501c243197640fcb3ea82d4
dest=${1:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/corvantis}
out=$dest/$name

fail() {
  echo "fetch_extract: $*" >&2
  exit 1
}

[ -s "$out" ] && { echo "$out"; exit 0; }
mkdir -p "$dest" || fail "cannot create $dest"

# One fetch at a time per folder: tests that need the file may start together.
exec 9>"$dest/.fetch.lock"
flock 9
[ -s "$out" ] && { echo "$out"; exit 0; }

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# apt-get source needs a deb-src entry.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat >/etc/apt/sources.list.d/corvantis-deb-src.sources <<'SRC' || fail "cannot add a deb-src entry (run as root)"
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_get update -qq >&2 || fail "apt-get update failed"
fi

work=$(mktemp -d "$dest/.fetch-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt_get source --download-only -qq osm2pgsql >/dev/null 2>"$work/apt.err") \
  || fail "could not download Debian's osm2pgsql source package: $(tail -n 3 "$work/apt.err")"
orig=$(find "$work" -maxdepth 1 -name 'osm2pgsql_*.orig.tar.*' | head -n 1)
[ -n "$orig" ] || fail "the osm2pgsql source package has no upstream archive"
tar -xf "$orig" -C "$work" --wildcards "*/tests/data/$name" 2>/dev/null \
  || fail "$(basename "$orig") holds no tests/data/$name"
got=$(find "$work" -path "*/tests/data/$name" | head -n 1)
echo "$sha256  $got" | sha256sum -c --quiet - >/dev/null 2>&1 \
  || fail "$name has an unexpected SHA-256: $(sha256sum "$got" | cut -d' ' -f1)"
mv "$got" "$out.tmp"
mv "$out.tmp" "$out"
echo "$out"
