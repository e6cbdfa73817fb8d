#!/usr/bin/env bash
# Puts the SQLite amalgamation (sqlite3.c, sqlite3.h) made from Debian's
# sqlite3 source package into DEST, for the Windows build of the server: the
# same 3.40.1 release that the Linux build links from libsqlite3-dev.
#   fetch_sqlite.sh DEST
set -euo pipefail
dest=$1
want=3.40.1
[ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# apt-get source needs a deb-src entry and dpkg-source; tclsh makes the amalgamation.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat >/etc/apt/sources.list.d/corvantis-deb-src.sources <<'SRC'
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
  apt_get update -qq
fi
for p in dpkg-dev tcl gcc make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || apt_get install -y -qq --no-install-recommends "$p" >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt_get source -qq sqlite3 >/dev/null 2>&1 || apt_get source sqlite3
src=$(find . -maxdepth 1 -type d -name "sqlite3-$want*" | head -n 1)
if [ -z "$src" ]; then
  echo "fetch_sqlite: the sqlite3 source package is not version $want" >&2
  exit 1
fi
cd "$src"
./configure --quiet >/dev/null
make -s sqlite3.c >/dev/null
grep -q "#define SQLITE_VERSION *\"$want\"" sqlite3.h
mkdir -p "$dest"
cp sqlite3.c sqlite3.h "$dest/"
