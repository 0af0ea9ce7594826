#!/usr/bin/env bash
# The Debian package installed with dpkg -i, started once (kivo --version, kivo serve answering on
# loopback) and purged again, after which none of its files is left. Installing changes the system's
# /usr, so this runs only with CI set (and as root, or with sudo that asks no password); elsewhere it is
# skipped with the reason, and on CI a missing precondition fails.
# Usage: deb_install_test.sh <folder with the .deb of deb_package_test.sh>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$repo/tests/support/skip.sh"
out=$1

if [ -z "${CI:-}" ]; then
  echo "installing the package changes /usr: runs only with CI set" >&2
  exit 77
fi
if [ "$(id -u)" -eq 0 ]; then as_root=(); elif sudo -n true 2>/dev/null; then as_root=(sudo -n); else
  skip_or_fail "installing needs root or sudo without a password"
fi
deb=$(ls "$out"/kivo_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no package in $out (deb_package_test.sh makes it)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' kivo 2>/dev/null | grep -q "installed"; then
  echo "FAIL: a kivo package is installed already; not replacing it" >&2
  exit 1
fi
version=$(dpkg-deb -f "$deb" Version)
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -vxE '/|/usr|/usr/bin|/usr/lib|/usr/share|/usr/share/(applications|doc|icons|icons/hicolor)|/usr/share/icons/hicolor/[0-9x]+(/apps)?')

work=$(mktemp -d)
server_pid=
installed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ "$installed" = 1 ] && "${as_root[@]}" dpkg --purge kivo >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Another dpkg run (an apt job of the machine) may hold the lock for a while.
for attempt in 1 2 3 4 5 6; do
  if "${as_root[@]}" dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then installed=1; break; fi
  grep -q "lock" "$work/dpkg.log" || break
  sleep 5
done
if [ "$installed" != 1 ]; then
  cat "$work/dpkg.log" >&2
  echo "FAIL: dpkg -i $deb failed" >&2
  installed=1  # a half-installed package is purged too
  exit 1
fi

# Through the link in /usr/bin: the program finds its web folder and product.json beside its target.
answer=$(/usr/bin/kivo --version 2>&1)
[ "$answer" = "$version" ] || fail "kivo --version says '$answer', the package is $version"
/usr/bin/kivo-account-server --help 2>&1 | grep -q -- "--listen" || fail "kivo-account-server --help does not answer"

mkdir -p "$work/appdata" "$work/workspace"
env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$work/appdata" HOME="$work" KIVO_SECRET_KEY_FILE="$work/master.key" \
  KIVO_WORKSPACE="$work/workspace" KIVO_ACCOUNT_SERVER=http://127.0.0.1:9 \
  /usr/bin/kivo serve --host 127.0.0.1 --port 0 >"$work/serve.log" 2>&1 &
server_pid=$!
address=
for _ in $(seq 1 100); do
  address=$(grep -aoE 'http://127\.0\.0\.1:[0-9]+' "$work/serve.log" | head -n 1)
  [ -n "$address" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$address" ]; then
  fail "kivo serve printed no address: $(tail -n 5 "$work/serve.log")"
else
  page=$(curl -s --max-time 10 -w '\n%{http_code}' "$address/")
  [ "$(tail -n 1 <<<"$page")" = 200 ] || fail "GET $address/ answered $(tail -n 1 <<<"$page")"
  grep -q '<div id="app"' <<<"$page" || grep -qi '<html' <<<"$page" || fail "GET $address/ is not the page"
fi
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=

"${as_root[@]}" dpkg --purge kivo >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge kivo failed"; }
installed=0
dpkg-query -W -f='${Status}' kivo 2>/dev/null | grep -q "installed" && fail "kivo is still installed after the purge"
left=$(while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <<<"$files")
[ -z "$left" ] && [ ! -e /usr/lib/kivo ] || fail "left behind after the purge: $(echo $left) $([ -e /usr/lib/kivo ] && echo /usr/lib/kivo)"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "$(basename "$deb"): installed, started (--version $answer, the page from $address), purged without a trace"
