#!/usr/bin/env bash
# Unpacks the headers of Debian's header-only packages into DEST/include,
# without installing them: libosmium2-dev cannot be installed beside
# libboost1.81-dev (it depends on the default Boost 1.74), and the Windows
# build must not search /usr/include at all.
#   fetch_headers.sh DEST PACKAGE...
set -euo pipefail
dest=$1
shift
mkdir -p "$dest/include"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for pkg in "$@"; do
  apt-get -o DPkg::Lock::Timeout=600 download -qq "$pkg" >/dev/null 2>"$work/apt.err" || {
    echo "fetch_headers: could not download the Debian package $pkg: $(tail -n 2 "$work/apt.err")" >&2
    exit 1
  }
  dpkg-deb -x "$work/${pkg}"_*.deb "$work/root"
done
cp -R "$work/root/usr/include/." "$dest/include/"
