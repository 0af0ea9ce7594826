#!/bin/sh
# Builds the desktop window's checks with mingw-w64 (the window code, a stand-in Edge and a stand-in
# WebView2 runtime library) and runs them under Wine on a virtual display. Skipped (77) where those
# tools are missing.
set -eu
source_dir=$1
work=$(mktemp -d /tmp/kivo-wine-window-XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in x86_64-w64-mingw32-g++-posix wine xvfb-run wineboot; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -f /usr/include/nlohmann/json.hpp ] || { echo "skipped: nlohmann-json3-dev is not installed"; exit 77; }
# nlohmann's header-only library from the host, without the rest of the host's headers.
mkdir -p "$work/include"
ln -s /usr/include/nlohmann "$work/include/nlohmann"
cxx=x86_64-w64-mingw32-g++-posix
flags="-std=c++20 -O1 -static -Wall -Wextra -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE -I$source_dir/src -isystem $work/include"
# shellcheck disable=SC2086
$cxx $flags -municode -mwindows "$source_dir/tests/desktop/windows/fake_browser.cpp" -o "$work/fake_browser.exe"
# shellcheck disable=SC2086
$cxx $flags -shared "$source_dir/tests/desktop/windows/fake_runtime.cpp" -o "$work/fake_runtime.dll" -lole32 -luuid
# shellcheck disable=SC2086
$cxx $flags -municode "$source_dir/tests/desktop/windows/window_test.cpp" \
  "$source_dir"/src/platform/windows/window/*.cpp "$source_dir/src/platform/browser_programs.cpp" \
  "$source_dir/src/platform/windows/computer_backend.cpp" "$source_dir/src/platform/windows/program_folder.cpp" \
  "$source_dir/src/core/log.cpp" -o "$work/window_test.exe" \
  -lole32 -lshell32 -luser32 -ladvapi32 -luuid -lgdiplus -lgdi32
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
if [ -d "$HOME/.wine" ] && [ -f "$HOME/.wine/system.reg" ]; then
  cp -a "$HOME/.wine" "$WINEPREFIX"
fi
# The Unix browser Wine hands the default browser's addresses to.
cat >"$work/unix_browser.sh" <<'SCRIPT'
#!/bin/sh
echo "$1" >> "$KIVO_TEST_UNIX_BROWSER_LOG"
SCRIPT
chmod +x "$work/unix_browser.sh"
export KIVO_TEST_UNIX_BROWSER="$work/unix_browser.sh" KIVO_TEST_UNIX_BROWSER_LOG="$work/unix_browser.log"
cd "$work"
xvfb-run -a sh -c 'wineboot -i >/dev/null 2>&1; wine "$0" "$1" "$2"; status=$?; wineserver -k 2>/dev/null || true; exit $status' \
  window_test.exe fake_browser.exe fake_runtime.dll
