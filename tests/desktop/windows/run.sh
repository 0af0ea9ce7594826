#!/bin/sh
# Builds the Windows tray and shortcut checks with mingw-w64 and runs them under Wine on a virtual
# display. Skipped (77) where those tools are missing.
set -eu
source_dir=$1
work=$(mktemp -d /tmp/kivo-wine-XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in x86_64-w64-mingw32-g++-posix wine xvfb-run wineboot; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -Wall -Wextra \
  -I"$source_dir/src" "$source_dir/tests/desktop/windows/shell_test.cpp" \
  "$source_dir/src/platform/windows/tray_controller.cpp" "$source_dir/src/platform/windows/global_hotkey.cpp" \
  "$source_dir/src/core/sync.cpp" "$source_dir/src/platform/thread_name.cpp" -o "$work/shell_test.exe" -luser32 -lshell32
test -f "$work/shell_test.exe"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
if [ -d "$HOME/.wine" ] && [ -f "$HOME/.wine/system.reg" ]; then
  cp -a "$HOME/.wine" "$WINEPREFIX"
fi
xvfb-run -a sh -c 'wineboot -i >/dev/null 2>&1; wine "$0"; status=$?; wineserver -k 2>/dev/null || true; exit $status' "$work/shell_test.exe"
