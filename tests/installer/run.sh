#!/usr/bin/env bash
# Windows delivery tests. Builds the Windows server and the setup program with
# mingw-w64, then runs, under Wine (a fresh prefix for each run, no display):
# the setup program's first and second run and its failures, its utilities,
# start-corvantis.bat, and the server's HTTP-level tests against
# corvantis-server.exe; and on Linux, start-corvantis.sh.
#
# Ends with the line "N passed, N failed"; exits non-zero on any failure.
# CORVANTIS_PLATFORM: the Linux platform folder (default build/release/platform).
#   --build-only   install and build, run nothing (scripts/test.sh builds
#                  while another build runs)
#   --no-build     run the tests on what the last build made
set -uo pipefail
cd "$(dirname "$0")/../.."
REPO=$PWD

mode=all
case "${1:-}" in
  --build-only) mode=build ;;
  --no-build) mode=tests ;;
  "") ;;
  *) echo "usage: tests/installer/run.sh [--build-only | --no-build]" >&2; exit 2 ;;
esac

# The launch protocol's port is fixed (8791), so the suite runs its tests in
# a private network of its own where it can: a platform already running on
# this machine (the README's first command) neither disturbs them nor is
# disturbed. Packages and builds come first, outside it (they may download);
# the run inside skips them.
in_private_net=${CORVANTIS_INSTALLER_PRIVATE_NET:-}

# ---------------------------------------------------------------- packages
if [ -z "$in_private_net" ] && [ "$mode" != tests ]; then
pkgs=(wine wine64 mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
      libboost1.81-dev cmake python3 python3-yaml curl wget dpkg-dev tcl make iproute2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"; } >/dev/null \
    || { echo "could not install: ${missing[*]}"; echo "0 passed, 1 failed"; exit 1; }
fi

fi

# ------------------------------------------------------------------- build
WIN_BUILD=$REPO/build/mingw
SETUP_BUILD=$REPO/build/installer
if [ -z "$in_private_net" ] && [ "$mode" != tests ]; then
buildlog=$(mktemp)
echo "== building the Windows server and the setup program"
if ! { cmake -S "$REPO" -B "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64.cmake" \
         -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$WIN_BUILD" -j2 &&
       cmake -S "$REPO/installer" -B "$SETUP_BUILD" -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DCORVANTIS_SERVER_EXE="$WIN_BUILD/platform/corvantis-server.exe" \
         -DCORVANTIS_SETUP_TEST_TOOLS=ON &&
       cmake --build "$SETUP_BUILD" -j2; } >"$buildlog" 2>&1; then
  tail -n 40 "$buildlog"
  echo "0 passed, 1 failed"
  exit 1
fi
rm -f "$buildlog"
if [ "$mode" = build ]; then
  echo "built the Windows server and the setup program"
  exit 0
fi
fi

if [ -z "$in_private_net" ]; then

# As root, with unshare and ip at hand: the tests again, in a new network
# namespace with only its own loopback.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare -n ip link set lo up 2>/dev/null; then
  exec unshare -n env CORVANTIS_INSTALLER_PRIVATE_NET=1 \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$REPO/tests/installer/run.sh" "$@"
fi
echo "(the tests share this machine's network: port 8791 must be free)"
fi

SETUP=$SETUP_BUILD/corvantis-setup.exe
BADPIN=$SETUP_BUILD/tests/corvantis-setup-badpin.exe
TOOLS=$SETUP_BUILD/tests/bin
PROBE=$TOOLS/utilprobe.exe
ZIP=$SETUP_BUILD/gen/platform.zip
LINUX_PLATFORM=${CORVANTIS_PLATFORM:-$REPO/build/release/platform}

WORK=$(mktemp -d /tmp/corvantis-installer-XXXXXX)
# Whatever happens, stop what the tests started: the Wine processes of this
# run's own prefix and the Linux servers started from this run's folders.
cleanup() {
  WINEPREFIX=$WORK/prefix wineserver -k 2>/dev/null
  local pid
  for pid in $(pgrep -x corvantis-serve 2>/dev/null); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in "$WORK"/*) kill "$pid" 2>/dev/null ;; esac
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# ------------------------------------------------------------------ tally
passed=0
failed=0
case_name=
case_errors=()

begin() { case_name=$1; case_errors=(); }
fail() { case_errors+=("$*"); }
end() {
  if [ ${#case_errors[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $case_name"
  else
    failed=$((failed + 1))
    echo "FAIL $case_name"
    printf '       %s\n' "${case_errors[@]}"
  fi
}
expect_eq() {  # description actual expected
  [ "$2" == "$3" ] || fail "$1: expected [$3], got [$2]"
}
expect_file_bytes() {  # description file expected-bytes
  local want
  want=$(mktemp)
  printf '%s' "$3" >"$want"
  if ! cmp -s "$2" "$want"; then
    fail "$1: $2 differs:"$'\n'"$(diff <(od -c "$want") <(od -c "$2" 2>&1) | head -n 12)"
  fi
  rm -f "$want"
}
wait_for() {  # seconds command...: true once the command succeeds within the deadline
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
http_status() { curl -s -o /dev/null --max-time 5 -w '%{http_code}' "$1" 2>/dev/null; }
port_free() { [ "$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' "http://127.0.0.1:$1/" 2>/dev/null)" = 000 ]; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
line_count() { if [ -f "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }
has_lines() { [ "$(line_count "$1")" -ge "$2" ]; }
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }  # Linux path to Wine's Z: drive

# The three pages of one launcher run reached the browser. Each "start" hands
# its address to the browser without waiting, so they may arrive in any order;
# the order in which they are opened is fixed by the launcher's text, which the
# tests compare byte for byte.
expect_pages() {  # urls-file base
  wait_for 20 has_lines "$1" 3
  expect_eq "pages opened" "$(sort "$1" | tr '\n' ' ')" "$2/console $2/driver $2/rider "
}

# A command that records the URLs it is asked to open, one a line, in $2.
browser_stub() {  # path log
  printf '#!/bin/sh\necho "$1" >>"%s"\n' "$2" >"$1"
  chmod +x "$1"
}

# ------------------------------------------------------ platform archive
archive_tests() {
  begin "platform archive: entries in order, directories stored empty, files deflated, same bytes twice, pin and length from it"
  local a=$WORK/archive
  mkdir -p "$a"
  # Pack the same inputs again, as the build did, into a second folder.
  python3 - "$ZIP" "$SETUP_BUILD/gen" "$a" "$REPO/installer/pack_platform.py" <<'PY' || fail "archive checks failed"
import hashlib, os, re, subprocess, sys, zipfile
zip_path, gen, again, packer = sys.argv[1:5]
want = ["static/", "static/map.js", "static/map_roads.js", "static/map_tiles.js", "static/map_input.js",
        "static/api.js", "static/pages.js", "static/entry.js", "static/rider.js", "static/rider_rides.js",
        "static/rider_food.js", "static/rider_market.js", "static/rider_air.js", "static/style.css", "static/rider.html",
        "static/driver.html", "static/console.html", "data/", "data/roads.json", "data/airports.json",
        "data/airlines.json", "corvantis-server.exe", "corvantis-import.exe", "start-corvantis.sh",
        "start-corvantis.bat"]
bad = []
with zipfile.ZipFile(zip_path) as z:
    infos = z.infolist()
    names = [i.filename for i in infos]
    if names != want:
        bad.append(f"entries {names}")
    for i in infos:
        if i.date_time != (1980, 1, 1, 0, 0, 0):
            bad.append(f"{i.filename}: time {i.date_time}")
        if i.filename.endswith("/"):
            if i.compress_type != zipfile.ZIP_STORED or i.file_size != 0 or i.compress_size != 0:
                bad.append(f"{i.filename}: not a stored empty entry")
        elif i.compress_type != zipfile.ZIP_DEFLATED:
            bad.append(f"{i.filename}: not deflated")
    if z.testzip() is not None:
        bad.append("CRC mismatch")
data = open(zip_path, "rb").read()
digest = hashlib.sha256(data).hexdigest()
pin = open(os.path.join(gen, "platform_pin.h")).read()
if f'"{digest}"' not in pin:
    bad.append("platform_pin.h does not hold the archive's SHA-256")
asm = open(os.path.join(gen, "embed_platform.S")).read()
if f".long {len(data)}\n" not in asm or os.path.abspath(zip_path) not in asm:
    bad.append("embed_platform.S does not carry this archive and its length")
# The same inputs packed again give the same bytes.
sources = {}
with zipfile.ZipFile(zip_path) as z:
    for i in z.infolist():
        if not i.filename.endswith("/"):
            p = os.path.join(again, "src", i.filename)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            open(p, "wb").write(z.read(i))
            sources[i.filename] = p
args = [n if n.endswith("/") else f"{n}={sources[n]}" for n in want]
subprocess.run([sys.executable, packer, os.path.join(again, "out")] + args, check=True, stdout=subprocess.DEVNULL)
if open(os.path.join(again, "out", "platform.zip"), "rb").read() != data:
    bad.append("packing the same inputs again gave different bytes")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
  end
}

# --------------------------------------------------- start-corvantis.sh
# Linux: a copy of the platform folder with the script, a PATH holding only
# the tools the script needs, and a stub browser.
sh_servers() {  # pids of corvantis-server processes running from folder $1
  local pid
  for pid in $(pgrep -x corvantis-serve 2>/dev/null); do  # the name as the kernel keeps it (15 characters)
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$1" ] && echo "$pid"
  done | sort -u
}
sh_stop() { local pid; for pid in $(sh_servers "$1"); do kill "$pid" 2>/dev/null; done; }

sh_tests() {
  if [ ! -x "$LINUX_PLATFORM/corvantis-server" ]; then
    begin "start-corvantis.sh: Linux platform folder"
    fail "no Linux server at $LINUX_PLATFORM/corvantis-server (build the release preset first)"
    end
    return
  fi
  local d=$WORK/sh
  mkdir -p "$d/app" "$d/bin" "$d/bin-wget" "$d/bin-nobrowser"
  cp -r "$LINUX_PLATFORM/corvantis-server" "$LINUX_PLATFORM/static" "$LINUX_PLATFORM/data" "$d/app/"
  cp "$REPO/installer/launchers/start-corvantis.sh" "$d/app/"
  rm -f "$d/app/corvantis.db"*
  local t
  for t in dirname nohup sleep curl; do ln -s "$(command -v $t)" "$d/bin/$t"; done
  for t in dirname nohup sleep wget; do ln -s "$(command -v $t)" "$d/bin-wget/$t"; done
  for t in dirname nohup sleep curl; do ln -s "$(command -v $t)" "$d/bin-nobrowser/$t"; done
  browser_stub "$d/bin/xdg-open" "$d/urls.txt"
  browser_stub "$d/bin-wget/firefox" "$d/urls.txt"

  local port=8800
  port_free 8800 || port=$(free_port)
  local base="http://127.0.0.1:$port"
  local line="Corvantis v0 is running at $base (rider: /rider, driver: /driver, console: /console)"
  export CORVANTIS_DB="$d/test.db"

  begin "start-corvantis.sh: server not running (CORVANTIS_PORT=$port): one start, log, pages, closing line"
  local out
  out=$(cd / && PATH=$d/bin CORVANTIS_PORT=$port /bin/sh "$d/app/start-corvantis.sh")
  expect_eq "exit code" $? 0
  expect_eq "closing line" "$out" "$line"
  expect_eq "health" "$(http_status "$base/api/health")" 200
  expect_eq "servers running" "$(sh_servers "$d/app" | wc -l | tr -d ' ')" 1
  grep -q "^corvantis v0 listening on :$port  db=" "$d/app/corvantis-server.log" 2>/dev/null \
    || fail "corvantis-server.log lacks the start-up line: $(cat "$d/app/corvantis-server.log" 2>&1)"
  wait_for 10 has_lines "$d/urls.txt" 3
  expect_eq "pages opened" "$(sort "$d/urls.txt" 2>/dev/null | tr '\n' ' ')" "$base/console $base/driver $base/rider "
  end

  local prober
  for prober in curl wget; do
    begin "start-corvantis.sh: server running, $prober probe: no second start"
    local bin=$d/bin
    [ $prober = wget ] && bin=$d/bin-wget
    local before
    before=$(cat "$d/app/corvantis-server.log")
    : >"$d/urls.txt"
    out=$(PATH=$bin CORVANTIS_PORT=$port /bin/sh "$d/app/start-corvantis.sh")
    expect_eq "closing line" "$out" "$line"
    expect_eq "servers running" "$(sh_servers "$d/app" | wc -l | tr -d ' ')" 1
    expect_eq "log untouched" "$(cat "$d/app/corvantis-server.log")" "$before"
    wait_for 10 has_lines "$d/urls.txt" 3
    expect_eq "pages opened" "$(sort "$d/urls.txt" | tr '\n' ' ')" "$base/console $base/driver $base/rider "
    end
  done

  begin "start-corvantis.sh: no browser command on PATH: nothing opened, closing line"
  : >"$d/urls.txt"
  out=$(PATH=$d/bin-nobrowser CORVANTIS_PORT=$port /bin/sh "$d/app/start-corvantis.sh")
  expect_eq "exit code" $? 0
  expect_eq "closing line" "$out" "$line"
  sleep 0.5
  expect_eq "pages opened" "$(line_count "$d/urls.txt")" 0
  end
  sh_stop "$d/app"

  begin "start-corvantis.sh: an error status on /api/health is no answer: a server is started"
  local eport
  eport=$(free_port)
  mkdir -p "$d/empty"
  python3 -m http.server "$eport" --bind 127.0.0.1 --directory "$d/empty" >/dev/null 2>&1 &
  local httpd=$!
  wait_for 10 bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$eport/)\" = 200 ]"
  rm -f "$d/app/corvantis-server.log"
  out=$(PATH=$d/bin-nobrowser CORVANTIS_PORT=$eport /bin/sh "$d/app/start-corvantis.sh")
  expect_eq "closing line" "$out" "Corvantis v0 is running at http://127.0.0.1:$eport (rider: /rider, driver: /driver, console: /console)"
  [ -f "$d/app/corvantis-server.log" ] || fail "no server was started (no corvantis-server.log)"
  kill $httpd 2>/dev/null
  wait $httpd 2>/dev/null
  sh_stop "$d/app"
  end

  begin "start-corvantis.sh: empty CORVANTIS_PORT probes and opens 8791"
  : >"$d/urls.txt"
  local had_8791=0
  port_free 8791 || had_8791=1
  rm -f "$d/app/corvantis-server.log"
  out=$(PATH=$d/bin CORVANTIS_PORT= /bin/sh "$d/app/start-corvantis.sh")
  expect_eq "closing line" "$out" \
    "Corvantis v0 is running at http://127.0.0.1:8791 (rider: /rider, driver: /driver, console: /console)"
  wait_for 10 has_lines "$d/urls.txt" 3
  expect_eq "pages opened" "$(sort "$d/urls.txt" | tr '\n' ' ')" \
    "http://127.0.0.1:8791/console http://127.0.0.1:8791/driver http://127.0.0.1:8791/rider "
  if [ $had_8791 = 0 ]; then
    # Nothing answered, so the script started the server, which refuses an
    # empty CORVANTIS_PORT by its own rule and says so in the log.
    grep -q CORVANTIS_PORT "$d/app/corvantis-server.log" 2>/dev/null \
      || fail "the log does not show the server refusing the empty port: $(cat "$d/app/corvantis-server.log" 2>&1)"
  fi
  sh_stop "$d/app"
  end
  unset CORVANTIS_DB
}

# ------------------------------------------------------------------- Wine
export WINEPREFIX=$WORK/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
TOOLS_WIN=$(win "$TOOLS")

prefix_wineserver() {  # pid of the wineserver of this test's prefix, if one runs
  local pid
  for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

wine_servers() {  # pids of corvantis-server.exe processes in this test's prefix
  local pid
  for pid in $(pgrep -f 'corvantis-server\.exe' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

BANNER='Corvantis Platform v0 - setup
This installs the Corvantis platform (rider app, driver app,
dispatch console) on this computer and opens it.
Everything the platform needs is inside this program: nothing is
downloaded, and no internet connection is needed. The platform runs
entirely on this machine.

'
PROMPT=$'\nPress Enter to close.\n'
OPENED=$'\nCorvantis is open in your browser:\n  Rider:   http://127.0.0.1:8791/rider\n  Driver:  http://127.0.0.1:8791/driver\n  Console: http://127.0.0.1:8791/console\n'

# Runs a setup program under Wine with the environment changes given; its
# console output goes to $CASE/out, its exit code to $CASE/rc. Standard input
# is one line feed unless STDIN names another file.
run_setup() {  # case-dir program env-changes...
  local dir=$1 prog=$2
  shift 2
  mkdir -p "$dir/bin"
  browser_stub "$dir/bin/xdg-open" "$dir/urls.txt"
  printf '\n' >"$dir/enter"
  PATH=$dir/bin:$PATH WINEPATH=${WINEPATH_OVERRIDE-$TOOLS_WIN} CORVANTIS_TEST_TIMEOUT_LOG="$(win "$dir/timeout.log")" \
    wine "$PROBE" env "$@" -- "$(win "$prog")" <"${STDIN:-$dir/enter}" >"$dir/out" 2>"$dir/err"
  echo $? >"$dir/rc"
}

launcher_bytes() {  # install root (Windows form)
  printf '@echo off\r\ncd /d "%s\\app"\r\ncurl -s http://127.0.0.1:8791/api/health >nul 2>&1\r\nif errorlevel 1 (\r\n  start "Corvantis server" /min "%s\\app\\corvantis-server.exe"\r\n  timeout /t 3 >nul\r\n)\r\nstart "" http://127.0.0.1:8791/rider\r\nstart "" http://127.0.0.1:8791/driver\r\nstart "" http://127.0.0.1:8791/console\r\n' "$1" "$1"
}

wine_install_tests() {
  local c=$WORK/first lad home root rootw
  mkdir -p "$c/lad" "$c/home/Desktop"
  root=$c/lad/Corvantis
  rootw=$(win "$root")
  local launcher="$c/home/Desktop/Corvantis Platform.cmd"
  local base=http://127.0.0.1:8791

  begin "setup: first run from scratch installs, writes and runs the launcher, the server answers"
  if ! port_free 8791; then
    fail "port 8791 is in use by another program: the launch protocol needs it"
    end
    return
  fi
  run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" "USERPROFILE=$(win "$c/home")"
  expect_eq "exit code" "$(cat "$c/rc")" 0
  expect_file_bytes "console output" "$c/out" \
    "${BANNER}Installing the Corvantis platform ..."$'\n'"Installed in $rootw"$'\n'"$OPENED$PROMPT"
  local f
  for f in corvantis-server.exe corvantis-import.exe start-corvantis.bat start-corvantis.sh static/map.js \
           static/map_roads.js static/map_tiles.js static/map_input.js static/api.js static/pages.js static/entry.js \
           static/rider.js static/rider_rides.js static/rider_food.js static/rider_market.js static/rider_air.js static/style.css \
           static/rider.html static/driver.html static/console.html data/roads.json \
           data/airports.json data/airlines.json; do
    [ -f "$root/app/$f" ] || fail "app/$f not installed"
  done
  cmp -s "$root/app/corvantis-server.exe" "$WIN_BUILD/platform/corvantis-server.exe" || fail "app/corvantis-server.exe differs from the build"
  cmp -s "$root/app/corvantis-import.exe" "$WIN_BUILD/platform/corvantis-import.exe" || fail "app/corvantis-import.exe differs from the build"
  cmp -s "$root/dl/platform.zip" "$ZIP" || fail "dl/platform.zip differs from the embedded archive"
  expect_file_bytes "install marker" "$root/install-complete.txt" "installed"
  launcher_bytes "$rootw" >"$c/launcher.expected"
  cmp -s "$launcher" "$c/launcher.expected" || fail "desktop launcher bytes: $(diff <(od -c "$c/launcher.expected") <(od -c "$launcher" 2>&1) | head -n 12)"
  wait_for 30 bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' $base/api/health)\" = 200 ]"
  expect_eq "GET /api/health" "$(http_status "$base/api/health")" 200
  expect_eq "GET /rider" "$(http_status "$base/rider")" 200
  expect_pages "$c/urls.txt" "$base"
  expect_eq "launcher took its start branch once" "$(line_count "$c/timeout.log")" 1
  expect_eq "servers running" "$(wine_servers | wc -l | tr -d ' ')" 1
  end

  begin "setup: second run only launches; no second server"
  : >"$c/urls.txt"
  printf 'stale' >"$launcher"
  run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" "USERPROFILE=$(win "$c/home")"
  expect_eq "exit code" "$(cat "$c/rc")" 0
  expect_file_bytes "console output" "$c/out" "${BANNER}Already installed in $rootw - launching."$'\n'"$OPENED$PROMPT"
  cmp -s "$launcher" "$c/launcher.expected" || fail "desktop launcher not rewritten to its exact bytes"
  expect_pages "$c/urls.txt" "$base"
  expect_eq "launcher skipped its start branch" "$(line_count "$c/timeout.log")" 1
  expect_eq "servers running" "$(wine_servers | wc -l | tr -d ' ')" 1
  end

  begin "start-corvantis.bat: starts the server once, then only opens the pages"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  local b=$WORK/bat
  mkdir -p "$b/bin"
  browser_stub "$b/bin/xdg-open" "$b/urls.txt"
  local i out
  for i in 1 2; do
    out=$(cd "$root/app" && PATH=$b/bin:$PATH WINEPATH=$TOOLS_WIN CORVANTIS_TEST_TIMEOUT_LOG="$(win "$b/timeout.log")" \
          wine cmd /c "$(win "$root/app/start-corvantis.bat")" </dev/null 2>/dev/null | tr -d '\r')
    expect_eq "closing line (run $i)" "$out" "Corvantis v0 is running at http://127.0.0.1:8791"
    wait_for 30 bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' $base/api/health)\" = 200 ]"
    expect_eq "GET /api/health (run $i)" "$(http_status "$base/api/health")" 200
    expect_pages "$b/urls.txt" "$base"
    : >"$b/urls.txt"
    expect_eq "start branch taken (after run $i)" "$(line_count "$b/timeout.log")" 1
    expect_eq "servers running (run $i)" "$(wine_servers | wc -l | tr -d ' ')" 1
  done
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  end
}

wine_failure_tests() {
  local n=0 c long1023 long1024 seg
  # Real folders whose Windows path is exactly 1023 (and 1024) characters.
  seg=$(printf 'd%.0s' $(seq 1 200))
  local base=$WORK/long
  mkdir -p "$base"
  local basew
  basew=$(win "$base")
  long1023=$basew
  while [ $(( ${#long1023} + 201 )) -le 1023 ]; do long1023="$long1023\\$seg"; done
  local pad=$((1023 - ${#long1023} - 1))
  long1023="$long1023\\$(printf 'e%.0s' $(seq 1 $pad))"
  long1024="${long1023}f"
  mkdir -p "$(printf '%s' "${long1023#Z:}" | tr '\\' '/')" "$(printf '%s' "${long1024#Z:}" | tr '\\' '/')"

  local notfound="${BANNER}ERROR: LOCALAPPDATA not found."$'\n'"$PROMPT"
  local row label env
  # label | environment change | expected exit | expected output ("" = the installed run of 1023)
  while IFS='|' read -r label env; do
    n=$((n + 1))
    c=$WORK/env$n
    mkdir -p "$c/lad" "$c/home/Desktop"
    begin "setup: LOCALAPPDATA $label"
    STDIN=/dev/null run_setup "$c" "$SETUP" "$env" "USERPROFILE=$(win "$c/home")"
    expect_eq "exit code" "$(cat "$c/rc")" 1
    expect_file_bytes "console output" "$c/out" "$notfound"
    [ -z "$(find "$c/lad" "$c/home/Desktop" -mindepth 1)" ] || fail "something was created: $(find "$c/lad" "$c/home/Desktop" -mindepth 1)"
    end
  done <<EOF
unset (standard input at its end)|-LOCALAPPDATA
empty|LOCALAPPDATA=
of 1024 characters|LOCALAPPDATA=$long1024
EOF

  # 1023 characters pass the environment check and the install stages run.
  # A file stands where the install root's folders would go, so the first
  # stage that needs them fails, says so and cleans up.
  c=$WORK/env1023
  mkdir -p "$c/home/Desktop"
  local blocked
  blocked=$(printf '%s' "${long1023#Z:}" | tr '\\' '/')
  rmdir "$blocked" && printf 'x' >"$blocked"
  begin "setup: LOCALAPPDATA of 1023 characters is accepted; an unwritable platform archive fails the run"
  run_setup "$c" "$SETUP" "LOCALAPPDATA=$long1023" "USERPROFILE=$(win "$c/home")"
  expect_eq "exit code" "$(cat "$c/rc")" 1
  expect_file_bytes "console output" "$c/out" "${BANNER}ERROR: could not write the platform archive."$'\n'"$PROMPT"
  expect_file_bytes "the file in the way" "$blocked" "x"
  [ -z "$(find "$c/home/Desktop" -mindepth 1)" ] || fail "a launcher was written"
  end

  # A USERPROFILE too long for its buffer gives no value, so it counts as absent.
  local profile
  while IFS='|' read -r label profile; do
    n=$((n + 1))
    c=$WORK/profile$n
    mkdir -p "$c/lad"
    begin "setup: USERPROFILE $label: installs, writes no launcher, prints no closing message"
    run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" "$profile"
    expect_eq "exit code" "$(cat "$c/rc")" 0
    expect_file_bytes "console output" "$c/out" \
      "${BANNER}Installing the Corvantis platform ..."$'\n'"Installed in $(win "$c/lad")\\Corvantis"$'\n'"$PROMPT"
    expect_file_bytes "install marker" "$c/lad/Corvantis/install-complete.txt" "installed"
    [ -z "$(find "$c" "$WORK/long" -name 'Corvantis Platform.cmd')" ] || fail "a launcher was written"
    expect_eq "pages opened" "$(line_count "$c/urls.txt")" 0
    end
  done <<EOF
absent|-USERPROFILE
of 1024 characters|USERPROFILE=$long1024
EOF

  # The installed-or-not test looks only at whether the marker is a file.
  c=$WORK/marker-empty
  mkdir -p "$c/lad/Corvantis"
  : >"$c/lad/Corvantis/install-complete.txt"
  begin "setup: an empty install marker file means installed: no install stage runs"
  run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" -USERPROFILE
  expect_eq "exit code" "$(cat "$c/rc")" 0
  expect_file_bytes "console output" "$c/out" \
    "${BANNER}Already installed in $(win "$c/lad")\\Corvantis - launching."$'\n'"$PROMPT"
  [ ! -e "$c/lad/Corvantis/app" ] && [ ! -e "$c/lad/Corvantis/dl" ] || fail "an install stage ran"
  end

  c=$WORK/marker-dir
  mkdir -p "$c/lad/Corvantis/install-complete.txt"
  begin "setup: an install marker that is a directory means not installed: installs, the marker write fails silently"
  run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" -USERPROFILE
  expect_eq "exit code" "$(cat "$c/rc")" 0
  expect_file_bytes "console output" "$c/out" \
    "${BANNER}Installing the Corvantis platform ..."$'\n'"Installed in $(win "$c/lad")\\Corvantis"$'\n'"$PROMPT"
  [ -d "$c/lad/Corvantis/install-complete.txt" ] || fail "the marker directory was replaced"
  [ -f "$c/lad/Corvantis/app/corvantis-server.exe" ] || fail "the platform was not installed"
  end

  c=$WORK/badpin
  mkdir -p "$c/lad" "$c/home/Desktop"
  begin "setup: a wrong pinned fingerprint fails the self-check and removes the install root"
  run_setup "$c" "$BADPIN" "LOCALAPPDATA=$(win "$c/lad")" "USERPROFILE=$(win "$c/home")"
  expect_eq "exit code" "$(cat "$c/rc")" 1
  expect_file_bytes "console output" "$c/out" \
    "${BANNER}ERROR: the embedded platform archive failed its self-check."$'\n'"Nothing was installed."$'\n'"$PROMPT"
  [ ! -e "$c/lad/Corvantis" ] || fail "install root left behind: $(find "$c/lad" | head)"
  [ -z "$(ls -A "$c/home/Desktop")" ] || fail "a launcher was written"
  end

  c=$WORK/notar
  mkdir -p "$c/lad" "$c/home/Desktop"
  begin "setup: no tar.exe fails the platform extraction and removes the install root"
  WINEPATH_OVERRIDE= run_setup "$c" "$SETUP" "LOCALAPPDATA=$(win "$c/lad")" "USERPROFILE=$(win "$c/home")"
  expect_eq "exit code" "$(cat "$c/rc")" 1
  expect_file_bytes "console output" "$c/out" \
    "${BANNER}Installing the Corvantis platform ..."$'\n'"ERROR: platform extraction failed."$'\n'"$PROMPT"
  [ ! -e "$c/lad/Corvantis" ] || fail "install root left behind: $(find "$c/lad" | head)"
  [ -z "$(ls -A "$c/home/Desktop")" ] || fail "a launcher was written"
  end
}

wine_utility_tests() {
  local u=$WORK/util
  mkdir -p "$u"
  local uw
  uw=$(win "$u")
  probe() { wine "$PROBE" "$@" 2>/dev/null | tr -d '\r'; }

  begin "mkdirs: mixed separators create each level; a file in the way stops that branch silently"
  probe mkdirs "$uw\\a/b\\c/d" >/dev/null
  [ -d "$u/a/b/c/d" ] || fail "a/b/c/d not created"
  probe mkdirs "$uw\\a/b\\c/d" >/dev/null
  [ -d "$u/a/b/c/d" ] || fail "a second call broke a/b/c/d"
  printf 'x' >"$u/file"
  local out
  out=$(wine "$PROBE" mkdirs "$uw\\file\\g\\h" 2>&1)
  expect_eq "exit code" $? 0
  expect_eq "output" "$out" ""
  expect_file_bytes "the file in the way" "$u/file" "x"
  [ ! -e "$u/g" ] && [ ! -e "$u/file/g" ] || fail "a deeper level was created"
  end

  begin "write_file: replaces a longer file exactly, empties with 0 bytes, refuses a directory and a missing folder"
  printf '0123456789' >"$u/w.txt"
  expect_eq "over a longer file" "$(probe write "$uw\\w.txt" abc)" 1
  expect_file_bytes "new content" "$u/w.txt" "abc"
  expect_eq "zero bytes" "$(probe write "$uw\\w.txt" '')" 1
  expect_file_bytes "emptied" "$u/w.txt" ""
  mkdir -p "$u/dir"
  expect_eq "onto a directory" "$(probe write "$uw\\dir" abc)" 0
  [ -d "$u/dir" ] && [ -z "$(ls -A "$u/dir")" ] || fail "the directory was changed"
  expect_eq "into a missing folder" "$(probe write "$uw\\nope\\x.txt" abc)" 0
  [ ! -e "$u/nope" ] || fail "the missing folder was created"
  end

  begin "run_wait: exit codes 0/1/259, a missing program, the working directory, a child outliving its wait"
  local pw
  pw=$(win "$PROBE")
  expect_eq "exit 0" "$(probe run_wait "\"$pw\" exit 0" "$uw")" 1
  expect_eq "exit 1" "$(probe run_wait "\"$pw\" exit 1" "$uw")" 0
  expect_eq "exit 259 (the still-active code)" "$(probe run_wait "\"$pw\" exit 259" "$uw")" 0
  expect_eq "missing program" "$(probe run_wait "no-such-program.exe" "$uw")" 0
  mkdir -p "$u/cwd"
  # The child waits for "go" in its working directory; run_wait gives up first.
  # (Its result goes through a file: the child keeps the standard handles open.)
  wine "$PROBE" run_wait "\"$pw\" hold go done" "$(win "$u/cwd")" 300 >"$u/held.txt" 2>/dev/null
  expect_eq "child outliving a short wait" "$(tr -d '\r' <"$u/held.txt")" 0
  [ ! -e "$u/cwd/done" ] || fail "the child ended before it was released"
  : >"$u/cwd/go"
  wait_for 20 test -e "$u/cwd/done" || fail "the child did not keep running in its working directory after the wait"
  end

  begin "del_tree: removes a tree; a missing path returns quietly"
  mkdir -p "$u/tree/x/y"
  printf 'z' >"$u/tree/x/y/f"
  out=$(wine "$PROBE" del_tree "$uw\\tree" 2>&1)
  expect_eq "output" "$out" ""
  [ ! -e "$u/tree" ] || fail "tree not removed"
  out=$(wine "$PROBE" del_tree "$uw\\no\\such\\tree" 2>&1)
  expect_eq "exit code (missing)" $? 0
  expect_eq "output (missing)" "$out" ""
  end
}

# The server's HTTP-level tests against corvantis-server.exe under Wine; each
# of them counts in the tally.
wine_http_tests() {
  # The test program of the build that made the Linux platform folder.
  local bin
  bin=$(dirname "$LINUX_PLATFORM")/http_tests
  if [ ! -x "$bin" ]; then
    begin "HTTP-level tests against corvantis-server.exe under Wine"
    fail "no $bin (build a preset with tests first)"
    end
    return
  fi
  # A copy of the Windows platform folder, so no database lands in the build.
  local p=$WORK/winplatform
  mkdir -p "$p"
  cp -r "$WIN_BUILD/platform/corvantis-server.exe" "$WIN_BUILD/platform/static" "$WIN_BUILD/platform/data" "$p/"
  # What made connections here go unanswered for ~30 s, and servers fail to
  # start, before: the Windows server detached a thread per connection, and
  # the Windows build's thread library may start a thread detached that early
  # with a null argument (it crashed, or never served its connection); the
  # server now runs an event-driven core on threads it keeps. A killed test
  # server's listening socket lives on in the wineserver until it notices the
  # death, so the test servers never reuse a port within a run and each stop
  # waits until the old port refuses. No test here is retried.
  # One wineserver for the whole suite, started here as persistent. A
  # wineserver left by the tests before would not take the flag (the request
  # goes to a new server, which finds one running and ends) and would exit a
  # few seconds after its last client: a server started in that moment fails
  # with "wine client error ... Connection reset by peer". Should this one
  # end during the run all the same, the suite says so; a test server whose
  # launcher lost it is started again by the test (it never ran), and the
  # lines that say so are shown below.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  wineserver -p 2>/dev/null
  local keeper
  keeper=$(prefix_wineserver)
  local log=$WORK/http_tests.txt
  CORVANTIS_PLATFORM=$p CORVANTIS_SERVER_WRAPPER=wine CORVANTIS_SERVER_NAME=corvantis-server.exe \
    CORVANTIS_TEST_START_TIMEOUT=60 "$bin" --gtest_brief=1 --gtest_filter="${HTTP_FILTER:-*}" >"$log" 2>&1
  local rc=$? ok bad
  if [ "$(prefix_wineserver)" != "$keeper" ]; then
    echo "note: the suite's wineserver (pid ${keeper:-none}) ended during the run"
  fi
  grep -E '^note: ' "$log" | head -n 5
  ok=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$log" | tail -n 1)
  ok=${ok:-0}
  bad=$(sed -nE 's/^\[  FAILED  \] ([A-Za-z0-9_]+\.[A-Za-z0-9_/]+) \(.*/\1/p' "$log" | sort -u | grep -c . || true)
  if [ $rc -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi  # a crash or a run that never reported
  passed=$((passed + ok))
  failed=$((failed + bad))
  echo "ok   HTTP-level tests under Wine: $ok passed"
  if [ "$bad" -ne 0 ]; then
    echo "FAIL HTTP-level tests under Wine: $bad failed (exit $rc)"
    grep -E '^\[  FAILED  \] [A-Za-z]|Failure$|^.*error:' "$log" | head -n 40 | sed 's/^/       /'
  fi
  wineserver -k 2>/dev/null
}

# scripts/test.sh starts this suite while the Linux build may still run:
# CORVANTIS_PLATFORM_READY then names a file that appears when that build has
# ended, and the tests that use the Linux platform folder wait for it (for
# half an hour at most; then they fail for want of it).
wait_for_linux_platform() {
  local ready=${CORVANTIS_PLATFORM_READY:-} waited=0
  [ -n "$ready" ] && [ ! -e "$ready" ] || return 0
  echo "(waiting for the Linux build)"
  while [ ! -e "$ready" ] && [ $waited -lt 1800 ]; do
    sleep 1
    waited=$((waited + 1))
  done
}

echo "== platform archive"
archive_tests
echo "== Wine: preparing a fresh prefix"
wineboot -i >/dev/null 2>&1
echo "== Wine: setup program"
wine_install_tests
wine_failure_tests
echo "== Wine: utilities"
wine_utility_tests
wait_for_linux_platform
echo "== start-corvantis.sh on Linux"
sh_tests
echo "== Wine: HTTP-level tests"
wine_http_tests

wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
