#!/usr/bin/env bash
# The Windows installer (scripts/build-installer) under Wine, in a fresh prefix of its own:
#   1. a silent install of a previous build (with the desktop shortcut) into the user's programs folder;
#   2. an upgrade refused while that Kivo runs without /CLOSEAPPLICATIONS, one stopped by a leftover in
#      its way, and one from a damaged installer: each leaves the installed version runnable;
#   3. the upgrade with the update hand-off's switches, which waits for and then ends the running Kivo,
#      replaces the files (none of the old version is left) at the same path, and logs every step;
#   4. a silent uninstall that leaves the account data folder (%APPDATA%\Kivo) exactly as it was.
# The prefix is a copy of the Wine stage's template (scripts/test-windows) where one is ready, else made
# with wineboot; it is deleted at the end. Skipped with the reason where Wine or makensis cannot run
# (a failure with CI set).
# Usage: windows_installer_test.sh <build-windows folder>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$repo/tests/support/skip.sh"
build=$(cd "${1:-$repo/build-windows}" && pwd)
cache=${KIVO_WINDOWS_CACHE:-$HOME/.cache/kivo-windows}

[ "$(uname -s)" = Linux ] && [ "$(uname -m)" = x86_64 ] || skip_or_fail "Wine runs Windows programs on x86-64 Linux only"
for tool in wine wineserver wineboot python3; do
  command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool is not installed"
done
if ! command -v makensis >/dev/null 2>&1; then
  { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; } || skip_or_fail "makensis is not installed (nsis) and cannot be installed here"
fi
for file in kivo.exe product.json web/index.html; do
  [ -f "$build/bin/$file" ] || { echo "FAIL: $build/bin/$file is missing (scripts/build-windows)" >&2; exit 1; }
done

work=$(mktemp -d)
kivo_pid=
cleanup() {
  [ -n "$kivo_pid" ] && kill "$kivo_pid" 2>/dev/null
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  [ -n "${KIVO_TEST_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "-- $*"; }

# ---- The installers: this build's, and a previous version with a file the new one no longer has ---------
version=$(sed -n 's/^project(kivo VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then previous=$major.$minor.$((patch - 1)); else previous=$major.$((minor > 0 ? minor - 1 : 0)).99; fi
"$repo/scripts/build-installer" --bin "$build/bin" --out "$work/new" >"$work/build-new.log" 2>&1 ||
  { cat "$work/build-new.log" >&2; echo "FAIL: scripts/build-installer failed" >&2; exit 1; }
cp -a "$build/bin" "$work/old-bin"
rm -f "$work/old-bin"/*.pdb
echo "retired in the next version" >"$work/old-bin/web/retired.txt"
"$repo/scripts/build-installer" --bin "$work/old-bin" --out "$work/old" --version "$previous" >"$work/build-old.log" 2>&1 ||
  { cat "$work/build-old.log" >&2; echo "FAIL: scripts/build-installer --version $previous failed" >&2; exit 1; }
new_setup=$work/new/Kivo-Setup-$version.exe
old_setup=$work/old/Kivo-Setup-$previous.exe
[ -f "$new_setup" ] && [ -f "$old_setup" ] || { echo "FAIL: the installers are not named Kivo-Setup-<version>.exe" >&2; exit 1; }
# What a release is published with: the file's name and its SHA-256, as printed.
printed=$(sed -n 's/^build-installer: \(Kivo-Setup-[0-9.]*\.exe\) [0-9]* bytes, SHA-256 \([0-9a-f]\{64\}\)$/\1 \2/p' "$work/build-new.log")
[ "$printed" = "$(basename "$new_setup") $(sha256sum "$new_setup" | cut -d' ' -f1)" ] ||
  fail "scripts/build-installer printed '$printed', not the installer's name and SHA-256"

# ---- A fresh prefix --------------------------------------------------------------------------------------
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winedbg.exe=d"
template=$(ls -td "$cache"/wine-prefix-*/ 2>/dev/null | while read -r folder; do
  [ -f "$folder/ready" ] && echo "${folder%/}" && break
done)
if [ -n "$template" ] && cp -a "$template/prefix" "$WINEPREFIX" 2>/dev/null; then
  step "prefix copied from $template"
else
  rm -rf "$WINEPREFIX"
  wineboot -i >"$work/wineboot.log" 2>&1 || { tail -n 20 "$work/wineboot.log"; skip_or_fail "wineboot cannot make a Wine prefix here"; }
  wineserver -w
  step "prefix made with wineboot"
fi
drive_c=$WINEPREFIX/drive_c
user_home=$(ls -d "$drive_c"/users/*/ | grep -v '/Public/$' | head -n 1)
user_home=${user_home%/}
user_name=$(basename "$user_home")
install_dir=$user_home/AppData/Local/Programs/Kivo
win_install_dir="C:\\users\\$user_name\\AppData\\Local\\Programs\\Kivo"
data_dir=$user_home/AppData/Roaming/Kivo
start_menu_link="$user_home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kivo.lnk"
desktop_link=$user_home/Desktop/Kivo.lnk
logs="$drive_c/kivo test logs"
mkdir -p "$logs"
win_logs='C:\kivo test logs'

# Account data that no install, upgrade or uninstall may touch.
mkdir -p "$data_dir/accounts/1f0c/sessions" "$data_dir/updates"
echo '{"theme": "light"}' >"$data_dir/accounts/1f0c/settings.json"
echo '{"id": "s1"}' >"$data_dir/accounts/1f0c/sessions/s1.json"
echo '{"user_id": "1f0c"}' >"$data_dir/account.json"
snapshot() { (cd "$data_dir" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort); }
planted=$(snapshot)

setup() {  # installer log-name switches... -> the installer's exit code
  # Through a batch file, so that the installer gets the command line exactly as the hand-off writes it
  # (/LOG="…" quoted; Wine would quote a whole argument that holds quotes and spaces once more).
  local installer=$1 log=$2
  shift 2
  case $installer in C:*) ;; *) installer="Z:${installer//\//\\}" ;; esac
  printf '@"%s" %s /LOG="%s"\r\n@exit /b %%ERRORLEVEL%%\r\n' "$installer" "$*" "$win_logs\\$log" >"$drive_c/setup.bat"
  # Bounded: a silent run that shows a window anyway would wait for a click that never comes.
  timeout 180 wine cmd /c 'C:\setup.bat' </dev/null >"$work/$log.out" 2>&1
  local status=$?
  [ "$status" != 124 ] || fail "$(basename "$installer") $* did not end within 180 s (waiting on a window?)"
  return "$status"
}
installed_version() { wine "$win_install_dir\\kivo.exe" --version 2>/dev/null | tr -d '\r'; }
uninstall_entry() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivo' 2>/dev/null | tr -d '\r'; }
has_uninstall_entry() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kivo' >/dev/null 2>&1; }
entry_value() { uninstall_entry | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
log_has() {  # log lines... : every line in that order
  local name=$1 log=$logs/$1 line rest
  shift
  [ -f "$log" ] || { fail "no log $name"; return; }
  rest=$(cut -d' ' -f2- "$log" | tr -d '\r')
  for line in "$@"; do
    if ! grep -qF -- "$line" <<<"$rest"; then
      fail "log $name has no line '$line' (in order); it says: $(tr '\n' '|' <"$log")"
      return
    fi
    rest=$(sed -n "/$(printf '%s' "$line" | sed 's/[][\/.*^$]/\\&/g')/,\$p" <<<"$rest" | tail -n +2)
  done
  if grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ' "$log"; then
    fail "log $name has a line without its time"
  fi
}

# ---- 1. A silent install of the previous version ----------------------------------------------------------
step "install $previous"
setup "$old_setup" install-old.log /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /DESKTOPICON
status=$?
[ "$status" = 0 ] || fail "the install of $previous ended with $status"
[ -f "$install_dir/kivo.exe" ] || fail "no kivo.exe in the user's programs folder"
[ "$(installed_version)" = "$version" ] || fail "the installed kivo.exe --version says '$(installed_version)'"
[ -f "$install_dir/web/retired.txt" ] || fail "the previous version's own file is not installed"
[ -f "$start_menu_link" ] || fail "no Start-menu shortcut"
[ -f "$desktop_link" ] || fail "no desktop shortcut although /DESKTOPICON was given"
strings "$start_menu_link" 2>/dev/null | grep -qixF "$win_install_dir\\kivo.exe" || fail "the Start-menu shortcut does not start kivo.exe"
[ "$(entry_value DisplayVersion)" = "$previous" ] || fail "the uninstall entry's DisplayVersion is '$(entry_value DisplayVersion)'"
[ "$(entry_value UninstallString)" = "\"$win_install_dir\\uninstall.exe\"" ] || fail "UninstallString is '$(entry_value UninstallString)'"
grep -qi 'QuietUninstallString' <<<"$(uninstall_entry)" || fail "no QuietUninstallString"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstall.exe"
log_has install-old.log "Kivo $previous setup started" "Silent: no window, no questions" "Restart: never" \
  "Unpacking Kivo $previous" "Unpacked and checked every file" "Installed Kivo $previous in $win_install_dir" \
  "Start-menu shortcut:" "Uninstall entry:" "Desktop shortcut:" "Exit code: 0"
[ "$(snapshot)" = "$planted" ] || fail "the install changed the account data folder"

# A fresh install without /DESKTOPICON would put none there; the upgrade keeps the one that is there.
# ---- 2. Upgrades that cannot go through leave the installed version runnable ----------------------------
step "upgrade stopped by a leftover file in its way"
echo "not a folder" >"$install_dir.new"
setup "$new_setup" blocked.log /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
status=$?
[ "$status" = 2 ] || fail "an upgrade that cannot unpack ended with $status, not 2"
rm -f "$install_dir.new"
[ -f "$install_dir/web/retired.txt" ] && [ "$(entry_value DisplayVersion)" = "$previous" ] || fail "the failed upgrade changed the installed version"
[ "$(installed_version)" = "$version" ] || fail "after a failed upgrade kivo.exe does not run"
log_has blocked.log "Unpacking Kivo $version" "Missing: kivo.exe" "could not be unpacked; the installed version is unchanged" "Exit code: 2"

step "a damaged installer"
cp "$new_setup" "$work/damaged.exe"
size=$(stat -c %s "$work/damaged.exe")
printf 'damaged' | dd of="$work/damaged.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
# The integrity check runs before the installer reads its switches, and is silent with /S only (else it
# shows its message and waits); the hand-off starts only an installer of the release's SHA-256.
setup "$work/damaged.exe" damaged.log /S /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
status=$?
[ "$status" = 2 ] || fail "a damaged installer ended with $status, not 2"
[ -f "$install_dir/web/retired.txt" ] && [ "$(installed_version)" = "$version" ] || fail "a damaged installer changed the installed version"

step "start the installed Kivo"
KIVO_ACCOUNT_SERVER=http://127.0.0.1:9 wine "$win_install_dir\\kivo.exe" serve --host 127.0.0.1 --port 0 \
  </dev/null >"$work/kivo.out" 2>&1 &
kivo_pid=$!
for _ in $(seq 1 150); do
  grep -aq 'http://127.0.0.1:' "$work/kivo.out" && break
  kill -0 "$kivo_pid" 2>/dev/null || break
  sleep 0.2
done
grep -aq 'http://127.0.0.1:' "$work/kivo.out" || fail "the installed kivo.exe serve did not start: $(tail -n 3 "$work/kivo.out")"

step "upgrade while Kivo runs, without /CLOSEAPPLICATIONS"
setup "$new_setup" refused.log /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
status=$?
[ "$status" = 3 ] || fail "an upgrade while Kivo runs ended with $status, not 3"
kill -0 "$kivo_pid" 2>/dev/null || fail "the running Kivo was ended without /CLOSEAPPLICATIONS"
[ -f "$install_dir/web/retired.txt" ] && [ "$(entry_value DisplayVersion)" = "$previous" ] || fail "the refused upgrade changed the installed version"
log_has refused.log "Kivo $version setup started" "is running" "ERROR: Kivo is running" "Exit code: 3"

# ---- 3. The upgrade as the update hand-off runs it --------------------------------------------------------
step "upgrade to $version with the hand-off's switches"
kill -0 "$kivo_pid" 2>/dev/null || fail "the Kivo to be closed is not running"
started=$SECONDS
setup "$new_setup" upgrade.log /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
status=$?
[ "$status" = 0 ] || fail "the upgrade ended with $status"
[ $((SECONDS - started)) -lt 60 ] || fail "the upgrade took $((SECONDS - started)) s"
for _ in $(seq 1 50); do kill -0 "$kivo_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$kivo_pid" 2>/dev/null; then fail "the running Kivo was not ended"; else wait "$kivo_pid" 2>/dev/null; fi
kivo_pid=
[ "$(installed_version)" = "$version" ] || fail "the upgraded kivo.exe --version says '$(installed_version)'"
[ ! -e "$install_dir/web/retired.txt" ] || fail "a file of the previous version is left after the upgrade"
cmp -s "$install_dir/kivo.exe" "$build/bin/kivo.exe" || fail "the upgraded kivo.exe is not this build's"
[ ! -e "$install_dir.new" ] && [ ! -e "$install_dir.old" ] || fail "the upgrade left Kivo.new or Kivo.old behind"
[ "$(entry_value DisplayVersion)" = "$version" ] || fail "after the upgrade DisplayVersion is '$(entry_value DisplayVersion)'"
[ -f "$desktop_link" ] || fail "the upgrade removed the desktop shortcut"
log_has upgrade.log "Kivo $version setup started" "Command line: /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS" \
  "Waiting for Kivo process" "still running; ending it" "has exited" "Unpacked and checked every file" \
  "Moved the installed version aside" "Installed Kivo $version in $win_install_dir" "Start-menu shortcut:" \
  "Uninstall entry:" "Removed the old version" "Exit code: 0"
grep -q 'Desktop shortcut' "$logs/upgrade.log" && fail "the upgrade made a desktop shortcut without /DESKTOPICON"

# ---- 4. A silent uninstall ----------------------------------------------------------------------------------
data_before=$(snapshot)
# (The Kivo that ran may have written files of its own there; the account's files are as planted.)
for file in ./accounts/1f0c/settings.json ./accounts/1f0c/sessions/s1.json; do
  grep -qxF "$(grep -F " $file" <<<"$planted" | grep -E '^[0-9a-f]{64} ')" <<<"$data_before" || fail "the upgrade changed $file"
done
step "uninstall"
setup "$win_install_dir\\uninstall.exe" uninstall.log /VERYSILENT /SUPPRESSMSGBOXES
status=$?
# The uninstaller runs from a copy in the temporary folder (so that it can delete itself) and the first
# process ends at once: wait for every Windows process of the prefix.
timeout 120 wineserver -w
[ "$status" = 0 ] || fail "the uninstall ended with $status"
[ ! -e "$install_dir" ] || fail "the uninstall left $(cd "$install_dir" && find . | head -n 5 | tr '\n' ' ')"
[ ! -e "$start_menu_link" ] && [ ! -e "$desktop_link" ] || fail "the uninstall left a shortcut"
! has_uninstall_entry || fail "the uninstall left the uninstall entry"
[ "$(snapshot)" = "$data_before" ] || fail "the uninstall changed the account data folder: $(diff <(echo "$data_before") <(snapshot) | head -n 5)"
log_has uninstall.log "uninstall started" "Removed the files in $win_install_dir" "Removed the shortcuts" \
  "Removed the uninstall entry" "Exit code: 0"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the Windows installer failed" >&2
  exit 1
fi
echo "Windows installer: install, refused and failed upgrades, upgrade from $previous, uninstall as expected under Wine"
